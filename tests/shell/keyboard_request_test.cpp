// The open panel's request for the keyboard, under a window manager of the test's own that turns
// the first request down, as one does that holds it for older than the user's last event: a press
// on the open panel asks again, and the keys typed then reach the panel.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "desktop_island.h"
#include "support/x_events.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using brimvale::testing::eventually;

// Maps and places what asks, and makes a window active at its second request on, never at its
// first. It runs on a connection and a thread of its own.
class RefusingWindowManager {
public:
    RefusingWindowManager() : m_x(XOpenDisplay(nullptr)) {
        if (!m_x) return;
        const Window root = DefaultRootWindow(m_x);
        m_active = XInternAtom(m_x, "_NET_ACTIVE_WINDOW", False);
        const Window check = XCreateSimpleWindow(m_x, root, -10, -10, 1, 1, 0, 0, 0);
        const Atom supporting = XInternAtom(m_x, "_NET_SUPPORTING_WM_CHECK", False);
        for (Window w : {root, check})
            XChangeProperty(m_x, w, supporting, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&check), 1);
        const Atom supported[] = {m_active, supporting};
        XChangeProperty(m_x, root, XInternAtom(m_x, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(supported), 2);
        const char name[] = "refusing";
        XChangeProperty(m_x, check, XInternAtom(m_x, "_NET_WM_NAME", False), XInternAtom(m_x, "UTF8_STRING", False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(name), sizeof name - 1);
        XSelectInput(m_x, root, SubstructureRedirectMask | SubstructureNotifyMask);
        XSetSelectionOwner(m_x, XInternAtom(m_x, "WM_S0", False), check, CurrentTime);
        XSync(m_x, False);
        m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    ~RefusingWindowManager() {
        m_thread = {};
        if (m_x) XCloseDisplay(m_x);
    }
    RefusingWindowManager(const RefusingWindowManager&) = delete;
    RefusingWindowManager& operator=(const RefusingWindowManager&) = delete;

    bool ok() const { return m_x != nullptr; }

    // Waits until `window` has asked to be made active `count` times.
    bool wait_requests(Window window, int count, std::chrono::seconds limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_requests[window] >= count; });
    }

private:
    void run(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            const auto event = brimvale::testing::next_x_event(m_x);
            if (!event) continue;
            if (event->type == MapRequest) {
                XMapWindow(m_x, event->xmaprequest.window);
            } else if (event->type == ConfigureRequest) {
                const auto& r = event->xconfigurerequest;
                XWindowChanges changes{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
                XConfigureWindow(m_x, r.window, static_cast<unsigned>(r.value_mask), &changes);
            } else if (event->type == ClientMessage && event->xclient.message_type == m_active) {
                const Window window = event->xclient.window;
                std::lock_guard lock(m_mutex);
                if (++m_requests[window] > 1) XSetInputFocus(m_x, window, RevertToPointerRoot, CurrentTime);
                m_changed.notify_all();
            }
            XFlush(m_x);
        }
    }

    Display* m_x;
    Atom m_active = None;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<Window, int> m_requests;
    std::jthread m_thread;
};

class KeyboardRequest : public brimvale::testing::DesktopIsland {
protected:
    KeyboardRequest() { window_manager = false; }
};

TEST_F(KeyboardRequest, APressOnTheOpenPanelWithoutTheKeyboardAsksForItAgain) {
    RefusingWindowManager manager;
    ASSERT_TRUE(manager.ok());
    start_program();
    open_panel();
    ASSERT_TRUE(manager.wait_requests(island, 1, 20s)) << "the open panel never asked for the keyboard";
    // Turned down, the panel is open without the keyboard; a press on it is the user's choice of it.
    click(100, 300);
    ASSERT_TRUE(manager.wait_requests(island, 2, 10s)) << "a press on the panel asked for no keyboard";
    ASSERT_TRUE(eventually([&] {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(x, &focus, &revert);
        return focus == island;
    }, 10s)) << "the panel never had the keyboard";
    // The keys reach it: Escape closes it.
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_Escape), True, CurrentTime);
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_Escape), False, CurrentTime);
    XSync(x, False);
    EXPECT_TRUE(eventually([&] { return !covered(100, 300); }, 10s)) << "Escape never closed the panel";
}

}  // namespace
