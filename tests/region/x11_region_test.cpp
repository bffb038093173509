// The overlay and the capture on a private X server: a window paints a known pattern, a drag made
// with XTest selects part of it, and the PNG holds exactly that part; Escape cancels, and no
// overlay window is left behind either way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/imaging/imaging.h"
#include "platform/screen_capture.h"
#include "region/overlay_selection.h"
#include "support/private_display.h"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace brimvale;
using namespace brimvale::region;
using namespace std::chrono_literals;

namespace {

constexpr int kWinX = 50, kWinY = 40, kWinW = 400, kWinH = 300;

// The pattern's colour at a window pixel, as 0xRRGGBB.
std::uint32_t pattern(int x, int y) {
    return (static_cast<std::uint32_t>((x * 3 + y) & 0xFF) << 16) | (static_cast<std::uint32_t>(y & 0xFF) << 8) |
           static_cast<std::uint32_t>((x ^ y) & 0xFF);
}

struct Desktop {
    Desktop() {
        if (!display.ok()) return;
        d = XOpenDisplay(nullptr);
        if (!d) return;
        const int screen = DefaultScreen(d);
        Pixmap pixmap = XCreatePixmap(d, DefaultRootWindow(d), kWinW, kWinH, DefaultDepth(d, screen));
        XImage* image = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0, nullptr, kWinW,
                                     kWinH, 32, 0);
        image->data = static_cast<char*>(std::malloc(std::size_t(image->bytes_per_line) * kWinH));
        for (int y = 0; y < kWinH; ++y)
            for (int x = 0; x < kWinW; ++x) XPutPixel(image, x, y, pattern(x, y));
        GC gc = XCreateGC(d, pixmap, 0, nullptr);
        XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, kWinW, kWinH);
        XFreeGC(d, gc);
        XDestroyImage(image);
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.background_pixmap = pixmap;
        window = XCreateWindow(d, DefaultRootWindow(d), kWinX, kWinY, kWinW, kWinH, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attrs);
        XMapRaised(d, window);
        XFreePixmap(d, pixmap);
        XSync(d, False);
    }
    ~Desktop() {
        if (d) XCloseDisplay(d);
    }

    // The overlay windows by their title.
    int overlays() {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        int found = 0;
        if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return 0;
        for (unsigned i = 0; i < count; ++i) {
            char* name = nullptr;
            XWindowAttributes attrs;
            if (XFetchName(d, children[i], &name) && name) {
                if (std::string(name) == "Brimvale: select region" && XGetWindowAttributes(d, children[i], &attrs) &&
                    attrs.map_state == IsViewable)
                    ++found;
                XFree(name);
            }
        }
        if (children) XFree(children);
        return found;
    }
    // Waits on the condition itself until the overlay is up and holds the pointer.
    bool wait_for_overlay() {
        for (int i = 0; i < 500; ++i) {
            if (overlays() == 1) {
                // A grab of our own fails while the overlay holds the pointer.
                const int grabbed = XGrabPointer(d, DefaultRootWindow(d), False, 0, GrabModeAsync, GrabModeAsync,
                                                 None, None, CurrentTime);
                if (grabbed == GrabSuccess) XUngrabPointer(d, CurrentTime);
                XSync(d, False);
                if (grabbed == AlreadyGrabbed) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    void move(int x, int y) {
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XSync(d, False);
    }
    void button(bool down) {
        XTestFakeButtonEvent(d, 1, down, CurrentTime);
        XSync(d, False);
    }
    void key(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(d, sym);
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        XSync(d, False);
    }

    brimvale::testing::PrivateDisplay display{1280, 800};
    Display* d = nullptr;
    Window window = 0;
};

std::future<RegionOutcome> start(OverlaySelector& selector, std::atomic<bool>& cancel) {
    return std::async(std::launch::async, [&] { return selector.select_and_capture(cancel, [] {}); });
}

TEST(RegionX11, ADragCapturesThatAreaPixelForPixel) {
    Desktop desktop;
    ASSERT_TRUE(desktop.d) << "no private X server";
    auto screen = platform::make_x11_screen();
    auto monitors = screen.source->monitors();
    ASSERT_TRUE(monitors);
    ASSERT_EQ(monitors->size(), 1u);
    EXPECT_EQ(monitors->front().width, 1280);
    EXPECT_EQ(monitors->front().height, 800);

    OverlaySelector selector(screen.source, screen.overlay, nullptr, std::make_shared<SystemMonotonicClock>());
    std::atomic<bool> cancel{false};
    auto outcome = start(selector, cancel);
    ASSERT_TRUE(desktop.wait_for_overlay());
    desktop.move(100, 80);
    desktop.button(true);
    desktop.move(300, 80);
    desktop.move(300, 200);
    desktop.move(100, 200);
    desktop.button(false);
    ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
    auto result = outcome.get();
    ASSERT_TRUE(std::holds_alternative<RegionCapture>(result)) << int(std::get<RegionError>(result));
    auto& capture = std::get<RegionCapture>(result);
    EXPECT_EQ(capture.rect, (RegionRect{100, 80, 200, 120}));
    auto png = imaging::decode(capture.png.bytes());
    ASSERT_TRUE(png);
    ASSERT_EQ(png->width, 200u);
    ASSERT_EQ(png->height, 120u);
    int wrong = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 200; ++x) {
            const std::uint32_t want = pattern(100 + x - kWinX, 80 + y - kWinY);
            const auto* px = &png->pixels[(std::size_t(y) * 200 + x) * 4];
            const std::uint32_t got = (std::uint32_t(px[0]) << 16) | (std::uint32_t(px[1]) << 8) | px[2];
            wrong += got != want || px[3] != 255;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(desktop.overlays(), 0);
}

TEST(RegionX11, EscapeCancelsAndLeavesNoWindow) {
    Desktop desktop;
    ASSERT_TRUE(desktop.d) << "no private X server";
    auto screen = platform::make_x11_screen();
    OverlaySelector selector(screen.source, screen.overlay, nullptr, std::make_shared<SystemMonotonicClock>());
    std::atomic<bool> cancel{false};
    auto outcome = start(selector, cancel);
    ASSERT_TRUE(desktop.wait_for_overlay());
    desktop.move(500, 500);
    desktop.button(true);
    desktop.move(600, 600);
    desktop.key(XK_Escape);
    ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
    auto result = outcome.get();
    ASSERT_TRUE(std::holds_alternative<RegionError>(result));
    EXPECT_EQ(std::get<RegionError>(result), RegionError::cancelled);
    desktop.button(false);
    EXPECT_EQ(desktop.overlays(), 0);

    // The cancel flag ends a run just as well.
    auto second = start(selector, cancel);
    ASSERT_TRUE(desktop.wait_for_overlay());
    cancel = true;
    ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(std::get<RegionError>(second.get()), RegionError::cancelled);
    EXPECT_EQ(desktop.overlays(), 0);
}

}  // namespace
