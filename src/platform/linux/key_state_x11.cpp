// The physical key state from the X server's keymap: every key code that is down is turned into its
// virtual-key code through the keyboard's base level.
//
// Reading the keymap is a round trip to the server, and the key watchers ask several times a pass,
// every 15 to 25 ms. So the keymap read is kept while the server reports no raw key event (see
// x11_raw_events.h); only a key event, or the keymap growing old in case the server changed the keys
// without telling, costs a fresh read.
#include "platform/key_state.h"
#include "platform/linux/x11_key_map.h"
#include "platform/linux/x11_raw_events.h"

#include <bitset>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>

// Last: Xlib defines short macro names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace brimvale::platform {

namespace {

class X11KeyStateReader final : public KeyStateReader {
public:
    // Even without a key event the keymap is read again after `max_age`.
    explicit X11KeyStateReader(std::chrono::milliseconds max_age) : m_max_age(max_age) {}

    bool is_key_down(std::uint32_t vk) const override {
        std::lock_guard lock(m_mutex);
        if (!m_events || !m_events->display()) m_events = std::make_unique<X11RawEvents>(std::initializer_list<int>{XI_RawKeyPress, XI_RawKeyRelease});
        if (!m_events->display()) return false;
        if (!m_events->still_current(m_max_age)) read_keymap();
        return vk < m_down.size() && m_down.test(vk);
    }

private:
    void read_keymap() const {
        Display* display = m_events->display();
        char keys[32] = {};
        XQueryKeymap(display, keys);
        m_events->mark_read();
        m_down.reset();
        for (int code = 8; code < 256; ++code) {
            if (!(static_cast<unsigned char>(keys[code / 8]) & (1u << (code % 8)))) continue;
            const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0);
            const std::uint32_t vk = vk_from_keysym(static_cast<std::uint32_t>(sym));
            if (vk < m_down.size()) m_down.set(vk);
        }
    }

    const std::chrono::milliseconds m_max_age;
    mutable std::mutex m_mutex;
    // Opened at the first read, and again at a read after the display could not be opened.
    mutable std::unique_ptr<X11RawEvents> m_events;
    // The virtual keys down at the last keymap read.
    mutable std::bitset<256> m_down;
};

}  // namespace

std::shared_ptr<KeyStateReader> make_x11_key_state_reader(std::chrono::milliseconds keymap_max_age) {
    return std::make_shared<X11KeyStateReader>(keymap_max_age);
}

}  // namespace brimvale::platform
