// Typing through XTest with the keyboard the user has. A character the active XKB layout has is
// typed on its own key, with exactly the modifiers of the level it sits on; only a character the
// layout lacks is bound to a spare key code (one with no symbols in the server's map).
//
// A client translates a key code with the map it holds when it reads the event, not when the event
// was sent, and a slow client may read its events long after they were sent. So a spare code is
// never re-bound while presses of it may still be unread: the codes a chunk of text needs are bound
// before the chunk, and a code used before is re-bound (or emptied at the end of the text) only once
// the target has had time to read every press up to its last use.
//
// A process may die in the middle of a text, its codes still bound. So the codes it binds (and
// whether it released the lock) are recorded on the root window first (x11_spare_keys.h), and each
// start empties the borrowed codes the record holds for a connection that no longer exists. Every
// change of the record and of the codes it names is made while the server is grabbed, so two
// processes never take the same code nor empty each other's.
#include "platform/synthetic_input.h"

#include "platform/linux/x11_connection.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/linux/x11_spare_keys.h"
#include "platform/linux/xkb_layout_codes.h"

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
// A display that could not be opened, or whose server went away, is looked for again after this.
constexpr auto kReopenAfter = std::chrono::seconds(1);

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

// Holds every other client off while the record and the keys it names change together. Never held
// across a wait for another client: that client could not answer.
class ServerGrab {
public:
    explicit ServerGrab(Display* display) : m_display(display) { XGrabServer(m_display); }
    ~ServerGrab() {
        XUngrabServer(m_display);
        XFlush(m_display);
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

private:
    Display* m_display;
};

class X11SyntheticInput final : public SyntheticInput {
public:
    // Connects at once, so that what an earlier process left bound is taken back at the start.
    X11SyntheticInput() {
        std::lock_guard lock(m_mutex);
        (void)open();
    }

    ~X11SyntheticInput() override {
        if (m_display && !m_connection->lost() && m_owner != None) {
            ServerGrab grab(m_display);
            for (const auto& [sym, code] : m_bound) empty_code(code);
            m_bound.clear();
            m_lock_released = false;
            auto records = read_records();
            record_own(records);
        }
        if (m_xkb) XkbFreeKeyboard(m_xkb, 0, True);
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
        // Caps Lock or Shift Lock would change the case of what arrives: off while typing. The
        // record says so while it lasts; a later start does not act on it (take_back_dead_records).
        const bool locked_case = (state.locked_mods & LockMask) != 0;
        if (locked_case) {
            m_lock_released = true;
            update_record();
            XkbLockModifiers(m_display, XkbUseCoreKbd, LockMask, 0);
        }
        const std::size_t done = type_steps(steps_for(records));
        if (locked_case) {
            XkbLockModifiers(m_display, XkbUseCoreKbd, LockMask, LockMask);
            m_lock_released = false;
            update_record();
        }
        XSync(m_display, False);
        // The server went away meanwhile: what it was sent never arrived.
        if (m_connection->lost()) return 0;
        return done;
    }

    void end_text() override {
        std::lock_guard lock(m_mutex);
        if (!m_display || m_connection->lost() || m_bound.empty()) return;
        std::vector<KeyCode> codes;
        for (const auto& [sym, code] : m_bound) codes.push_back(code);
        settle(codes);
        {
            ServerGrab grab(m_display);
            for (KeyCode code : codes) empty_code(code);
            m_bound.clear();
            auto records = read_records();
            record_own(records);
        }
        XSync(m_display, False);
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
        if (m_connection && m_connection->lost()) forget_connection();
        if (m_display) return true;
        // No display, or its server went away: looked for again at most once a second.
        const auto now = Clock::now();
        if (m_tried_at && now - *m_tried_at < kReopenAfter) return false;
        m_tried_at = now;
        m_connection = X11Connection::open();
        if (!m_connection) return false;
        m_display = m_connection->display();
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
        make_owner();
        take_back_dead_records();
        return true;
    }

    // What the lost server held went with it: its layout, the codes bound on it, the record.
    void forget_connection() {
        if (m_xkb) XkbFreeKeyboard(m_xkb, 0, True);
        m_xkb = nullptr;
        m_dirty = true;
        m_keys.clear();
        m_spare.clear();
        m_bound.clear();
        m_read_by.clear();
        m_owner = None;
        m_lock_released = false;
        m_xtest = false;
        m_target = None;
        m_display = nullptr;
        m_connection.reset();
    }

