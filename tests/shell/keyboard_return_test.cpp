// Where the keyboard goes as the panel closes, on an X server of the test's own with openbox and
// with no window manager: a GTK entry holds the keyboard, the panel is opened with a click on the
// pill and closed by Escape, by Enter on a clipboard item, and by a click on the entry's window;
// each time the keys typed next reach the entry, three times in a row, and the keyboard is handed
// back before the closing motion ends (after Enter, with the copy in the clipboard). A window that
// had the keyboard and has gone by the close is no error.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "desktop_island.h"
#include "support/wayland_session.h"
#include "support/x_events.h"

#include <X11/Xatom.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using brimvale::testing::ChildProcess;
using brimvale::testing::eventually;
using brimvale::testing::wait_for_line;

enum class Close { escape, enter_on_clip, click_on_entry };

class KeyboardReturnOnX11 : public brimvale::testing::DesktopIsland, public ::testing::WithParamInterface<bool> {
protected:
    KeyboardReturnOnX11() { window_manager = GetParam(); }

    void type(KeySym sym, bool control = false) {
        const KeyCode code = XKeysymToKeycode(x, sym);
        const KeyCode ctrl = XKeysymToKeycode(x, XK_Control_L);
        if (control) XTestFakeKeyEvent(x, ctrl, True, CurrentTime);
        XTestFakeKeyEvent(x, code, True, CurrentTime);
        XTestFakeKeyEvent(x, code, False, CurrentTime);
        if (control) XTestFakeKeyEvent(x, ctrl, False, CurrentTime);
        XSync(x, False);
    }

    // From here on the test's connection hears the island's shape change, the entry's focus come
    // and any window asked to be made active.
    void watch(Window entry) {
        int error = 0;
        ASSERT_TRUE(XShapeQueryExtension(x, &shape_event, &error));
        XShapeSelectInput(x, island, ShapeNotifyMask);
        XSelectInput(x, root, SubstructureNotifyMask);
        XSelectInput(x, entry, FocusChangeMask);
        XSync(x, False);
    }

    void forget_events() {
        XSync(x, False);
        while (XPending(x)) {
            XEvent event;
            XNextEvent(x, &event);
        }
    }

    // Waits for the keyboard handed back to `entry`: the island asks for it to be made active, or
    // the entry has the X focus. Both are the island's own requests or follow them, so what the
    // island did before is heard before: true if its window had shrunk to the closed pill by then.
    bool closed_before_keys_back(Window entry, std::chrono::seconds limit) {
        const Atom active = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
        bool closed = false;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const auto event = brimvale::testing::next_x_event(x);
            if (!event) continue;
            if (event->type == shape_event + ShapeNotify) {
                const auto& shape = reinterpret_cast<const XShapeEvent&>(*event);
                if (shape.window == island && shape.shaped && shape.height < kClosedHeight) closed = true;
            } else if (event->type == ClientMessage && event->xclient.message_type == active &&
                       event->xclient.window == entry) {
                return closed;
            } else if (event->type == FocusIn && event->xfocus.window == entry) {
                return closed;
            }
        }
        ADD_FAILURE() << "the keyboard was never handed back to the entry";
        return true;
    }

    // The program is still running (not ended, not a zombie).
    bool program_running() const {
        std::ifstream stat("/proc/" + std::to_string(program->pid()) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        const auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
    }

    static constexpr int kClosedHeight = 100;  // taller than the closed pill, shorter than any panel
    int shape_event = 0;

    // The window of that title, at the top of the tree or one level down (in a frame).
    Window find(const std::string& title) {
        Window r = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (!XQueryTree(x, root, &r, &parent, &children, &n)) return 0;
        for (unsigned i = 0; i < n && !found; ++i) {
            std::vector<Window> candidates{children[i]};
            Window r2 = 0, p2 = 0, *inner = nullptr;
            unsigned m = 0;
            if (XQueryTree(x, children[i], &r2, &p2, &inner, &m)) {
                for (unsigned k = 0; k < m; ++k) candidates.push_back(inner[k]);
                if (inner) XFree(inner);
            }
            for (Window w : candidates) {
                char* name = nullptr;
                if (XFetchName(x, w, &name) && name) {
                    if (title == name) found = w;
                    XFree(name);
                }
                if (found) break;
            }
        }
        if (children) XFree(children);
        return found;
    }
};

