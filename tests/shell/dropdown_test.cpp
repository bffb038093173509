// The real `brimvale` in WebKitGTK on an X server of its own, driven by XTest: a drop-down opens
// inside the island's window, a click on "Right Alt" picks it and stores the shortcut, and the island
// stays open all along (a native popup would take the focus and close it).
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/private_display.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;
using brimvale::testing::ChildProcess;

constexpr unsigned long kDesktop = 0x2E8B57;

template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = 90s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

// The stored value of one setting, read from the program's database while it runs.
std::optional<std::string> stored_setting(const std::filesystem::path& db, const char* key) {
    sqlite3* handle = nullptr;
    std::optional<std::string> out;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(handle, "SELECT value FROM settings WHERE key = ?1", -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, key, -1, SQLITE_STATIC);
            if (sqlite3_step(stmt) == SQLITE_ROW) {
                if (auto* text = sqlite3_column_text(stmt, 0)) out = reinterpret_cast<const char*>(text);
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(handle);
    return out;
}

class Dropdown : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display.ok()) GTEST_SKIP() << "no Xvfb";
        x = XOpenDisplay(nullptr);
        ASSERT_TRUE(x);
        int event, error, major, minor;
        if (!XTestQueryExtension(x, &event, &error, &major, &minor)) GTEST_SKIP() << "no XTest";
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        root = DefaultRootWindow(x);
        XSetWindowBackground(x, root, kDesktop);
        XClearWindow(x, root);
        XSync(x, False);
        // A window manager gives the island the focus a click asks for, as on a desktop.
        if (::access("/usr/bin/openbox", X_OK) == 0)
            manager = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/openbox"});
    }

    void TearDown() override {
        program.reset();
        manager.reset();
        if (x) XCloseDisplay(x);
        std::filesystem::remove_all(dir);
    }

    Window find_island() {
        Window parent, r, *children = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (!XQueryTree(x, root, &r, &parent, &children, &n)) return 0;
        for (unsigned i = 0; i < n && !found; ++i) {
            Window top = children[i];
            // Under a window manager the island may sit in a frame; look one level down too.
            Window p2, r2, *inner = nullptr;
            unsigned m = 0;
            std::vector<Window> candidates{top};
            if (XQueryTree(x, top, &r2, &p2, &inner, &m)) {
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

    // The window's origin on the screen.
    void locate() {
        Window child;
        XTranslateCoordinates(x, island, root, 0, 0, &left, &top, &child);
    }

    unsigned long pixel(int wx, int wy) {
        XImage* image = XGetImage(x, root, left + wx, top + wy, 1, 1, AllPlanes, ZPixmap);
        if (!image) return kDesktop;
        unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    }

    void click(int wx, int wy) {
        XTestFakeMotionEvent(x, -1, left + wx, top + wy, CurrentTime);
        XSync(x, False);
        std::this_thread::sleep_for(150ms);
        XTestFakeButtonEvent(x, 1, True, CurrentTime);
        XTestFakeButtonEvent(x, 1, False, CurrentTime);
        XSync(x, False);
    }

    // The open panel covers this point of the window; the collapsed pill does not.
    bool panel_open() { return pixel(100, 300) != kDesktop; }

    brimvale::testing::PrivateDisplay display{1920, 1080};
    Display* x = nullptr;
    Window root = 0;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("brimvale-dropdown-" + std::to_string(::getpid()));
    std::unique_ptr<ChildProcess> manager;
    std::unique_ptr<ChildProcess> program;
    Window island = 0;
    int left = 0, top = 0;
};

// Points in the island's window at panel scale 1 with the page's own font: the pill, the Shortcuts
// tab, the talk shortcut's drop-down and the second option of its list.
constexpr int kPillX = 480, kPillY = 12;
constexpr int kShortcutsTabX = 684, kTabY = 20;
constexpr int kTalkSelectX = 285, kTalkSelectY = 190;
constexpr int kRightAltX = 280, kRightAltY = 245;

TEST_F(Dropdown, PicksRightAltWithTheMouseAndTheIslandStaysOpen) {
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    program = std::make_unique<ChildProcess>(
        std::vector<std::string>{BRIMVALE_DESKTOP_PATH},
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + (dir / "run").string(), "XDG_DATA_HOME=" + (dir / "data").string(),
                                 "XDG_CONFIG_HOME=" + (dir / "config").string(), "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(eventually([&] { return (island = find_island()) != 0; })) << "the island never showed";
    locate();
    const auto db = dir / "data" / "app.brimvale.desktop" / "brimvale.db";

    // The page has loaded once the pill is drawn; then a click opens the panel.
    ASSERT_TRUE(eventually([&] { return pixel(kPillX, 4) != kDesktop; })) << "the pill was never drawn";
    ASSERT_TRUE(eventually([&] {
        if (!panel_open()) click(kPillX, kPillY);
        std::this_thread::sleep_for(1s);
        return panel_open();
    })) << "the panel never opened";

    click(kShortcutsTabX, kTabY);
    std::this_thread::sleep_for(3s);
    // The drop-down's list is drawn in the page, inside the panel: its dark card covers the point
    // of the second option, which the closed tab shows as a card's lighter surface.
    const unsigned long before = pixel(kRightAltX + 40, kRightAltY);
    click(kTalkSelectX, kTalkSelectY);
    ASSERT_TRUE(eventually([&] { return pixel(kRightAltX + 40, kRightAltY) != before; }, 30s)) << "no list opened";
    EXPECT_TRUE(panel_open()) << "opening the list closed the island";

    click(kRightAltX, kRightAltY);
    EXPECT_TRUE(eventually([&] { return stored_setting(db, "shortcut_talk") == "right_alt"; }, 30s))
        << "the pick was not stored";
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(panel_open()) << "the island closed after the pick";
}

}  // namespace
