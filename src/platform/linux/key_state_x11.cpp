// The physical key state from the X server's keymap: every key code that is down is turned into its
// virtual-key code through the keyboard's base level.
#include "platform/key_state.h"
#include "platform/linux/x11_key_map.h"

#include <mutex>

// Last: Xlib defines short macro names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace brimvale::platform {

namespace {

class X11KeyStateReader final : public KeyStateReader {
public:
    ~X11KeyStateReader() override {
        if (m_display) XCloseDisplay(m_display);
    }

    bool is_key_down(std::uint32_t vk) const override {
        std::lock_guard lock(m_mutex);
        if (!m_display) m_display = XOpenDisplay(nullptr);
        if (!m_display) return false;
        char keys[32] = {};
        XQueryKeymap(m_display, keys);
        for (int code = 8; code < 256; ++code) {
            if (!(static_cast<unsigned char>(keys[code / 8]) & (1u << (code % 8)))) continue;
            const KeySym sym = XkbKeycodeToKeysym(m_display, static_cast<KeyCode>(code), 0, 0);
            if (vk_from_keysym(static_cast<std::uint32_t>(sym)) == vk) return true;
        }
        return false;
    }

private:
    mutable std::mutex m_mutex;
    mutable Display* m_display = nullptr;
};

}  // namespace

std::shared_ptr<KeyStateReader> make_x11_key_state_reader() { return std::make_shared<X11KeyStateReader>(); }

}  // namespace brimvale::platform
