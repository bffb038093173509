// The physical key state from the X server's keymap: every key code that is down is turned into its
// virtual-key code through the keyboard's base level.
//
// Reading the keymap is a round trip to the server, and the key watchers ask several times a pass,
// every 15 to 25 ms. So the keymap read is kept, and the connection also selects XInput2 raw key
// events on the root window, which the server hands to every observer whatever the grabs: while no
// such event has come in since the read, nothing has been pressed or released and the kept keymap
// still holds. Finding that out reads the socket without waiting; only a key event (or the keymap
// growing old, in case the server changed the keys without telling) costs a fresh read.
#include "platform/key_state.h"
#include "platform/linux/x11_key_map.h"

#include <bitset>
#include <chrono>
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
    X11KeyStateReader(const X11KeyStateReader&) = delete;
    X11KeyStateReader& operator=(const X11KeyStateReader&) = delete;
    ~X11KeyStateReader() override {
        if (m_display) XCloseDisplay(m_display);
    }

    bool is_key_down(std::uint32_t vk) const override {
        std::lock_guard lock(m_mutex);
        if (!m_display) connect();
        if (!m_display) return false;
        if (!keymap_current()) read_keymap();
        return vk < m_down.size() && m_down.test(vk);
    }

private:
    void connect() const {
        m_display = XOpenDisplay(nullptr);
        if (!m_display) return;
        int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
        // Raw events reach observers through grabs only from XInput 2.1 on; older servers are asked every time.
        m_watching = XQueryExtension(m_display, "XInputExtension", &opcode, &event, &error) &&
                     XIQueryVersion(m_display, &major, &minor) == Success && major * 100 + minor >= 201;
        if (!m_watching) return;
        unsigned char raw[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(raw, XI_RawKeyPress);
        XISetMask(raw, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, sizeof raw, raw};
        // The first keymap read comes after this request: every key event later than that read arrives.
        XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
    }

    bool keymap_current() const {
        if (!m_read || !m_watching) return false;
        if (std::chrono::steady_clock::now() - m_read_at >= m_max_age) return false;
        // Reads what the socket holds without waiting; any event there may be a key that changed.
        return XEventsQueued(m_display, QueuedAfterReading) == 0;
    }

    void read_keymap() const {
        char keys[32] = {};
        XQueryKeymap(m_display, keys);
        // Every event read by now came before the reply, so the keymap already counts it.
        while (XEventsQueued(m_display, QueuedAlready) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
        m_down.reset();
        for (int code = 8; code < 256; ++code) {
            if (!(static_cast<unsigned char>(keys[code / 8]) & (1u << (code % 8)))) continue;
            const KeySym sym = XkbKeycodeToKeysym(m_display, static_cast<KeyCode>(code), 0, 0);
            const std::uint32_t vk = vk_from_keysym(static_cast<std::uint32_t>(sym));
            if (vk < m_down.size()) m_down.set(vk);
        }
        m_read = true;
        m_read_at = std::chrono::steady_clock::now();
    }

    const std::chrono::milliseconds m_max_age;
    mutable std::mutex m_mutex;
    mutable Display* m_display = nullptr;
    mutable bool m_watching = false;
    // The virtual keys down at the last keymap read.
    mutable std::bitset<256> m_down;
    mutable bool m_read = false;
    mutable std::chrono::steady_clock::time_point m_read_at;
};

}  // namespace

std::shared_ptr<KeyStateReader> make_x11_key_state_reader(std::chrono::milliseconds keymap_max_age) {
    return std::make_shared<X11KeyStateReader>(keymap_max_age);
}

}  // namespace brimvale::platform
