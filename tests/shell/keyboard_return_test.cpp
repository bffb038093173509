// Where the keyboard goes as the panel closes, on an X server of the test's own with openbox and
// with no window manager: a GTK entry holds the keyboard, the panel is opened with a click on the
// pill and closed by Escape, by Enter on a clipboard item, and by a click on the entry's window;
// each time the keys typed next reach the entry, three times in a row.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "desktop_island.h"
#include "support/wayland_session.h"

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

    void type(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(x, sym);
        XTestFakeKeyEvent(x, code, True, CurrentTime);
        XTestFakeKeyEvent(x, code, False, CurrentTime);
        XSync(x, False);
    }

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
// The Clipboard tab's search field.
constexpr int kSearchX = 300, kSearchY = 51;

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

    const Close ways[] = {Close::escape, Close::enter_on_clip, Close::click_on_entry};
    for (Close way : ways) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << "way " << static_cast<int>(way) << ", round " << round);
            open_panel();
            ASSERT_TRUE(wait_for_line(entry, "focus out", 10s)) << "the open panel never took the keyboard";
            switch (way) {
                case Close::escape: type(XK_Escape); break;
                case Close::enter_on_clip:
                    // On the Clipboard tab, Enter in its search copies the item selected, the first.
                    click(kClipboardTabX, kTabY);
                    ASSERT_TRUE(eventually([&] { return covered(kClipboardOnlyX, 200); }, 10s))
                        << "the Clipboard tab never showed";
                    click(kSearchX, kSearchY);
                    // Until its list has loaded nothing is selected for Enter to copy.
                    ASSERT_TRUE(eventually([&] {
                        type(XK_Return);
                        return eventually([&] { return !covered(100, 300); }, 3s);
                    }, 20s)) << "Enter on the clipboard item never closed the panel";
                    break;
                case Close::click_on_entry: click(100, 900); break;
            }
            ASSERT_TRUE(eventually([&] { return !covered(100, 300); }, 10s)) << "the panel never closed";
            ASSERT_TRUE(wait_for_line(entry, "focus in", 10s)) << "the keyboard never came back to the entry";
            type(XK_k);
            text += 'k';
            ASSERT_TRUE(wait_for_line(entry, "text " + text, 10s)) << "the keys went elsewhere";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, KeyboardReturnOnX11, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Openbox" : "NoWindowManager"; });

}  // namespace
