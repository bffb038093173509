// The open panel on an X server with no window manager, where the keyboard focus follows the
// pointer unless a window takes it: the panel stays open while the pointer wanders off it and
// rests elsewhere, and closes at a click outside it, as it does under a window manager.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop_island.h"

namespace {

using namespace std::chrono_literals;
using brimvale::testing::eventually;

class PanelWithoutWindowManager : public brimvale::testing::DesktopIsland {
protected:
    PanelWithoutWindowManager() { window_manager = false; }

    // The X focus is the island's window or one inside it, not merely wherever the pointer is.
    bool island_holds_focus() {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(x, &focus, &revert);
        for (int depth = 0; focus != None && focus != PointerRoot && focus != root && depth < 16; ++depth) {
            if (focus == island) return true;
            Window r = None, parent = None, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(x, focus, &r, &parent, &children, &count)) return false;
            if (children) XFree(children);
            focus = parent;
        }
        return false;
    }

    void move_pointer_to_screen(int sx, int sy) {
        XTestFakeMotionEvent(x, -1, sx, sy, CurrentTime);
        XSync(x, False);
    }
};

TEST_F(PanelWithoutWindowManager, StaysOpenWhileThePointerIsElsewhereAndClosesAtAClickOutside) {
    start_program();
    open_panel();
    ASSERT_TRUE(eventually([&] { return island_holds_focus(); }, std::chrono::seconds(10)))
        << "the open panel never took the focus for itself";

    // Off the island onto the bare desktop, and back and off again: the focus would leave with it.
    const int outside_x = left - 200, outside_y = 900;
    for (int i = 0; i < 3; ++i) {
        move_pointer_to_screen(outside_x, outside_y);
        move_pointer_to_screen(left + 100, top + 300);
    }
    move_pointer_to_screen(outside_x, outside_y);
    // Nothing is due to happen here: the panel is watched for as long as a closing would take.
    const auto watch_until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < watch_until) {
        ASSERT_TRUE(covered(100, 300)) << "the panel closed when the pointer left it";
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(island_holds_focus());

    // A click on the desktop is a click outside: the panel closes and the focus follows the
    // pointer again.
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XSync(x, False);
    EXPECT_TRUE(eventually([&] { return !covered(100, 300); }, std::chrono::seconds(10)))
        << "a click outside never closed the panel";
    EXPECT_FALSE(island_holds_focus());

    // Opened again, a click inside the panel keeps it open.
    open_panel();
    click(100, 300);
    const auto inside_until = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < inside_until) {
        ASSERT_TRUE(covered(100, 300)) << "a click inside the panel closed it";
        std::this_thread::sleep_for(100ms);
    }

    // So does one the hand moves away from at once: the program hears the press only once the
    // pointer is off the panel, and where it is by then is not where it was pressed.
    XTestFakeMotionEvent(x, -1, left + 100, top + 300, CurrentTime);
    XSync(x, False);
    std::this_thread::sleep_for(300ms);  // as click(): the window takes the pointer once it is over it
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XTestFakeMotionEvent(x, -1, outside_x, outside_y, CurrentTime);
    XSync(x, False);
    const auto moved_until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < moved_until) {
        ASSERT_TRUE(covered(100, 300)) << "a click inside the panel closed it, the pointer moved off at once";
        std::this_thread::sleep_for(100ms);
    }
}

}  // namespace
