#pragma once
// Key transitions of the whole desktop, as the keyboard hook hands them to a key watcher.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/channel.h"

namespace brimvale::input {

struct KeyEvent {
    std::uint32_t vk = 0;   // Windows virtual-key code
    bool released = false;  // key-up (or system-key-up)
    bool injected = false;  // synthesised by software, ours or another program's
    bool operator==(const KeyEvent&) const = default;
};

using KeyEventSender = Sender<KeyEvent>;
using KeyEventReceiver = Receiver<KeyEvent>;

// Channel sizes of the watchers: push-to-talk keeps more, as typing while holding the key adds up.
inline constexpr std::size_t push_to_talk_key_slots = 256;
inline constexpr std::size_t chord_key_slots = 64;

// The bounded channel from one hook to one watcher; the watcher keeps the receiving end.
inline std::pair<KeyEventSender, KeyEventReceiver> key_event_channel(std::size_t slots) {
    return make_channel<KeyEvent>(slots);
}

// Events any hook could not deliver. One per process, made at set-up and shared by every hook and
// watcher; never reset, wraps on overflow. A watcher that sees it move knows it missed keys.
class DroppedKeyEventCount {
public:
    void add_one() noexcept { m_count.fetch_add(1, std::memory_order_relaxed); }
    std::uint32_t value() const noexcept { return m_count.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> m_count{0};
};

}  // namespace brimvale::input
