// Dictation typing into real X11 windows on a private Xvfb, through the typer's XTest input: a plain
// Xlib window made here that reads its keys with XLookupString, and a GTK entry in a process of its
// own whose key handler is slow. Under the US and the German layout, with Caps Lock off and on.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/linux/x11_keys.h"
#include "platform/linux/x11_spare_keys.h"
#include "platform/synthetic_input.h"
#include "support/private_display.h"
#include "support/process.h"
#include "support/slow_entry.h"
#include "voice/keyboard_typer.h"

#include <xkbcommon/xkbcommon.h>

// Last: Xlib defines short macro names.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include "support/x_events.h"

namespace {

using namespace std::chrono_literals;
using brimvale::testing::ChildProcess;
using brimvale::testing::PrivateDisplay;
using brimvale::testing::SlowEntry;

const std::string kPangram =
    "The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs! 0123456789 XYZ";
const std::string kPunctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_{|}~`";
const std::string kAccents = "Crème brûlée, naïve façade, Straße, €5 – “quoted”";
const std::string kEmoji = "😀 done";

// A window of this process that reads its keys as a plain Xlib app does.
class TextWindow {
public:
    TextWindow() : m_display(XOpenDisplay(nullptr)) {
        if (!m_display) return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 10, 10, 200, 50, 0, 0, 0);
        XSelectInput(m_display, m_window, KeyPressMask | StructureNotifyMask);
        XMapWindow(m_display, m_window);
        XEvent event;
        do XNextEvent(m_display, &event);
        while (event.type != MapNotify);
        XSync(m_display, False);
    }
    ~TextWindow() {
        if (m_display) XCloseDisplay(m_display);
    }
    bool ok() const { return m_display != nullptr; }
    std::int64_t id() const { return static_cast<std::int64_t>(m_window); }
    void clear() { m_text.clear(); }

    // What arrived, once `chars` characters did or the limit passed.
    std::string read(std::size_t chars, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (brimvale::scalar_count(m_text) < chars && std::chrono::steady_clock::now() < end) {
            auto next = brimvale::testing::next_x_event(m_display);
            if (!next) continue;
            XEvent& event = *next;
            if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
            if (event.type != KeyPress) continue;
            char bytes[16];
            KeySym sym = NoSymbol;
            XLookupString(&event.xkey, bytes, sizeof bytes, &sym, nullptr);
            if (sym == XK_Return) {
                m_text += '\n';
            } else if (const char32_t c = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym)); c >= 0x20 || c == '\t') {
                brimvale::append_utf8(m_text, c);
            }
        }
        return m_text;
    }

private:
    Display* m_display;
    Window m_window = 0;
    std::string m_text;
};

// The test's own view of the display: focus, layout and lock state.
class Desk {
public:
    Desk() : m_display(XOpenDisplay(nullptr)) {}
    ~Desk() {
        if (m_display) XCloseDisplay(m_display);
    }
    bool ok() const { return m_display != nullptr; }
    void focus(std::int64_t window) {
        XSetInputFocus(m_display, static_cast<Window>(window), RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    unsigned locked_mods() {
        XkbStateRec state{};
        XkbGetState(m_display, XkbUseCoreKbd, &state);
        return state.locked_mods;
    }
    void set_caps_lock(bool on) {
        XkbLockModifiers(m_display, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
        XSync(m_display, False);
    }
    // The record of bound spare codes on the root window.
    std::vector<brimvale::platform::SpareKeyRecord> spare_key_records() {
        return brimvale::platform::decode_spare_key_records(
            words(DefaultRootWindow(m_display), "_BRIMVALE_SPARE_KEYS", 16384));
    }
    void write_spare_key_records(const std::vector<brimvale::platform::SpareKeyRecord>& records) {
        write_record_words(brimvale::platform::encode_spare_key_records(records));
    }
    // The record as any client may write it.
    void write_record_words(const std::vector<std::uint32_t>& words) {
        std::vector<long> items(words.begin(), words.end());
        XChangeProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_BRIMVALE_SPARE_KEYS", False),
                        XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(items.data()),
                        static_cast<int>(items.size()));
        XSync(m_display, False);
    }
    // A window of this connection, standing for a typing process, with the token given.
    Window owner_window(std::optional<std::uint64_t> token) {
        const Window w = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        if (token) {
            long halves[2] = {static_cast<long>(*token >> 32), static_cast<long>(*token & 0xFFFFFFFFu)};
            XChangeProperty(m_display, w, XInternAtom(m_display, "_BRIMVALE_SPARE_KEYS_OWNER", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<unsigned char*>(halves), 2);
        }
        XSync(m_display, False);
        return w;
    }
    KeySym first_symbol(KeyCode code) {
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(m_display, code, 1, &per);
        const KeySym sym = syms && per > 0 ? syms[0] : NoSymbol;
        if (syms) XFree(syms);
        return sym;
    }
    void bind(KeyCode code, KeySym sym) {
        XChangeKeyboardMapping(m_display, code, 1, &sym, 1);
        XSync(m_display, False);
    }
    static bool set_layout(const std::string& display, const std::string& layout) {
        ChildProcess setxkbmap({"/usr/bin/setxkbmap", "-display", display, "-layout", layout});
        return setxkbmap.started() && setxkbmap.wait(30s) == 0;
    }

private:
    std::vector<std::uint32_t> words(Window w, const char* property, long most) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<std::uint32_t> out;
        if (XGetWindowProperty(m_display, w, XInternAtom(m_display, property, False), 0, most, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data) == Success && data && format == 32)
            for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<std::uint32_t>(reinterpret_cast<unsigned long*>(data)[i]));
        if (data) XFree(data);
        return out;
    }

    Display* m_display;
};

struct Typing {
    std::shared_ptr<brimvale::voice::KeyboardTyper> typer =
        std::make_shared<brimvale::voice::KeyboardTyper>(brimvale::platform::make_x11_synthetic_input(),
                                                         brimvale::platform::make_x11_keys().state);
    std::optional<std::string> deliver(const std::string& text, std::int64_t target) {
        return brimvale::voice::deliver_dictation({text, typer, target}, {});
    }
};

// Every text, into both windows, with Caps Lock off and on, under one layout.
void types_every_text_exactly(const std::string& layout) {
    ::signal(SIGPIPE, SIG_IGN);
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    ASSERT_TRUE(Desk::set_layout(display.name(), layout)) << "setxkbmap failed";
    Desk desk;
    TextWindow plain;
    SlowEntry entry(SLOW_ENTRY);
    ASSERT_TRUE(desk.ok() && plain.ok());
    ASSERT_TRUE(entry.ok()) << "the GTK entry did not start";
    Typing typing;

    for (bool caps : {false, true}) {
        desk.set_caps_lock(caps);
        const unsigned locks = desk.locked_mods();
        ASSERT_EQ((locks & LockMask) != 0, caps);
        for (const std::string& text : {kPangram, kPunctuation, kAccents, kEmoji}) {
            const std::string where = layout + (caps ? " with Caps Lock: " : ": ") + text;

            plain.clear();
            desk.focus(plain.id());
            std::optional<std::string> refused;
            std::thread deliver([&] { refused = typing.deliver(text, plain.id()); });
            const std::string got = plain.read(brimvale::scalar_count(text), 20s);
            deliver.join();
            EXPECT_EQ(refused, std::nullopt) << where;
            EXPECT_EQ(got, text) << "Xlib window, " << where;
            EXPECT_EQ(desk.locked_mods(), locks) << where;

            entry.clear();
            desk.focus(entry.id());
            EXPECT_EQ(typing.deliver(text, entry.id()), std::nullopt) << where;
            EXPECT_EQ(entry.read(text, 30s), text) << "GTK entry, " << where;
            EXPECT_EQ(desk.locked_mods(), locks) << where;
        }
    }
}

}  // namespace

TEST(X11Typing, EveryTextArrivesExactlyUnderTheUsLayout) { types_every_text_exactly("us"); }

TEST(X11Typing, EveryTextArrivesExactlyUnderTheGermanLayout) { types_every_text_exactly("de"); }

TEST(X11Typing, MoreMissingCharactersThanSpareCodesArriveExactlyInTheSlowEntry) {
    ::signal(SIGPIPE, SIG_IGN);
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    Desk desk;
    SlowEntry entry(SLOW_ENTRY);
    ASSERT_TRUE(desk.ok());
    ASSERT_TRUE(entry.ok()) << "the GTK entry did not start";
    // More characters the layout lacks than the server has spare codes: codes are bound again
    // in the middle of the text.
    const std::string text = brimvale::testing::text_with_missing_characters();
    desk.focus(entry.id());
    Typing typing;
    EXPECT_EQ(typing.deliver(text, entry.id()), std::nullopt);
    EXPECT_EQ(entry.read(text, 60s), text);

    // The spare codes are empty again: a second text binds them afresh.
    entry.clear();
    EXPECT_EQ(typing.deliver("ωmega", entry.id()), std::nullopt);
    EXPECT_EQ(entry.read("ωmega", 30s), "ωmega");
}

TEST(X11Typing, LineBreaksAndTheWindowCheck) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    Desk desk;
    TextWindow field;
    ASSERT_TRUE(desk.ok() && field.ok());
    desk.focus(field.id());
    Typing typing;
    // No window manager runs: the window in front is the one with the input focus.
    ASSERT_EQ(typing.typer->foreground_window(), field.id());

    const std::string text = "Grüße, 世界 😀\nnext";
    std::vector<std::string> log;
    std::optional<std::string> refused;
    std::thread deliver([&] {
        refused = brimvale::voice::deliver_dictation({text, typing.typer, field.id()},
                                                     [&](std::string_view line) { log.emplace_back(line); });
    });
    EXPECT_EQ(field.read(brimvale::scalar_count(text), 20s), text);
    deliver.join();
    EXPECT_EQ(refused, std::nullopt);
    EXPECT_EQ(log.back(), "deliver: typing result ok=true");
    EXPECT_EQ(typing.deliver("x", field.id() + 1), brimvale::voice::kWindowSwitchedText);
}

namespace {

const std::string kLacking = "ж ω ☃ ✓ ♞ ⌘ ❄";

// A typing process killed in the middle of a text, Caps Lock released and spare codes bound: the
// next start empties those codes and types what the layout lacks. The lock it cannot know to be
// still off since the record said so: it is left as it is.
TEST(X11Typing, AStartTakesBackWhatATypingProcessKilledMidTextLeftBound) {
    ::signal(SIGPIPE, SIG_IGN);
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    Desk desk;
    SlowEntry entry(SLOW_ENTRY);
    TextWindow plain;
    ASSERT_TRUE(desk.ok() && plain.ok());
    ASSERT_TRUE(entry.ok()) << "the GTK entry did not start";
    desk.set_caps_lock(true);
    desk.focus(entry.id());

    const std::string text = brimvale::testing::text_with_missing_characters();
    ChildProcess typer({TYPER_CHILD, std::to_string(entry.id())});
    ASSERT_TRUE(typer.started() && typer.write_line(text));
    ASSERT_EQ(typer.read_line(30s), "typing");
    // Killed once part of the text arrived, while its codes are bound and the lock is off.
    const auto mid_text = [&] {
        const auto records = desk.spare_key_records();
        return brimvale::scalar_count(entry.read(text, 50ms)) > 20 && records.size() == 1 &&
               !records[0].bindings.empty() && records[0].lock_released;
    };
    bool caught = false;
    for (int i = 0; i < 600 && !(caught = mid_text()); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(caught) << "the typer never was in the middle of its text";
    typer.signal(SIGKILL);
    ASSERT_TRUE(typer.wait(10s));
    const auto left = desk.spare_key_records();
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(left[0].lock_released) << "killed just as it turned the lock back on";
    EXPECT_EQ(desk.locked_mods() & LockMask, 0u);
    for (const auto& b : left[0].bindings) EXPECT_EQ(desk.first_symbol(b.code), b.keysym) << "code " << int(b.code);

    Typing typing;  // a new start
    EXPECT_EQ(desk.locked_mods() & LockMask, 0u) << "a dead record turned Caps Lock on";
    EXPECT_TRUE(desk.spare_key_records().empty());
    for (const auto& b : left[0].bindings) EXPECT_EQ(desk.first_symbol(b.code), NoSymbol) << "code " << int(b.code);

    desk.focus(plain.id());
    std::optional<std::string> refused;
    std::thread deliver([&] { refused = typing.deliver(kLacking, plain.id()); });
    EXPECT_EQ(plain.read(brimvale::scalar_count(kLacking), 20s), kLacking);
    deliver.join();
    EXPECT_EQ(refused, std::nullopt);
    EXPECT_EQ(desk.locked_mods() & LockMask, 0u);
    for (const auto& b : left[0].bindings) EXPECT_EQ(desk.first_symbol(b.code), NoSymbol) << "code " << int(b.code);
    EXPECT_TRUE(desk.spare_key_records().empty());
}

// A record counts as another process's live one only while its window exists and carries its
// token: a window that merely has the id (given to another client later) does not keep it.
TEST(X11Typing, AStartEmptiesOnlyTheCodesOfConnectionsThatAreGone) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    Desk desk;
    ASSERT_TRUE(desk.ok());
    using brimvale::platform::SpareKeyRecord;
    struct Case {
        const char* what;
        std::optional<std::uint64_t> token_on_window;  // nothing: no such window
        bool kept;
    };
    const Case cases[] = {
        {"live, with its token", 0x1234, true},
        {"a window with another token", 0x9999, false},
        {"a window with no token", std::nullopt, false},
    };
    const KeySym omega = XK_Greek_omega;
    for (const auto& c : cases) {
        const KeyCode code = 93;  // one the US layout leaves empty
        desk.bind(code, omega);
        const Window owner = desk.owner_window(c.token_on_window);
        desk.write_spare_key_records({SpareKeyRecord{static_cast<std::uint32_t>(owner), 0x1234, false, {{code, omega}}}});
        {
            Typing typing;
            EXPECT_EQ(desk.first_symbol(code), c.kept ? omega : NoSymbol) << c.what;
            EXPECT_EQ(desk.spare_key_records().size(), c.kept ? 1u : 0u) << c.what;
        }
    }
    // A dead owner's code that something else has bound since is not its to empty.
    const KeyCode code = 97;
    desk.bind(code, XK_Greek_psi);
    desk.write_spare_key_records({SpareKeyRecord{0x07A00001, 1, false, {{code, omega}}}});
    Typing typing;
    EXPECT_EQ(desk.first_symbol(code), static_cast<KeySym>(XK_Greek_psi));
    EXPECT_TRUE(desk.spare_key_records().empty());
}

// Any client can write the record, and one may be older than the layout: a start empties only
// codes the layout itself leaves empty. A record naming a key the layout defines, or one that does
// not parse, is dropped whole; every key of the layout still types its character afterwards.
TEST(X11Typing, AStartEmptiesOnlyCodesTheLayoutLeavesEmpty) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    Desk desk;
    TextWindow plain;
    ASSERT_TRUE(desk.ok() && plain.ok());
    // 38 and 24 are "a" and "q"; 93 and 97 are codes the US layout leaves empty.
    const KeySym omega = XK_Greek_omega, psi = XK_Greek_psi;
    using Keys = std::vector<std::pair<KeyCode, KeySym>>;
    const struct {
        const char* what;
        std::vector<std::uint32_t> words;  // no window 4242 exists
        Keys bound;
        Keys after;
    } cases[] = {
        {"another client's record of layout keys", {4242, 0, 1, 0, 2, 38, XK_a, 24, XK_q}, {}, {{38, XK_a}, {24, XK_q}}},
        {"a layout key among borrowed codes", {4242, 0, 1, 0, 2, 93, omega, 38, XK_a}, {{93, omega}},
         {{93, omega}, {38, XK_a}}},
        {"a record that does not parse", {4242, 0, 1, 0x80, 1, 93, omega}, {{93, omega}}, {{93, omega}}},
        {"the lock released, Caps Lock off", {4242, 0, 1, 1, 1, 97, psi}, {{97, psi}}, {{97, NoSymbol}}},
        {"borrowed codes of a dead typer", {4242, 0, 1, 0, 2, 93, omega, 97, psi}, {{93, omega}, {97, psi}},
         {{93, NoSymbol}, {97, NoSymbol}}},
    };
    for (const auto& c : cases) {
        for (const auto& [code, sym] : c.bound) desk.bind(code, sym);
        desk.write_record_words(c.words);
        {
            Typing typing;  // a start
            for (const auto& [code, sym] : c.after) EXPECT_EQ(desk.first_symbol(code), sym) << c.what << ", code " << int(code);
            EXPECT_TRUE(desk.spare_key_records().empty()) << c.what;
            EXPECT_EQ(desk.locked_mods() & LockMask, 0u) << c.what;
        }
        for (const auto& [code, sym] : c.bound) desk.bind(code, NoSymbol);
    }

    desk.bind(93, omega);
    desk.write_record_words({4242, 0, 1, 0, 2, 38, XK_a, 24, XK_q});
    desk.focus(plain.id());
    Typing typing;
    EXPECT_EQ(desk.first_symbol(38), static_cast<KeySym>(XK_a));
    EXPECT_EQ(desk.first_symbol(24), static_cast<KeySym>(XK_q));
    std::optional<std::string> refused;
    std::thread deliver([&] { refused = typing.deliver(kPangram, plain.id()); });
    EXPECT_EQ(plain.read(brimvale::scalar_count(kPangram), 20s), kPangram);
    deliver.join();
    EXPECT_EQ(refused, std::nullopt);
    EXPECT_EQ(desk.first_symbol(93), omega) << "a code bound by no record";
}

// Two typers on one display: a start, and a text of the second, leave the first one's codes bound.
TEST(X11Typing, TypersOnOneDisplayKeepEachOthersCodes) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    Desk desk;
    TextWindow field;
    ASSERT_TRUE(desk.ok() && field.ok());
    desk.focus(field.id());
    auto first = brimvale::platform::make_x11_synthetic_input();
    const auto records = brimvale::voice::key_records_for_text("жω");
    ASSERT_EQ(first->send_input(records), records.size());
    EXPECT_EQ(field.read(2, 20s), "жω");
    auto bound = desk.spare_key_records();
    ASSERT_EQ(bound.size(), 1u);
    ASSERT_EQ(bound[0].bindings.size(), 2u);

    field.clear();
    Typing second;
    std::optional<std::string> refused;
    std::thread deliver([&] { refused = second.deliver(kLacking, field.id()); });
    EXPECT_EQ(field.read(brimvale::scalar_count(kLacking), 20s), kLacking);
    deliver.join();
    EXPECT_EQ(refused, std::nullopt);
    for (const auto& b : bound[0].bindings) EXPECT_EQ(desk.first_symbol(b.code), b.keysym) << "code " << int(b.code);
    EXPECT_EQ(desk.spare_key_records(), bound);

    first->end_text();
    for (const auto& b : bound[0].bindings) EXPECT_EQ(desk.first_symbol(b.code), NoSymbol) << "code " << int(b.code);
    EXPECT_TRUE(desk.spare_key_records().empty());
}

}  // namespace
