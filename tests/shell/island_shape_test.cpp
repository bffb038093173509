// The real `brimvale` island on an X server of its own: under xcompmgr the desktop shows around the
// black pill; without a compositor the window is cut to the island's shape.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>

#include "support/private_display.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;
using brimvale::testing::ChildProcess;

constexpr unsigned long kDesktop = 0x2E8B57;  // the desktop's own colour in these tests

// The pill's black, give or take the page's shading.
bool dark(unsigned long pixel) {
    return (pixel >> 16 & 0xFF) < 0x20 && (pixel >> 8 & 0xFF) < 0x20 && (pixel & 0xFF) < 0x20;
}

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom outside
    bool empty() const { return right <= left || bottom <= top; }
};

class IslandShape : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display.ok()) GTEST_SKIP() << "no Xvfb";
        x = XOpenDisplay(nullptr);
        ASSERT_TRUE(x);
        // The program's windows may vanish while we look at them.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        root = DefaultRootWindow(x);
        // The desktop: a plain colour as a root pixmap, which xcompmgr paints too.
        Pixmap tile = XCreatePixmap(x, root, 1, 1, static_cast<unsigned>(DefaultDepth(x, DefaultScreen(x))));
        GC gc = XCreateGC(x, tile, 0, nullptr);
        XSetForeground(x, gc, kDesktop);
        XFillRectangle(x, tile, gc, 0, 0, 1, 1);
        XFreeGC(x, gc);
        XChangeProperty(x, root, XInternAtom(x, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&tile), 1);
        XSetWindowBackgroundPixmap(x, root, tile);
        XClearWindow(x, root);
        XSync(x, False);
    }

    void TearDown() override {
        program.reset();
        compositor.reset();
        if (x) XCloseDisplay(x);
        std::filesystem::remove_all(dir);
    }

    void start_compositor() {
        if (::access("/usr/bin/xcompmgr", X_OK) != 0) GTEST_SKIP() << "no xcompmgr";
        compositor = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/xcompmgr"});
        const Atom manager = XInternAtom(x, "_NET_WM_CM_S0", False);
        ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(x, manager) != None; })) << "xcompmgr did not start";
    }

    void start_program() {
        std::filesystem::create_directories(dir / "run");
        std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
        program = std::make_unique<ChildProcess>(
            std::vector<std::string>{BRIMVALE_DESKTOP_PATH},
            std::vector<std::string>{"XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                     "XDG_DATA_HOME=" + (dir / "data").string(),
                                     "XDG_CONFIG_HOME=" + (dir / "config").string(), "ASAN_OPTIONS=detect_leaks=0"});
        ASSERT_TRUE(program->started());
        ASSERT_TRUE(eventually([&] { return (island = find_island()) != 0; })) << "the island never showed";
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(x, island, &a));
        Window child;
        XTranslateCoordinates(x, island, root, 0, 0, &area.left, &area.top, &child);
        area.right = area.left + a.width;
        area.bottom = area.top + a.height;
        depth = a.depth;
    }

    Window find_island() {
        Window parent, r, *children = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (!XQueryTree(x, root, &r, &parent, &children, &n)) return 0;
        for (unsigned i = 0; i < n && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes a;
            if (XFetchName(x, children[i], &name) && name) {
                if (std::string(name) == "Brimvale" && XGetWindowAttributes(x, children[i], &a) && a.width > 100 &&
                    a.map_state == IsViewable)
                    found = children[i];
                XFree(name);
            }
        }
        if (children) XFree(children);
        return found;
    }

    template <class Pred>
    static bool eventually(Pred pred, std::chrono::seconds limit = 90s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // What the screen shows inside the island's window.
    struct Shot {
        Box area;
        std::vector<unsigned long> pixels;
        unsigned long at(int sx, int sy) const {
            return pixels[static_cast<std::size_t>(sy - area.top) * (area.right - area.left) + (sx - area.left)];
        }
        Box black() const {
            Box b{area.right, area.bottom, area.left, area.top};
            for (int sy = area.top; sy < area.bottom; ++sy) {
                for (int sx = area.left; sx < area.right; ++sx) {
                    if (!dark(at(sx, sy))) continue;
                    b.left = std::min(b.left, sx);
                    b.top = std::min(b.top, sy);
                    b.right = std::max(b.right, sx + 1);
                    b.bottom = std::max(b.bottom, sy + 1);
                }
            }
            return b;
        }
    };
    Shot screenshot() {
        Shot shot{area, {}};
        XImage* image = XGetImage(x, root, area.left, area.top, static_cast<unsigned>(area.right - area.left),
                                  static_cast<unsigned>(area.bottom - area.top), AllPlanes, ZPixmap);
        if (!image) return shot;
        for (int sy = 0; sy < area.bottom - area.top; ++sy) {
            for (int sx = 0; sx < area.right - area.left; ++sx) shot.pixels.push_back(XGetPixel(image, sx, sy) & 0xFFFFFF);
        }
        XDestroyImage(image);
        return shot;
    }
    // The island is drawn: black pixels, and the window's bottom corner shows the desktop.
    bool island_drawn(Shot& shot) {
        shot = screenshot();
        return !shot.pixels.empty() && !shot.black().empty() &&
               shot.at(area.right - 2, area.bottom - 2) == kDesktop;
    }

    brimvale::testing::PrivateDisplay display;
    Display* x = nullptr;
    Window root = 0;
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("brimvale-island-" + std::to_string(::getpid()));
    std::unique_ptr<ChildProcess> compositor;
    std::unique_ptr<ChildProcess> program;
    Window island = 0;
    Box area;
    int depth = 0;
};