// The Clipboard tab's place on the Today panel's tab row, in the island's window.
constexpr int kClipboardTabX = 388, kTabY = 20;
// A point the Clipboard panel (860 wide) covers and the Today one (820) does not.
constexpr int kClipboardOnlyX = 56;

TEST_P(KeyboardReturnOnX11, EveryWayOfClosingThePanelGivesTheKeysBackToTheEntry) {
    // The window manager is up before the entry's window maps, so that it manages it.
    if (window_manager) {
        ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(x, XInternAtom(x, "WM_S0", False)) != None; }, 10s))
            << "the window manager never started";
    }
    // The entry's window lies below the island's box, which shows the desktop where the panel is not.
    ChildProcess entry({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size", "1900x250",
                        "--position", "0,800", "--title", "entry"},
                       {"GDK_BACKEND=x11"});
    ASSERT_TRUE(wait_for_line(entry, "ready", 30s)) << "the entry's window never showed";
    Window entry_window = 0;
    ASSERT_TRUE(eventually([&] { return (entry_window = find("entry")) != 0; }, 10s));
    // Without a window manager the keyboard is where a program puts it.
    if (!window_manager) XSetInputFocus(x, entry_window, RevertToPointerRoot, CurrentTime), XSync(x, False);
    start_program();
    // Something in the clipboard's history for Enter to copy.
    ChildProcess clip({"/bin/sh", "-c", "printf brimvale-clip | xclip -selection clipboard"});
    ASSERT_TRUE(clip.started());
    // The entry has the keyboard, the island up beside it.
    std::string text = "k";
    type(XK_k);
    ASSERT_TRUE(wait_for_line(entry, "text " + text, 10s)) << "the entry never had the keyboard";

    watch(entry_window);
    const Close ways[] = {Close::escape, Close::enter_on_clip, Close::click_on_entry};
    for (Close way : ways) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << "way " << static_cast<int>(way) << ", round " << round);
            open_panel();
            ASSERT_TRUE(wait_for_line(entry, "focus out", 10s)) << "the open panel never took the keyboard";
            forget_events();
            switch (way) {
                case Close::escape: type(XK_Escape); break;
                case Close::enter_on_clip:
                    // The Clipboard tab clicked, shown or not, gives its search the keys: Enter there
                    // copies the item selected, the first.
                    click(kClipboardTabX, kTabY);
                    ASSERT_TRUE(eventually([&] { return covered(kClipboardOnlyX, 200); }, 10s))
                        << "the Clipboard tab never showed";
                    // Until its list has loaded nothing is selected for Enter to copy.
                    ASSERT_TRUE(eventually([&] {
                        type(XK_Return);
                        return eventually([&] { return !covered(100, 300); }, 3s);
                    }, 20s)) << "Enter on the clipboard item never closed the panel";
                    break;
                case Close::click_on_entry: click(100, 900); break;
            }
            // The keys come back as the close starts: after Enter, while the copy's note shows.
            if (way != Close::click_on_entry) {
                EXPECT_FALSE(closed_before_keys_back(entry_window, 10s))
                    << "the keyboard came back only once the panel had closed";
            }
            ASSERT_TRUE(wait_for_line(entry, "focus in", 10s)) << "the keyboard never came back to the entry";
            type(XK_k);
            text += 'k';
            ASSERT_TRUE(wait_for_line(entry, "text " + text, 10s)) << "the keys went elsewhere";
            if (way == Close::enter_on_clip) {
                // What Enter copied is there to paste.
                type(XK_v, true);
                text += "brimvale-clip";
                ASSERT_TRUE(wait_for_line(entry, "text " + text, 10s)) << "the copy was not in the clipboard";
            }
            ASSERT_TRUE(eventually([&] { return !covered(100, 300); }, 10s)) << "the panel never closed";
        }
    }
}

