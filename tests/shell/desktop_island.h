#pragma once
// The real `brimvale` in WebKitGTK on an X server of its own under a window manager, driven by
// XTest the way a user's mouse would drive it, and looked at through the screen's pixels.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/private_display.h"
#include "support/process.h"

namespace brimvale::testing {

inline constexpr unsigned long kDesktopColour = 0x2E8B57;

template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

class DesktopIsland : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display.ok()) GTEST_SKIP() << "no Xvfb";
        x = XOpenDisplay(nullptr);
        ASSERT_TRUE(x);
        int event, error, major, minor;
        if (!XTestQueryExtension(x, &event, &error, &major, &minor)) GTEST_SKIP() << "no XTest";
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        root = DefaultRootWindow(x);
        XSetWindowBackground(x, root, kDesktopColour);
        XClearWindow(x, root);
        XSync(x, False);
        // A window manager gives the island the focus a click asks for, as on a desktop.
        if (window_manager && ::access("/usr/bin/openbox", X_OK) == 0)
            manager = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/openbox"});
    }

    void TearDown() override {
        program.reset();
        manager.reset();
        if (x) XCloseDisplay(x);
        std::filesystem::remove_all(dir);
    }

    // Starts the program with its folders in `dir` and waits until its page has drawn the pill.
    void start_program(std::vector<std::string> env = {}) {
        std::filesystem::create_directories(dir / "run");
        std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
        for (std::string e : {"XDG_RUNTIME_DIR=" + (dir / "run").string(), "XDG_DATA_HOME=" + (dir / "data").string(),
                              "XDG_CONFIG_HOME=" + (dir / "config").string(), std::string("ASAN_OPTIONS=detect_leaks=0")})
            env.push_back(std::move(e));
        program = std::make_unique<ChildProcess>(std::vector<std::string>{BRIMVALE_DESKTOP_PATH}, env);
        ASSERT_TRUE(program->started());
        ASSERT_TRUE(eventually([&] { return (island = find_island()) != 0; })) << "the island never showed";
        Window child;
        XTranslateCoordinates(x, island, root, 0, 0, &left, &top, &child);
        ASSERT_TRUE(eventually([&] { return pixel(kPillX, 4) != kDesktopColour; })) << "the pill was never drawn";
    }

    // Clicks the pill until the panel, shown on the Today tab, covers a point the pill does not. A
    // busy machine may take seconds to unfold it: a click is made again only once the one before
    // has had that long, never on a panel still opening, which it would close.
    void open_panel() {
        ASSERT_TRUE(eventually([&] {
            if (covered(100, 300)) return true;
            click(kPillX, kPillY);
            return eventually([&] { return covered(100, 300); }, std::chrono::seconds(5));
        })) << "the panel never opened";
    }

    Window find_island() {
        Window parent, r, *children = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (!XQueryTree(x, root, &r, &parent, &children, &n)) return 0;
        for (unsigned i = 0; i < n && !found; ++i) {
            // Under a window manager the island may sit in a frame; look one level down too.
            Window p2, r2, *inner = nullptr;
            unsigned m = 0;
            std::vector<Window> candidates{children[i]};
            if (XQueryTree(x, children[i], &r2, &p2, &inner, &m)) {
                for (unsigned k = 0; k < m; ++k) candidates.push_back(inner[k]);
                if (inner) XFree(inner);
            }
            for (Window w : candidates) {
                char* name = nullptr;
                XWindowAttributes a;
                if (XFetchName(x, w, &name) && name) {
                    if (std::string(name) == "Brimvale" && XGetWindowAttributes(x, w, &a) && a.width > 100 &&
                        a.map_state == IsViewable)
                        found = w;
                    XFree(name);
                }
                if (found) break;
            }
        }
        if (children) XFree(children);
        return found;
    }

    // What the screen shows at a point of the island's window.
    unsigned long pixel(int wx, int wy) {
        XImage* image = XGetImage(x, root, left + wx, top + wy, 1, 1, AllPlanes, ZPixmap);
        if (!image) return kDesktopColour;
        unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    }
    bool covered(int wx, int wy) { return pixel(wx, wy) != kDesktopColour; }

    void click(int wx, int wy) {
        XTestFakeMotionEvent(x, -1, left + wx, top + wy, CurrentTime);
        XSync(x, False);
        // The click-through thread gives the window the pointer once it is over the island.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        XTestFakeButtonEvent(x, 1, True, CurrentTime);
        XTestFakeButtonEvent(x, 1, False, CurrentTime);
        XSync(x, False);
    }

    // The resting pill's middle, in the island's window.
    static constexpr int kPillX = 480, kPillY = 12;

    bool window_manager = true;  // set before SetUp
    PrivateDisplay display{1920, 1080};
    Display* x = nullptr;
    Window root = 0;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("brimvale-desktop-" + std::to_string(::getpid()));
    std::unique_ptr<ChildProcess> manager;
    std::unique_ptr<ChildProcess> program;
    Window island = 0;
    int left = 0, top = 0;  // the window's origin on the screen
};

}  // namespace brimvale::testing
