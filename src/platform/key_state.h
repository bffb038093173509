#pragma once
// Whether a key is down now, as the key source knows it: its events, mended by its own reads of the
// keys where it can read them.
#include <cstdint>
#include <memory>

namespace brimvale::platform {

class KeyStateReader {
public:
    virtual ~KeyStateReader() = default;
    // `vk` is a Windows virtual-key code.
    virtual bool is_key_down(std::uint32_t vk) const = 0;
};

}  // namespace brimvale::platform