// The bare desktop clicked, the window manager names no window active: the panel's close makes
// none active either, though the entry was the last one named. The island would ask as the close
// starts, before its window shrinks to the pill, so nothing asked by then is nothing asked.
TEST_P(KeyboardReturnOnX11, AfterAClickOnTheDesktopTheCloseMakesNoWindowActive) {
    if (!window_manager) GTEST_SKIP() << "only a window manager names a window active";
    ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(x, XInternAtom(x, "WM_S0", False)) != None; }, 10s))
        << "the window manager never started";
    ChildProcess entry({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size", "1900x250",
                        "--position", "0,800", "--title", "entry"},
                       {"GDK_BACKEND=x11"});
    ASSERT_TRUE(wait_for_line(entry, "ready", 30s)) << "the entry's window never showed";
    Window entry_window = 0;
    ASSERT_TRUE(eventually([&] { return (entry_window = find("entry")) != 0; }, 10s));
    start_program();
    type(XK_k);
    ASSERT_TRUE(wait_for_line(entry, "text k", 10s)) << "the entry never had the keyboard";
    watch(entry_window);
    const Atom active = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        click(100, 500);  // the desktop, below the island's box and above the entry
        if (round == 0) {
            ASSERT_TRUE(wait_for_line(entry, "focus out", 10s)) << "the desktop click left the keyboard";
        }
        ASSERT_TRUE(eventually([&] {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            Window named = 1;
            if (XGetWindowProperty(x, root, active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
                    Success && data && count == 1)
                named = *reinterpret_cast<Window*>(data);
            if (data) XFree(data);
            return named == None;
        }, 10s)) << "the window manager still names a window active";
        open_panel();
        forget_events();
        type(XK_Escape);
        bool asked = false, closed = false;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!closed && std::chrono::steady_clock::now() < end) {
            const auto event = brimvale::testing::next_x_event(x);
            if (!event) continue;
            if (event->type == shape_event + ShapeNotify) {
                const auto& shape = reinterpret_cast<const XShapeEvent&>(*event);
                closed = shape.window == island && shape.shaped && shape.height < kClosedHeight;
            } else if (event->type == ClientMessage && event->xclient.message_type == active) {
                asked = true;
            }
        }
        ASSERT_TRUE(closed) << "the panel never closed";
        EXPECT_FALSE(asked) << "the close made a window active";
    }
}

TEST_P(KeyboardReturnOnX11, AWindowGoneBeforeThePanelClosesIsNoError) {
    if (window_manager) {
        ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(x, XInternAtom(x, "WM_S0", False)) != None; }, 10s))
            << "the window manager never started";
    }
    auto other = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                                 "1900x250", "--position", "0,800", "--title", "other"},
        std::vector<std::string>{"GDK_BACKEND=x11"});
    ASSERT_TRUE(wait_for_line(*other, "ready", 30s)) << "the other window never showed";
    Window other_window = 0;
    ASSERT_TRUE(eventually([&] { return (other_window = find("other")) != 0; }, 10s));
    if (!window_manager) XSetInputFocus(x, other_window, RevertToPointerRoot, CurrentTime), XSync(x, False);
    start_program();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        open_panel();
        if (round == 0) {
            // The window the panel will give the keyboard back to goes while the panel is open.
            ASSERT_TRUE(wait_for_line(*other, "focus out", 10s)) << "the open panel never took the keyboard";
            other.reset();
            ASSERT_TRUE(eventually([&] { return find("other") == 0; }, 10s)) << "the other window never went";
        }
        type(XK_Escape);
        ASSERT_TRUE(eventually([&] { return !covered(100, 300) || !program_running(); }, 10s))
            << "the panel never closed";
        ASSERT_TRUE(program_running()) << "the program ended";
    }
}

INSTANTIATE_TEST_SUITE_P(, KeyboardReturnOnX11, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Openbox" : "NoWindowManager"; });

}  // namespace
