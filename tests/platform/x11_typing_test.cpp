// Dictation typing into a real X11 window: a private Xvfb, a small text window made here that
// turns the key events it receives back into text, and the typer's XTest input.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "base/text.h"
#include "platform/key_state.h"
#include "platform/synthetic_input.h"
#include "support/process.h"
#include "voice/keyboard_typer.h"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

namespace {

using namespace std::chrono_literals;

// A text field: every key press is read back as the character its keysym stands for.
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
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    ~TextWindow() {
        if (m_display) XCloseDisplay(m_display);
    }
    bool ok() const { return m_display != nullptr; }
    std::int64_t id() const { return static_cast<std::int64_t>(m_window); }

    // What arrived, once `chars` characters did or the limit passed.
    std::string read(std::size_t chars, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (brimvale::scalar_count(m_text) < chars && std::chrono::steady_clock::now() < end) {
            if (!XPending(m_display)) {
                pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
                poll(&fd, 1, 20);
                continue;
            }
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type != KeyPress) continue;
            // The server's map as it stands: the typer re-binds no code it used, so this is the
            // binding the key was pressed under.
            int per = 0;
            KeySym* syms = XGetKeyboardMapping(m_display, static_cast<KeyCode>(event.xkey.keycode), 1, &per);
            const KeySym sym = syms && per > 0 ? syms[0] : NoSymbol;
            if (syms) XFree(syms);
            if (sym == XK_Return) m_text += '\n';
            else if ((sym & 0xFF000000) == 0x01000000) brimvale::append_utf8(m_text, static_cast<char32_t>(sym & 0xFFFFFF));
            else if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) brimvale::append_utf8(m_text, static_cast<char32_t>(sym));
        }
        return m_text;
    }

private:
    Display* m_display;
    Window m_window = 0;
    std::string m_text;
};

}  // namespace

TEST(X11Typing, TypesUnicodeIntoTheFocusedWindow) {
    brimvale::testing::ChildProcess xvfb({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
    auto number = xvfb.read_line(20s);
    ASSERT_TRUE(number) << "Xvfb did not start";
    ::setenv("DISPLAY", (":" + *number).c_str(), 1);

    TextWindow field;
    ASSERT_TRUE(field.ok());
    auto input = brimvale::platform::make_x11_synthetic_input();
    auto typer = std::make_shared<brimvale::voice::KeyboardTyper>(input, brimvale::platform::make_x11_key_state_reader());
    // No window manager runs: the window in front is the one with the input focus.
    ASSERT_EQ(typer->foreground_window(), field.id());

    const std::string text = "Grüße, 世界 😀\nnext";
    std::vector<std::string> log;
    auto refused = brimvale::voice::deliver_dictation({text, typer, field.id()},
                                                      [&](std::string_view line) { log.emplace_back(line); });
    EXPECT_EQ(refused, std::nullopt);
    EXPECT_EQ(field.read(brimvale::scalar_count(text), 10s), text);
    EXPECT_EQ(log.back(), "deliver: typing result ok=true");

    // A second text re-uses the bound codes and binds new ones.
    EXPECT_EQ(brimvale::voice::deliver_dictation({" ok ü", typer, field.id()}, {}), std::nullopt);
    EXPECT_EQ(field.read(brimvale::scalar_count(text) + 5, 10s), text + " ok ü");
    EXPECT_EQ(brimvale::voice::deliver_dictation({"x", typer, field.id() + 1}, {}),
              brimvale::voice::kWindowSwitchedText);
}
