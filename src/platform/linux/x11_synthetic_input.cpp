// Typing through XTest with the keyboard the user has. A character the active XKB layout has is
// typed on its own key, with exactly the modifiers of the level it sits on; only a character the
// layout lacks is bound to a spare key code (one with no symbols in the server's map).
//
// A client translates a key code with the map it holds when it reads the event, not when the event
// was sent, and a slow client may read its events long after they were sent. So a spare code is
// never re-bound while presses of it may still be unread: the codes a chunk of text needs are bound
// before the chunk, and a code used before is re-bound (or emptied at the end of the text) only once
// the target has had time to read every press up to its last use.
#include "platform/synthetic_input.h"

#include "platform/linux/x11_errors.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <xkbcommon/xkbcommon.h>

// Last: Xlib defines short macro names.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

namespace brimvale::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long a window that does not answer pings may take to read what it was sent: a part for each
// key press (an app whose key handler takes 10 ms reads under 100 keys a second), and a margin after
// the last for an app that was busy elsewhere or not scheduled.
constexpr auto kSettleBase = std::chrono::milliseconds(250);
constexpr auto kSettlePerKey = std::chrono::milliseconds(15);
// A window that has not answered a ping in this time is taken to be hung.
constexpr auto kPingLimit = std::chrono::seconds(10);

// A key of the layout and the modifiers of the level the character is on.
struct LayoutKey {
    KeyCode code = 0;
    unsigned mods = 0;
    int rank = 0;  // lower is preferred: main keys before the keypad, fewer modifiers first
};

// One thing to do, from the records.
struct Step {
    enum class Kind { character, key } kind = Kind::character;
    char32_t c = 0;
    KeyCode code = 0;
    bool up = false;
};

class X11SyntheticInput final : public SyntheticInput {
public:
    ~X11SyntheticInput() override {
        if (m_xkb) XkbFreeKeyboard(m_xkb, 0, True);
        if (m_display) XCloseDisplay(m_display);
    }

    std::int64_t foreground_window() override {
        std::lock_guard lock(m_mutex);
        if (!open()) return 0;
        return front_window();
    }

    std::size_t send_input(std::span<const KeyRecord> records) override {
        std::lock_guard lock(m_mutex);
        if (!open() || !m_xtest) return 0;
        // The state's round trip brings in any notice of a layout change made before this call.
        XkbStateRec state{};
        XkbGetState(m_display, XkbUseCoreKbd, &state);
        take_map_notices();
        refresh_layout(state);
        if (!m_xkb) return 0;
        m_target = static_cast<Window>(front_window());
        // Caps Lock or Shift Lock would change the case of what arrives: off while typing.
        const bool locked_case = (state.locked_mods & LockMask) != 0;
        if (locked_case) XkbLockModifiers(m_display, XkbUseCoreKbd, LockMask, 0);
        const std::size_t done = type_steps(steps_for(records));
        if (locked_case) XkbLockModifiers(m_display, XkbUseCoreKbd, LockMask, LockMask);
        XSync(m_display, False);
        return done;
    }

    void end_text() override {
        std::lock_guard lock(m_mutex);
        if (!m_display || m_bound.empty()) return;
        std::vector<KeyCode> codes;
        for (const auto& [sym, code] : m_bound) codes.push_back(code);
        settle(codes);
        for (KeyCode code : codes) {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(m_display, code, 1, &none, 1);
        }
        XSync(m_display, False);
        m_bound.clear();
        m_dirty = true;
    }

private:
    std::int64_t front_window() {
        if (auto active = active_window()) return *active;
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        if (focus == None || focus == PointerRoot) return 0;
        return static_cast<std::int64_t>(focus);
    }

    bool open() {
        if (m_display) return true;
        if (m_failed) return false;
        install_x11_error_handler();
        m_display = XOpenDisplay(nullptr);
        if (!m_display) {
            m_failed = true;
            return false;
        }
        int event = 0, error = 0, major = 0, minor = 0;
        m_xtest = XTestQueryExtension(m_display, &event, &error, &major, &minor);
        int opcode = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
        if (!XkbQueryExtension(m_display, &opcode, &m_xkb_event, &error, &xkb_major, &xkb_minor)) {
            m_xtest = false;  // every X server of our time has XKB; without it we cannot read the layout
            return true;
        }
        // Told of every change of the layout, so it is read again before the next text.
        XkbSelectEvents(m_display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                        XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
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

    void take_map_notices() {
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            note_map_notice(event);
        }
    }

    void note_map_notice(XEvent& event) {
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            m_dirty = true;
        } else if (event.type == m_xkb_event) {
            const int kind = reinterpret_cast<XkbAnyEvent*>(&event)->xkb_type;
            if (kind == XkbNewKeyboardNotify || kind == XkbMapNotify) m_dirty = true;
        }
    }

