#pragma once
// Whether a key is physically down at this moment, whatever the key events said.
#include <chrono>
#include <cstdint>
#include <memory>

namespace brimvale::platform {

class KeyStateReader {
public:
    virtual ~KeyStateReader() = default;
    // `vk` is a Windows virtual-key code.
    virtual bool is_key_down(std::uint32_t vk) const = 0;
};

// The X server's keymap of $DISPLAY; every key reads as up when there is no display. The keymap read
// is kept until the server reports a key event, and at most `keymap_max_age`.
std::shared_ptr<KeyStateReader> make_x11_key_state_reader(
    std::chrono::milliseconds keymap_max_age = std::chrono::milliseconds(500));

}  // namespace brimvale::platform