    // The window that stands for this connection in the record: the server destroys it when the
    // connection ends, however it ends. A random token on it tells it from a window another client
    // is given later under the same id.
    void make_owner() {
        const Window root = DefaultRootWindow(m_display);
        m_records_atom = XInternAtom(m_display, "_BRIMVALE_SPARE_KEYS", False);
        m_owner_atom = XInternAtom(m_display, "_BRIMVALE_SPARE_KEYS_OWNER", False);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        m_owner = XCreateWindow(m_display, root, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, CWOverrideRedirect,
                                &attributes);
        std::random_device random;
        while (m_token == 0) m_token = (static_cast<std::uint64_t>(random()) << 32) | random();
        long token[2] = {static_cast<long>(m_token >> 32), static_cast<long>(m_token & 0xFFFFFFFFu)};
        XChangeProperty(m_display, m_owner, m_owner_atom, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(token), 2);
        XSync(m_display, False);
    }

    // Reads a property of 32-bit items (Xlib hands them over as longs).
    std::vector<std::uint32_t> read_words(Window window, Atom property, long most) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<std::uint32_t> words;
        if (XGetWindowProperty(m_display, window, property, 0, most, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success && data && type == XA_CARDINAL && format == 32) {
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i) words.push_back(static_cast<std::uint32_t>(items[i]));
        }
        if (data) XFree(data);
        return words;
    }

    // Under a grab.
    std::vector<SpareKeyRecord> read_records() {
        return decode_spare_key_records(read_words(DefaultRootWindow(m_display), m_records_atom,
                                                   static_cast<long>(kSpareKeyRecordsMaxWords)));
    }

    // Under a grab: writes the records with this connection's own as it stands now, and `also`.
    void record_own(std::vector<SpareKeyRecord>& records, const std::vector<SpareKeyBinding>& also = {}) {
        if (m_owner == None) return;
        std::erase_if(records, [&](const SpareKeyRecord& r) { return r.owner == m_owner; });
        if (!m_bound.empty() || m_lock_released) {
            SpareKeyRecord own{static_cast<std::uint32_t>(m_owner), m_token, m_lock_released, also};
            for (const auto& [sym, code] : m_bound) own.bindings.push_back({code, static_cast<std::uint32_t>(sym)});
            records.push_back(std::move(own));
        }
        const Window root = DefaultRootWindow(m_display);
        const auto words = encode_spare_key_records(records);
        if (words.empty() || words.size() > kSpareKeyRecordsMaxWords) {
            XDeleteProperty(m_display, root, m_records_atom);
            return;
        }
        std::vector<long> items(words.begin(), words.end());
        XChangeProperty(m_display, root, m_records_atom, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(items.data()), static_cast<int>(items.size()));
    }

    void update_record() {
        ServerGrab grab(m_display);
        auto records = read_records();
        record_own(records);
    }

    // Under a grab: the owner still exists, by the window and the token on it.
    bool owner_alive(const SpareKeyRecord& record, const std::vector<Window>& top_level) {
        if (std::ranges::find(top_level, static_cast<Window>(record.owner)) == top_level.end()) return false;
        const auto token = read_words(static_cast<Window>(record.owner), m_owner_atom, 2);
        return token.size() == 2 && ((static_cast<std::uint64_t>(token[0]) << 32) | token[1]) == record.token;
    }

    // The first symbol of every key code, as the server holds them now.
    std::map<KeyCode, KeySym> first_symbols() {
        int min = 0, max = 0, per = 0;
        XDisplayKeycodes(m_display, &min, &max);
        std::map<KeyCode, KeySym> out;
        KeySym* syms = XGetKeyboardMapping(m_display, static_cast<KeyCode>(min), max - min + 1, &per);
        if (!syms) return out;
        for (int code = min; code <= max && per > 0; ++code)
            out[static_cast<KeyCode>(code)] = syms[static_cast<std::size_t>(code - min) * static_cast<std::size_t>(per)];
        XFree(syms);
        return out;
    }