TEST_F(IslandShape, UnderACompositorTheDesktopShowsAroundThePill) {
    start_compositor();
    start_program();
    EXPECT_EQ(depth, 32) << "a see-through window needs an RGBA visual";
    Shot shot;
    ASSERT_TRUE(eventually([&] { return island_drawn(shot); })) << "the window hides the desktop";
    const Box pill = shot.black();
    EXPECT_LT((pill.right - pill.left) * (pill.bottom - pill.top), (area.right - area.left) * (area.bottom - area.top) / 4);
    EXPECT_TRUE(dark(shot.at((pill.left + pill.right) / 2, (pill.top + pill.bottom) / 2))) << "the pill is black";
    EXPECT_EQ(shot.at(area.left + 1, area.bottom - 2), kDesktop);
}

TEST_F(IslandShape, WithoutACompositorTheWindowIsCutToTheIsland) {
    start_program();
    int count = 0, ordering = 0;
    Box shape;
    auto shaped = [&] {
        XRectangle* rects = XShapeGetRectangles(x, island, ShapeBounding, &count, &ordering);
        if (!rects) return false;
        shape = {area.right, area.bottom, area.left, area.top};
        for (int i = 0; i < count; ++i) {
            shape.left = std::min(shape.left, area.left + rects[i].x);
            shape.top = std::min(shape.top, area.top + rects[i].y);
            shape.right = std::max(shape.right, area.left + rects[i].x + rects[i].width);
            shape.bottom = std::max(shape.bottom, area.top + rects[i].y + rects[i].height);
        }
        XFree(rects);
        return count > 0 && (shape.right - shape.left) < (area.right - area.left);
    };
    ASSERT_TRUE(eventually(shaped)) << "the window keeps its whole rectangle";
    Shot shot;
    ASSERT_TRUE(eventually([&] { return island_drawn(shot); }))
        << "the window hides the desktop: " << std::hex << shot.at(area.right - 2, area.bottom - 2) << std::dec
        << " black " << shot.black().left << "," << shot.black().top << "-" << shot.black().right << ","
        << shot.black().bottom << " shape " << shape.left << "," << shape.top << "-" << shape.right << ","
         << shape.bottom << " centre " << std::hex << shot.at((shape.left + shape.right) / 2, (shape.top + shape.bottom) / 2) << std::dec << " area " << area.left << "," << area.top << "-" << area.right << "," << area.bottom;
    // What the screen shows of the window is the shape: the island inside, the desktop around it.
    const Box black = shot.black();
    EXPECT_GE(black.left, shape.left);
    EXPECT_GE(black.top, shape.top);
    EXPECT_LE(black.right, shape.right);
    EXPECT_LE(black.bottom, shape.bottom);
    EXPECT_TRUE(dark(shot.at((shape.left + shape.right) / 2, (shape.top + shape.bottom) / 2))) << "the pill is black";
    if (shape.bottom < area.bottom) {
        EXPECT_EQ(shot.at((shape.left + shape.right) / 2, shape.bottom), kDesktop);
    }
    if (shape.left > area.left) {
        EXPECT_EQ(shot.at(shape.left - 1, (shape.top + shape.bottom) / 2), kDesktop);
    }
}

}  // namespace
