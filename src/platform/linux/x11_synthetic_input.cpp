// Typing through XTest. X has no "type this character" request: each character's keysym is bound
// to a spare key code (one with no symbols in the server's map) and that code is pressed and
// released. Bindings are kept after typing, so a window that reads its events late still finds
// the same symbols; a spare code is re-bound only when every spare code is taken, after the server
// has been synchronised with so the earlier presses were delivered under the old binding.
#include "platform/synthetic_input.h"

#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Last: Xlib defines short macro names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace brimvale::platform {

namespace {

class X11SyntheticInput final : public SyntheticInput {
public:
    ~X11SyntheticInput() override {
        if (m_display) XCloseDisplay(m_display);
    }

    std::int64_t foreground_window() override {
        std::lock_guard lock(m_mutex);
        if (!open()) return 0;
        if (auto active = active_window()) return *active;
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        if (focus == None || focus == PointerRoot) return 0;
        return static_cast<std::int64_t>(focus);
    }

    std::size_t send_input(std::span<const KeyRecord> records) override {
        std::lock_guard lock(m_mutex);
        if (!open() || !m_xtest) return 0;
        m_used_this_call.clear();
        std::size_t done = 0;
        char16_t high = 0;
        for (const auto& r : records) {
            const bool up = (r.flags & kKeyRecordUp) != 0;
            if (r.flags & kKeyRecordUnicode) {
                const char16_t unit = r.scan;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (!up) high = unit;
                    ++done;
                    continue;
                }
                char32_t c = unit;
                if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    if (!high) {
                        ++done;
                        continue;
                    }
                    c = 0x10000 + ((char32_t(high) - 0xD800) << 10) + (unit - 0xDC00);
                    if (up) high = 0;
                }
                if (!press_char(c, !up)) return done;
            } else if (auto code = vk_code(r.vk)) {
                XTestFakeKeyEvent(m_display, *code, up ? False : True, 0);
            }
            ++done;
        }
        XSync(m_display, False);
        return done;
    }

private:
    bool open() {
        if (m_display) return true;
        if (m_failed) return false;
        m_display = XOpenDisplay(nullptr);
        if (!m_display) {
            m_failed = true;
            return false;
        }
        int event = 0, error = 0, major = 0, minor = 0;
        m_xtest = XTestQueryExtension(m_display, &event, &error, &major, &minor);
        find_spare_codes();
        return true;
    }

    std::optional<std::int64_t> active_window() {
        const Atom atom = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", True);
        if (atom == None) return std::nullopt;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), atom, 0, 1, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) != Success)
            return std::nullopt;
        std::optional<std::int64_t> out;
        if (data && type == XA_WINDOW && format == 32 && count == 1) {
            const Window w = *reinterpret_cast<Window*>(data);
            if (w != None) out = static_cast<std::int64_t>(w);
        }
        if (data) XFree(data);
        return out;
    }

    void find_spare_codes() {
        int min = 0, max = 0;
        XDisplayKeycodes(m_display, &min, &max);
        int per = 0;
        KeySym* map = XGetKeyboardMapping(m_display, static_cast<KeyCode>(min), max - min + 1, &per);
        if (!map) return;
        for (int code = min; code <= max; ++code) {
            bool empty = true;
            for (int i = 0; i < per; ++i)
                if (map[(code - min) * per + i] != NoSymbol) empty = false;
            if (empty) m_spare.push_back(static_cast<KeyCode>(code));
        }
        XFree(map);
    }

    std::optional<KeyCode> vk_code(std::uint16_t vk) {
        KeySym sym = NoSymbol;
        switch (vk) {
            case 0x10: sym = XK_Shift_L; break;
            case 0x11: sym = XK_Control_L; break;
            case 0x12: sym = XK_Alt_L; break;
            case 0x0D: sym = XK_Return; break;
            case 0x09: sym = XK_Tab; break;
            default: return std::nullopt;  // the neutral key among them: nothing to press
        }
        const KeyCode code = XKeysymToKeycode(m_display, sym);
        if (code == 0) return std::nullopt;
        return code;
    }

    static KeySym keysym_for(char32_t c) {
        if (c == U'\t') return XK_Tab;
        if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<KeySym>(c);
        return static_cast<KeySym>(0x01000000 | c);
    }

    // The spare code bound to `sym`, binding one when needed; none when there is no spare code.
    std::optional<KeyCode> bound_code(KeySym sym) {
        if (auto it = m_bound.find(sym); it != m_bound.end()) {
            m_order.remove(sym);
            m_order.push_back(sym);
            return it->second;
        }
        KeyCode code = 0;
        if (m_bound.size() < m_spare.size()) {
            code = m_spare[m_bound.size()];
        } else if (!m_order.empty()) {
            const KeySym oldest = m_order.front();
            m_order.pop_front();
            code = m_bound[oldest];
            m_bound.erase(oldest);
            if (m_used_this_call.contains(code)) {
                // Let the presses under the old binding reach their window first.
                XSync(m_display, False);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        } else {
            return std::nullopt;
        }
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(m_display, code, 2, syms, 1);
        XSync(m_display, False);
        m_bound[sym] = code;
        m_order.push_back(sym);
        return code;
    }

    bool press_char(char32_t c, bool press) {
        const KeySym sym = keysym_for(c);
        std::optional<KeyCode> code;
        if (sym == XK_Tab) {
            code = XKeysymToKeycode(m_display, XK_Tab);
        } else if (press) {
            code = bound_code(sym);
        } else if (auto it = m_bound.find(sym); it != m_bound.end()) {
            code = it->second;
        }
        if (!code || *code == 0) return false;
        if (press) m_used_this_call[*code] = true;
        XTestFakeKeyEvent(m_display, *code, press ? True : False, 0);
        return true;
    }

    std::mutex m_mutex;
    Display* m_display = nullptr;
    bool m_failed = false;
    bool m_xtest = false;
    std::vector<KeyCode> m_spare;
    std::map<KeySym, KeyCode> m_bound;
    std::list<KeySym> m_order;  // least recently used first
    std::map<KeyCode, bool> m_used_this_call;
};

}  // namespace

std::shared_ptr<SyntheticInput> make_x11_synthetic_input() { return std::make_shared<X11SyntheticInput>(); }

}  // namespace brimvale::platform