    void empty_code(KeyCode code) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(m_display, code, 1, &none, 1);
    }

    // The names of the components the server's keymap was made from.
    std::optional<XkbComponentNames> component_names() {
        XkbDescPtr desc = XkbAllocKeyboard();
        if (!desc) return std::nullopt;
        std::optional<XkbComponentNames> out;
        if (XkbGetNames(m_display, XkbKeycodesNameMask | XkbTypesNameMask | XkbCompatNameMask | XkbSymbolsNameMask,
                        desc) == Success && desc->names) {
            const auto name = [&](Atom atom) {
                std::string text;
                if (atom == None) return text;
                if (char* raw = XGetAtomName(m_display, atom)) {
                    text = raw;
                    XFree(raw);
                }
                return text;
            };
            out = XkbComponentNames{name(desc->names->keycodes), name(desc->names->types), name(desc->names->compat),
                                    name(desc->names->symbols)};
        }
        XkbFreeKeyboard(desc, 0, True);
        return out;
    }

    // Empties what a connection that no longer exists left bound: only codes the layout itself
    // leaves empty (the codes typers borrow) that still carry the binding and that no live
    // connection has taken since. Any client can write the record, and a layout may have changed
    // since it was written: a dead record that names a code the layout defines is dropped whole,
    // touching nothing, and so is every dead record when the layout's own definition is unknown.
    //
    // Caps Lock is left as it is. A dead record may say its owner turned the lock off, but not
    // whether the lock stayed off since: the user may have switched it on and off again, or the
    // record be days old. Turning it on from such a record could be wrong; leaving it off never
    // changes what the user last chose.
    void take_back_dead_records() {
        if (read_records().empty()) return;
        // Compiled before the grab, which must stay short; taken only if the names are the same under it.
        const auto names = component_names();
        const auto borrowable = names ? codes_the_layout_leaves_empty(*names) : std::nullopt;
        ServerGrab grab(m_display);
        auto records = read_records();
        if (records.empty()) return;
        std::vector<Window> top_level;
        Window root_return = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(m_display, DefaultRootWindow(m_display), &root_return, &parent, &children, &count)) {
            top_level.assign(children, children + count);
            if (children) XFree(children);
        }
        std::vector<SpareKeyRecord> live, dead;
        for (auto& r : records) (owner_alive(r, top_level) ? live : dead).push_back(std::move(r));
        if (dead.empty()) return;
        const bool layout_known = borrowable && component_names() == names;
        std::set<KeyCode> taken;
        for (const auto& r : live)
            for (const auto& b : r.bindings) taken.insert(b.code);
        const auto now = first_symbols();
        for (const auto& r : dead) {
            if (!layout_known) break;
            const bool only_borrowed =
                std::ranges::all_of(r.bindings, [&](const SpareKeyBinding& b) { return borrowable->contains(b.code); });
            if (!only_borrowed) continue;
            for (const auto& b : r.bindings) {
                auto it = now.find(b.code);
                if (taken.contains(b.code) || it == now.end() || it->second != b.keysym) continue;
                empty_code(b.code);
                taken.insert(b.code);
            }
        }
        record_own(live);
        m_dirty = true;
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

        ServerGrab grab(m_display);
        // Another connection may have taken an empty code since the map was read; another empty
        // one stands in for it.
        const auto now = first_symbols();
        auto ours = [&](KeyCode code, KeySym sym) {
            return std::ranges::any_of(m_bound, [&](const auto& b) { return b.second == code && b.first == sym; });
        };
        auto usable = [&](KeyCode code) {
            const auto it = now.find(code);
            return it != now.end() && (it->second == NoSymbol || ours(code, it->second));
        };
        std::vector<KeyCode> codes;
        for (KeyCode code : free_codes)
            if (usable(code)) codes.push_back(code);
        for (KeyCode code : m_spare) {
            if (codes.size() >= free_codes.size()) break;
            const auto it = now.find(code);
            if (it != now.end() && it->second == NoSymbol && !kept.contains(code) && std::ranges::find(codes, code) == codes.end())
                codes.push_back(code);
        }
        // The record names a code taken back under both its bindings until it has the new one.
        std::vector<SpareKeyBinding> replaced;
        for (std::size_t i = 0; i < codes.size(); ++i) {
            std::erase_if(m_bound, [&](const auto& b) {
                if (b.second != codes[i]) return false;
                replaced.push_back({b.second, static_cast<std::uint32_t>(b.first)});
                return true;
            });
            m_bound[missing[i]] = codes[i];
        }
        auto records = read_records();
        record_own(records, replaced);
        for (std::size_t i = 0; i < codes.size(); ++i) bind_code(codes[i], missing[i]);
        if (!replaced.empty()) record_own(records);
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
        while (!answered && Clock::now() < give_up && !m_connection->lost()) {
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
    std::unique_ptr<X11Connection> m_connection;
    Display* m_display = nullptr;  // the connection's, while it has one
    std::optional<Clock::time_point> m_tried_at;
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
    // This connection in the record of bound codes.
    Atom m_records_atom = None;
    Atom m_owner_atom = None;
    Window m_owner = None;
    std::uint64_t m_token = 0;
    bool m_lock_released = false;
    unsigned long m_pings = 0;
    // When the window may have read every press so far, and each spare code's last press.
    Clock::time_point m_all_read_by;
    std::map<KeyCode, Clock::time_point> m_read_by;
};

}  // namespace

std::shared_ptr<SyntheticInput> make_x11_synthetic_input() { return std::make_shared<X11SyntheticInput>(); }

}  // namespace brimvale::platform
