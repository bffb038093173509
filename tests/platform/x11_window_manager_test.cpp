// The window manager as the island and the clipboard see it, on a private Xvfb where openbox
// starts while the test looks.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/linux/x11_window_manager.h"
#include "support/private_display.h"
#include "support/process.h"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using brimvale::testing::ChildProcess;
using brimvale::testing::PrivateDisplay;
namespace platform = brimvale::platform;

struct XcbCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
struct XlibCloser {
    void operator()(Display* x) const { XCloseDisplay(x); }
};

// The window that holds the screen's WM_S0 selection: the window manager's own.
xcb_window_t selection_owner(xcb_connection_t* c) {
    const char name[] = "WM_S0";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 5, name), nullptr);
    if (!atom) return 0;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    std::free(atom);
    const xcb_window_t window = owner ? owner->owner : 0;
    std::free(owner);
    return window;
}

xcb_window_t own_window(xcb_connection_t* c) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(c);
    return window;
}

TEST(X11WindowManager, OneStartingIsHeardByNameAndItsOwnWindowsAreKnownAsItsOwn) {
    PrivateDisplay display;
    if (!display.ok()) GTEST_SKIP() << "Xvfb is not available";
    std::unique_ptr<Display, XlibCloser> x(XOpenDisplay(nullptr));
    std::unique_ptr<xcb_connection_t, XcbCloser> c(xcb_connect(nullptr, nullptr));
    ASSERT_TRUE(x);
    ASSERT_FALSE(xcb_connection_has_error(c.get()));

    // None yet: the wait ends empty at its bound.
    EXPECT_FALSE(platform::window_manager_running(x.get()));
    EXPECT_EQ(platform::window_manager_name(x.get()), "");
    EXPECT_EQ(platform::await_window_manager_name(x.get(), 200ms), "");
    EXPECT_FALSE(platform::made_by_window_manager(c.get(), 0x00400001));

    // Started while the wait is on: the wait ends with its announcement.
    ChildProcess wm({"/usr/bin/openbox", "--sm-disable"});
    ASSERT_TRUE(wm.started());
    EXPECT_EQ(platform::await_window_manager_name(x.get(), 20s), "Openbox");
    EXPECT_EQ(platform::window_manager_name(x.get()), "Openbox");
    EXPECT_TRUE(platform::window_manager_running(x.get()));

    const xcb_window_t managers = selection_owner(c.get());
    ASSERT_NE(managers, 0u);
    EXPECT_TRUE(platform::made_by_window_manager(c.get(), managers));
    EXPECT_FALSE(platform::made_by_window_manager(c.get(), own_window(c.get())));
}

// A manager that holds WM_S0 and names no check window (KWin on an XWayland it started again):
// its windows are still its own, and nobody else's are.
TEST(X11WindowManager, OneThatNamesNoCheckWindowIsKnownByItsSelection) {
    PrivateDisplay display;
    if (!display.ok()) GTEST_SKIP() << "Xvfb is not available";
    std::unique_ptr<xcb_connection_t, XcbCloser> manager(xcb_connect(nullptr, nullptr));
    std::unique_ptr<xcb_connection_t, XcbCloser> other(xcb_connect(nullptr, nullptr));
    ASSERT_FALSE(xcb_connection_has_error(manager.get()));
    ASSERT_FALSE(xcb_connection_has_error(other.get()));
    const xcb_window_t held = own_window(manager.get());
    const xcb_window_t bridge = own_window(manager.get());
    const xcb_window_t app = own_window(other.get());
    EXPECT_FALSE(platform::made_by_window_manager(other.get(), bridge));

    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(manager.get(), xcb_intern_atom(manager.get(), 0, 5, "WM_S0"), nullptr);
    ASSERT_TRUE(atom);
    xcb_set_selection_owner(manager.get(), held, atom->atom, XCB_CURRENT_TIME);
    std::free(atom);
    ASSERT_EQ(selection_owner(manager.get()), held);
    EXPECT_TRUE(platform::made_by_window_manager(other.get(), bridge));
    EXPECT_FALSE(platform::made_by_window_manager(other.get(), app));
}

}  // namespace