    // The layout's keys by the character they type, for the group and the locks in force now.
    void refresh_layout(const XkbStateRec& state) {
        const unsigned locks = state.locked_mods & ~static_cast<unsigned>(LockMask);
        if (!m_dirty && m_xkb && state.group == m_group && locks == m_locks) return;
        m_dirty = false;
        m_group = state.group;
        m_locks = locks;
        if (m_xkb) XkbFreeKeyboard(m_xkb, 0, True);
        m_xkb = XkbGetMap(m_display, XkbAllClientInfoMask, XkbUseCoreKbd);
        m_keys.clear();
        m_spare.clear();
        if (!m_xkb) return;
        find_spare_codes();
        m_shift_code = XKeysymToKeycode(m_display, XK_Shift_L);
        m_level3_code = XKeysymToKeycode(m_display, XK_ISO_Level3_Shift);
        m_level3_mods = m_level3_code ? XkbKeysymToModifiers(m_display, XK_ISO_Level3_Shift) : 0;
        std::vector<unsigned> levels{0};
        if (m_shift_code) levels.push_back(ShiftMask);
        if (m_level3_mods) levels.push_back(m_level3_mods);
        if (m_shift_code && m_level3_mods) levels.push_back(ShiftMask | m_level3_mods);
        const std::set<KeyCode> spare(m_spare.begin(), m_spare.end());
        for (int code = m_xkb->min_key_code; code <= m_xkb->max_key_code; ++code) {
            const auto key = static_cast<KeyCode>(code);
            if (spare.contains(key)) continue;
            for (std::size_t i = 0; i < levels.size(); ++i) {
                unsigned consumed = 0;
                KeySym sym = NoSymbol;
                const unsigned mods = levels[i];
                if (!XkbTranslateKeyCode(m_xkb, key, XkbBuildCoreState(mods | locks, m_group), &consumed, &sym)) continue;
                // A modifier the key does not use would reach the app as a shortcut modifier.
                if ((mods & ~consumed) != 0) continue;
                const char32_t c = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
                if (c == 0) continue;
                const int rank = static_cast<int>(i) + (IsKeypadKey(sym) ? 10 : 0);
                auto [it, added] = m_keys.try_emplace(c, LayoutKey{key, mods, rank});
                if (!added && rank < it->second.rank) it->second = LayoutKey{key, mods, rank};
            }
        }
    }

    // Codes with no symbols, and the codes we bound that still carry our binding.
    void find_spare_codes() {
        std::map<KeySym, KeyCode> still_bound;
        for (const auto& [sym, code] : m_bound) {
            const int count = XkbKeyNumSyms(m_xkb, code);
            if (count > 0 && XkbKeySymsPtr(m_xkb, code)[0] == sym) still_bound[sym] = code;
        }
        m_bound = std::move(still_bound);
        for (int code = m_xkb->min_key_code; code <= m_xkb->max_key_code; ++code) {
            const auto key = static_cast<KeyCode>(code);
            const bool ours = std::ranges::any_of(m_bound, [&](const auto& b) { return b.second == key; });
            const KeySym* syms = XkbKeySymsPtr(m_xkb, key);
            const bool empty = std::all_of(syms, syms + XkbKeyNumSyms(m_xkb, key), [](KeySym s) { return s == NoSymbol; });
            if (ours || empty) m_spare.push_back(key);
        }
    }

    std::vector<Step> steps_for(std::span<const KeyRecord> records) {
        std::vector<Step> steps;
        char16_t high = 0;
        for (const auto& r : records) {
            const bool up = (r.flags & kKeyRecordUp) != 0;
            if (!(r.flags & kKeyRecordUnicode)) {
                Step step{Step::Kind::key, 0, vk_code(r.vk).value_or(0), up};
                steps.push_back(step);
                continue;
            }
            // A character is typed whole at its press; its release record has nothing left to do.
            const char16_t unit = r.scan;
            Step skip{Step::Kind::key, 0, 0, up};
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (!up) high = unit;
                steps.push_back(skip);
                continue;
            }
            char32_t c = unit;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                if (!high) {
                    steps.push_back(skip);
                    continue;
                }
                c = 0x10000 + ((char32_t(high) - 0xD800) << 10) + (unit - 0xDC00);
                if (up) high = 0;
            }
            if (up) steps.push_back(skip);
            else steps.push_back({Step::Kind::character, c, 0, false});
        }
        return steps;
    }

    static KeySym keysym_for(char32_t c) {
        if (c == U'\t') return XK_Tab;
        return static_cast<KeySym>(xkb_utf32_to_keysym(static_cast<std::uint32_t>(c)));
    }

    // Needs a spare code: the layout has no key for it.
    std::optional<KeySym> spare_sym(const Step& step) const {
        if (step.kind != Step::Kind::character || m_keys.contains(step.c)) return std::nullopt;
        const KeySym sym = keysym_for(step.c);
        if (sym == NoSymbol) return std::nullopt;
        return sym;
    }

    // Types the steps (one a record) chunk by chunk; answers how many were done.
    std::size_t type_steps(const std::vector<Step>& steps) {
        std::size_t done = 0;
        std::size_t begin = 0;
        while (begin < steps.size()) {
            std::set<KeySym> needed;
            std::size_t end = begin;
            for (; end < steps.size(); ++end) {
                const auto sym = spare_sym(steps[end]);
                if (!sym || needed.contains(*sym)) continue;
                if (needed.size() == m_spare.size()) break;
                needed.insert(*sym);
            }
            // Not even one spare code: what the layout lacks cannot be typed.
            if (end == begin) return done;
            bind(needed);
            for (std::size_t i = begin; i < end; ++i) {
                if (!type_step(steps[i])) return done;
                ++done;
            }
            XSync(m_display, False);
            begin = end;
        }
        return done;
    }

    // Binds every symbol of the chunk up front, taking codes the chunk does not use.
    void bind(const std::set<KeySym>& needed) {
        std::vector<KeySym> missing;
        std::set<KeyCode> kept;
        for (KeySym sym : needed) {
            if (auto it = m_bound.find(sym); it != m_bound.end()) kept.insert(it->second);
            else missing.push_back(sym);
        }
        if (missing.empty()) return;
        std::vector<KeyCode> free_codes;
        std::vector<KeyCode> reused;
        for (KeyCode code : m_spare) {
            if (kept.contains(code)) continue;
            const bool bound = std::ranges::any_of(m_bound, [&](const auto& b) { return b.second == code; });
            (bound ? reused : free_codes).push_back(code);
        }
        // Least recently used first among the codes to take back.
        std::ranges::sort(reused, [&](KeyCode a, KeyCode b) { return m_read_by[a] < m_read_by[b]; });
        free_codes.insert(free_codes.end(), reused.begin(), reused.end());
        free_codes.resize(std::min(free_codes.size(), missing.size()));
        settle(free_codes);
        for (std::size_t i = 0; i < free_codes.size(); ++i) {
            std::erase_if(m_bound, [&](const auto& b) { return b.second == free_codes[i]; });
            bind_code(free_codes[i], missing[i]);
            m_bound[missing[i]] = free_codes[i];
        }
        XSync(m_display, False);
    }

    // Waits until every press of these codes may have been read by its window: until the window
    // answers a ping sent behind them, as it does to its window manager; for a window that does not
    // answer pings, until the time it may take.
    void settle(const std::vector<KeyCode>& codes) {
        std::optional<Clock::time_point> due;
        for (KeyCode code : codes)
            if (auto it = m_read_by.find(code); it != m_read_by.end()) due = due ? std::max(*due, it->second) : it->second;
        if (!due || *due <= Clock::now()) return;
        XSync(m_display, False);
        if (ping(m_target)) return;
        std::this_thread::sleep_until(*due);
    }

    bool answers_pings(Window window) {
        const Atom ping_atom = XInternAtom(m_display, "_NET_WM_PING", False);
        Atom* protocols = nullptr;
        int count = 0;
        if (!XGetWMProtocols(m_display, window, &protocols, &count)) return false;
        const bool yes = std::find(protocols, protocols + count, ping_atom) != protocols + count;
        XFree(protocols);
        return yes;
    }

    // True once the window has handled every event sent to it before the ping.
    bool ping(Window window) {
        if (window == None || !answers_pings(window)) return false;
        const Window root = DefaultRootWindow(m_display);
        const Atom protocols = XInternAtom(m_display, "WM_PROTOCOLS", False);
        const Atom ping_atom = XInternAtom(m_display, "_NET_WM_PING", False);
        // The answer goes to the root window, for whoever watches its children.
        XSelectInput(m_display, root, SubstructureNotifyMask);
        XEvent ping{};
        ping.xclient.type = ClientMessage;
        ping.xclient.window = window;
        ping.xclient.message_type = protocols;
        ping.xclient.format = 32;
        ping.xclient.data.l[0] = static_cast<long>(ping_atom);
        ping.xclient.data.l[1] = static_cast<long>(++m_pings);
        ping.xclient.data.l[2] = static_cast<long>(window);
        XSendEvent(m_display, window, False, NoEventMask, &ping);
        XFlush(m_display);
        const auto give_up = Clock::now() + kPingLimit;
        bool answered = false;
        while (!answered && Clock::now() < give_up) {
            if (!XPending(m_display)) {
                pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
                poll(&fd, 1, 20);
                continue;
            }
            XEvent event;
            XNextEvent(m_display, &event);
            note_map_notice(event);
            answered = event.type == ClientMessage && event.xclient.message_type == protocols &&
                       static_cast<Atom>(event.xclient.data.l[0]) == ping_atom &&
                       static_cast<unsigned long>(event.xclient.data.l[1]) == m_pings;
        }
        XSelectInput(m_display, root, NoEventMask);
        XSync(m_display, False);
        take_map_notices();
        return answered;
    }

    void press(KeyCode code) {
        XTestFakeKeyEvent(m_display, code, True, 0);
        // The target reads its keys one after another, starting no earlier than they are sent.
        m_all_read_by = std::max(m_all_read_by, Clock::now()) + kSettlePerKey;
    }

    // One level for both Shift states, of a type that takes Caps Lock too: no lock or Shift
    // changes what the code types.
    void bind_code(KeyCode code, KeySym sym) {
        XkbMapChangesRec changes{};
        int types[XkbNumKbdGroups] = {XkbAlphabeticIndex};
        if (XkbChangeTypesOfKey(m_xkb, code, 1, XkbGroup1Mask, types, &changes) == Success) {
            if (KeySym* syms = XkbResizeKeySyms(m_xkb, code, 2)) {
                syms[0] = syms[1] = sym;
                changes.changed |= XkbKeySymsMask;
                changes.first_key_sym = code;
                changes.num_key_syms = 1;
                if (XkbChangeMap(m_display, m_xkb, &changes)) return;
            }
        }
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(m_display, code, 2, syms, 1);
    }

    bool type_step(const Step& step) {
        if (step.kind == Step::Kind::key) {
            if (step.code && step.up) XTestFakeKeyEvent(m_display, step.code, False, 0);
            else if (step.code) press(step.code);
            return true;
        }
        KeyCode code = 0;
        unsigned mods = 0;
        if (keysym_for(step.c) == NoSymbol) return true;  // no key could ever type it
        if (auto it = m_keys.find(step.c); it != m_keys.end()) {
            code = it->second.code;
            mods = it->second.mods;
        } else if (auto bound = m_bound.find(keysym_for(step.c)); bound != m_bound.end()) {
            code = bound->second;
        }
        if (code == 0) return false;
        const bool shift = (mods & ShiftMask) != 0;
        const bool level3 = m_level3_mods && (mods & m_level3_mods) == m_level3_mods;
        if (shift) press(m_shift_code);
        if (level3) press(m_level3_code);
        press(code);
        XTestFakeKeyEvent(m_display, code, False, 0);
        if (level3) XTestFakeKeyEvent(m_display, m_level3_code, False, 0);
        if (shift) XTestFakeKeyEvent(m_display, m_shift_code, False, 0);
        if (!m_keys.contains(step.c)) m_read_by[code] = m_all_read_by + kSettleBase;
        return true;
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

    std::mutex m_mutex;
    Display* m_display = nullptr;
    bool m_failed = false;
    bool m_xtest = false;
    int m_xkb_event = -1;
    XkbDescPtr m_xkb = nullptr;
    bool m_dirty = true;
    unsigned char m_group = 0;
    unsigned m_locks = 0;
    std::map<char32_t, LayoutKey> m_keys;
    KeyCode m_shift_code = 0;
    KeyCode m_level3_code = 0;
    unsigned m_level3_mods = 0;
    std::vector<KeyCode> m_spare;
    std::map<KeySym, KeyCode> m_bound;
    Window m_target = None;  // the window in front at the last input call
    unsigned long m_pings = 0;
    // When the window may have read every press so far, and each spare code's last press.
    Clock::time_point m_all_read_by;
    std::map<KeyCode, Clock::time_point> m_read_by;
};

}  // namespace

std::shared_ptr<SyntheticInput> make_x11_synthetic_input() { return std::make_shared<X11SyntheticInput>(); }

}  // namespace brimvale::platform
