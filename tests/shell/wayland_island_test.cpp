// The desktop host in real Wayland sessions. Under headless sway it is a layer surface: not in
// sway's tree, never focused, the pill at the top of the screenshot, a virtual pointer's click on
// the pill opens the panel and one elsewhere reaches the window beneath. Under headless mutter
// (GNOME's compositor, no layer shell) it runs through XWayland: at the top, kept above, not
// focused, and the region chord, which XWayland's root window refuses to be read for, does not end it.
// A closed panel leaves nothing of itself on the screen; the island's own output unplugged, it moves
// to the one that remains. Under KWin (layer shell version 3) the open panel's search takes typing.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/program_run.h"
#include "support/wayland_session.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

// Last: Xlib defines short macro names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;
using brimvale::testing::alive;
using brimvale::testing::any_wal;
using brimvale::testing::ChildProcess;
using brimvale::testing::contains;
using brimvale::testing::descendants;
using brimvale::testing::environment_value;
using brimvale::testing::eventually;
using brimvale::testing::folders_for_session_user;
using brimvale::testing::KWinSession;
using brimvale::testing::Log;
using brimvale::testing::MutterSession;
using brimvale::testing::private_folders;
using brimvale::testing::SwaySession;
using brimvale::testing::wait_for_line;
using brimvale::testing::with_log_on_stdout;
namespace fs = std::filesystem;

constexpr std::uint32_t kBeneath = 0x2E8B57;  // the test window's colour
constexpr int kWidth = 1920, kHeight = 1080;
// The resting pill's middle on the screen: the island is 960 wide, centred at the top.
constexpr int kPillX = 960, kPillY = 12;

// A screenshot through grim (binary PPM), read back as 0xRRGGBB pixels.
struct Shot {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    std::uint32_t at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return (std::uint32_t(rgb[i]) << 16) | (std::uint32_t(rgb[i + 1]) << 8) | rgb[i + 2];
    }
};

std::optional<Shot> read_ppm(const fs::path& file);

// The whole layout, or one output of it.
std::optional<Shot> screenshot(const SwaySession& sway, const fs::path& file, const std::string& output = {}) {
    std::vector<std::string> argv{"/usr/bin/grim", "-t", "ppm"};
    if (!output.empty()) argv.insert(argv.end(), {"-o", output});
    argv.push_back(file.string());
    ChildProcess grim(argv, {"WAYLAND_DISPLAY=" + sway.wayland_display(), "XDG_RUNTIME_DIR=" + sway.runtime_dir()});
    if (!grim.started() || grim.wait(20s) != 0) return std::nullopt;
    return read_ppm(file);
}

std::optional<Shot> screenshot(const KWinSession& kwin, const fs::path& file) {
    if (!kwin.screenshot(file.string())) return std::nullopt;
    return read_ppm(file);
}

std::optional<Shot> read_ppm(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int max = 0;
    Shot shot;
    in >> magic >> shot.width >> shot.height >> max;
    in.get();
    if (magic != "P6" || max != 255 || shot.width <= 0 || shot.height <= 0) return std::nullopt;
    shot.rgb.resize(static_cast<std::size_t>(shot.width) * shot.height * 3);
    in.read(reinterpret_cast<char*>(shot.rgb.data()), static_cast<std::streamsize>(shot.rgb.size()));
    if (!in) return std::nullopt;
    return shot;
}

// A pointer of the test's own through zwlr_virtual_pointer_manager_v1, as a user's mouse.
class VirtualPointer {
public:
    explicit VirtualPointer(const std::string& socket) : m_display(wl_display_connect(socket.c_str())) {
        if (!m_display) return;
        wl_registry* registry = wl_display_get_registry(m_display);
        static const wl_registry_listener listener{
            .global =
                [](void* data, wl_registry* r, std::uint32_t name, const char* interface, std::uint32_t) {
                    auto* self = static_cast<VirtualPointer*>(data);
                    if (std::string(interface) == zwlr_virtual_pointer_manager_v1_interface.name)
                        self->m_manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
                            wl_registry_bind(r, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
                    if (std::string(interface) == wl_seat_interface.name && !self->m_seat)
                        self->m_seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
                },
            .global_remove = [](void*, wl_registry*, std::uint32_t) {},
        };
        wl_registry_add_listener(registry, &listener, this);
        wl_display_roundtrip(m_display);
        wl_registry_destroy(registry);
        if (m_manager) m_pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(m_manager, m_seat);
        wl_display_roundtrip(m_display);
    }
    ~VirtualPointer() {
        if (m_pointer) zwlr_virtual_pointer_v1_destroy(m_pointer);
        if (m_manager) zwlr_virtual_pointer_manager_v1_destroy(m_manager);
        if (m_seat) wl_seat_destroy(m_seat);
        if (m_display) wl_display_disconnect(m_display);
    }
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;

    bool ok() const { return m_pointer != nullptr; }

    void move(int x, int y) {
        zwlr_virtual_pointer_v1_motion_absolute(m_pointer, now(), x, y, kWidth, kHeight);
        zwlr_virtual_pointer_v1_frame(m_pointer);
        wl_display_roundtrip(m_display);
    }

    void click(int x, int y) {
        move(x, y);
        // The surface's pointer frames arrive before the press, as a hand's would.
        std::this_thread::sleep_for(300ms);
        for (auto state : {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
            zwlr_virtual_pointer_v1_button(m_pointer, now(), BTN_LEFT, state);
            zwlr_virtual_pointer_v1_frame(m_pointer);
            wl_display_roundtrip(m_display);
        }
    }

private:
    std::uint32_t now() { return m_time += 20; }

    wl_display* m_display;
    wl_seat* m_seat = nullptr;
    zwlr_virtual_pointer_manager_v1* m_manager = nullptr;
    zwlr_virtual_pointer_v1* m_pointer = nullptr;
    std::uint32_t m_time = 1000;
};

// A keyboard of the test's own through zwp_virtual_keyboard_manager_v1, as a user's, with a keymap
// of two keys: Escape and w.
class VirtualKeyboard {
public:
    explicit VirtualKeyboard(const std::string& socket) : m_display(wl_display_connect(socket.c_str())) {
        if (!m_display) return;
        wl_registry* registry = wl_display_get_registry(m_display);
        static const wl_registry_listener listener{
            .global =
                [](void* data, wl_registry* r, std::uint32_t name, const char* interface, std::uint32_t) {
                    auto* self = static_cast<VirtualKeyboard*>(data);
                    if (std::string(interface) == zwp_virtual_keyboard_manager_v1_interface.name)
                        self->m_manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
                            wl_registry_bind(r, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
                    if (std::string(interface) == wl_seat_interface.name && !self->m_seat)
                        self->m_seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
                },
            .global_remove = [](void*, wl_registry*, std::uint32_t) {},
        };
        wl_registry_add_listener(registry, &listener, this);
        wl_display_roundtrip(m_display);
        wl_registry_destroy(registry);
        if (!m_manager || !m_seat) return;
        m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(m_manager, m_seat);
        const std::string keymap =
            "xkb_keymap {\n"
            "xkb_keycodes \"t\" { minimum = 8; maximum = 255; <ESC> = 9; <AD02> = 25; };\n"
            "xkb_types \"t\" { include \"complete\" };\n"
            "xkb_compat \"t\" { include \"complete\" };\n"
            "xkb_symbols \"t\" { key <ESC> { [ Escape ] }; key <AD02> { [ w ] }; };\n"
            "};\n";
        const int fd = ::memfd_create("keymap", MFD_CLOEXEC);
        if (fd < 0 || ::write(fd, keymap.c_str(), keymap.size() + 1) != static_cast<ssize_t>(keymap.size() + 1)) return;
        zwp_virtual_keyboard_v1_keymap(m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<std::uint32_t>(keymap.size() + 1));
        ::close(fd);
        m_ok = wl_display_roundtrip(m_display) >= 0;
    }
    ~VirtualKeyboard() {
        if (m_keyboard) zwp_virtual_keyboard_v1_destroy(m_keyboard);
        if (m_manager) zwp_virtual_keyboard_manager_v1_destroy(m_manager);
        if (m_seat) wl_seat_destroy(m_seat);
        if (m_display) wl_display_disconnect(m_display);
    }
    VirtualKeyboard(const VirtualKeyboard&) = delete;
    VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

    bool ok() const { return m_ok; }
    // An evdev code: KEY_ESC or KEY_W.
    void key(std::uint32_t code) {
        for (auto state : {WL_KEYBOARD_KEY_STATE_PRESSED, WL_KEYBOARD_KEY_STATE_RELEASED}) {
            zwp_virtual_keyboard_v1_key(m_keyboard, m_time += 20, code, state);
            wl_display_roundtrip(m_display);
        }
    }

private:
    wl_display* m_display;
    wl_seat* m_seat = nullptr;
    zwp_virtual_keyboard_manager_v1* m_manager = nullptr;
    zwp_virtual_keyboard_v1* m_keyboard = nullptr;
    bool m_ok = false;
    std::uint32_t m_time = 1000;
};

bool has_brimvale_toplevel(const SwaySession& sway) {
    const auto tree = sway.swaymsg({"-t", "get_tree"});
    return !tree || tree->find("\"Brimvale\"") != std::string::npos || tree->find("brimvale\"") != std::string::npos;
}

TEST(WaylandIsland, OnSwayItIsAnOverlayLayerSurfaceThatLetsOtherClicksThrough) {
    // No borders: the tiled window beneath has its client area on the whole screen.
    SwaySession sway({.xwayland = true, .width = kWidth, .height = kHeight, .extra_config = {"default_border none"}});
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
    const auto folders = folders_for_session_user(sway.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    const fs::path& dir = folders->dir;

    // A window beneath that fills the screen (sway tiles it) and holds the focus.
    auto beneath = sway.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--color", "2E8B57",
                               "--title", "beneath"},
                              {"GDK_BACKEND=wayland"});
    // It prints its focus before or after its first frame.
    ASSERT_TRUE(wait_for_line(*beneath, "ready", 30s)) << "the test window never drew";

    auto program = sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), folders->env);
    ASSERT_TRUE(program->started());
    Log log(*program);

    const fs::path shot_file = dir / "shot.ppm";
    std::optional<Shot> shot;
    // The pill at the top, and beside it and under the panel's place nothing of the island: the
    // window beneath shows there (once sway has drawn it, which may come after its first frame).
    ASSERT_TRUE(eventually([&] {
        shot = screenshot(sway, shot_file);
        return shot && shot->at(kPillX, 4) != kBeneath && shot->at(kPillX - 400, 300) == kBeneath &&
               shot->at(100, 900) == kBeneath;
    })) << "the pill never showed at the top of a screen that shows the window beneath elsewhere";
    EXPECT_TRUE(eventually([&] { return log.has("the island runs on Wayland as a layer-shell overlay"); }, 20s));

    // Not a toplevel sway manages, and the focus stayed where it was.
    EXPECT_FALSE(has_brimvale_toplevel(sway));
    EXPECT_FALSE(wait_for_line(*beneath, "focus out", 1s));

    VirtualPointer pointer(sway.wayland_display());
    ASSERT_TRUE(pointer.ok()) << "no virtual pointer";

    // Outside the hit area the click reaches the window beneath, at that point.
    pointer.click(300, 600);
    auto click = wait_for_line(*beneath, "click", 10s);
    ASSERT_TRUE(click) << "a click beside the island never reached the window beneath";
    // Just beside the pill's row as well.
    pointer.click(kPillX - 300, kPillY);
    click = wait_for_line(*beneath, "click", 10s);
    ASSERT_TRUE(click) << "a click beside the pill never reached the window beneath";

    // The pill opens the panel, which covers what the pill did not; the click is the island's.
    ASSERT_TRUE(eventually([&] {
        pointer.click(kPillX, kPillY);
        std::this_thread::sleep_for(1s);
        shot = screenshot(sway, shot_file);
        return shot && shot->at(kPillX - 380, 300) != kBeneath;
    }, 30s)) << "the panel never opened";
    EXPECT_TRUE(alive(program->pid())) << "the program ended";
    EXPECT_FALSE(has_brimvale_toplevel(sway));
}

// The X11 window of that name on the display, and its frame's top-left.
struct XWindowFound {
    Window window = 0;
    int x = 0, y = 0;
};

std::optional<XWindowFound> find_x_window(Display* d, const std::string& title) {
    Window root = DefaultRootWindow(d), r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    std::optional<XWindowFound> found;
    std::function<void(Window)> visit = [&](Window w) {
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name) {
            XWindowAttributes a;
            if (title == name && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && a.width > 100) {
                XWindowFound f{w, 0, 0};
                Window child;
                XTranslateCoordinates(d, w, root, 0, 0, &f.x, &f.y, &child);
                found = f;
            }
            XFree(name);
        }
        Window r2, p2, *inner = nullptr;
        unsigned m = 0;
        if (!found && XQueryTree(d, w, &r2, &p2, &inner, &m)) {
            for (unsigned i = 0; i < m && !found; ++i) visit(inner[i]);
            if (inner) XFree(inner);
        }
    };
    if (XQueryTree(d, root, &r, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) visit(children[i]);
        if (children) XFree(children);
    }
    return found;
}

std::vector<std::string> atoms_of(Display* d, Window w, const char* property) {
    std::vector<std::string> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(d, atoms[i]);
            if (name) out.emplace_back(name), XFree(name);
        }
        XFree(data);
    }
    return out;
}

TEST(WaylandIsland, OnMutterItRunsThroughXWaylandAtTheTopAboveAndUnfocused) {
    MutterSession mutter(kWidth, kHeight);
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    const fs::path dir = fs::path(mutter.runtime_dir()).parent_path() / "brimvale";
    fs::create_directories(dir);

    auto beneath = mutter.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                                 "800x600", "--title", "beneath"},
                                {"GDK_BACKEND=wayland"});
    // It prints its focus before or after its first frame.
    ASSERT_TRUE(wait_for_line(*beneath, "ready", 30s)) << "the test window never drew";

    auto program = mutter.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    ASSERT_TRUE(program->started());
    Log log(*program);

    auto scope = mutter.enter();
    Display* x = XOpenDisplay(nullptr);
    ASSERT_TRUE(x) << "cannot open XWayland's display";
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::optional<XWindowFound> island;
    ASSERT_TRUE(eventually([&] { return (island = find_x_window(x, "Brimvale")).has_value(); }))
        << "the island never showed on XWayland";
    EXPECT_TRUE(log.has("the island runs on X11 through XWayland"));
    // At the top, centred, where placement put it.
    EXPECT_TRUE(eventually([&] {
        island = find_x_window(x, "Brimvale");
        return island && island->x == (kWidth - 960) / 2 && island->y == 0;
    }, 20s)) << "the island is at " << (island ? island->x : -1) << "," << (island ? island->y : -1);
    const auto state = atoms_of(x, island->window, "_NET_WM_STATE");
    EXPECT_TRUE(contains(state, "_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(contains(state, "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(contains(state, "_NET_WM_STATE_SKIP_PAGER"));
    // The focus stayed on the window that had it.
    EXPECT_FALSE(wait_for_line(*beneath, "focus out", 2s));

    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(alive(program->pid())) << "the program ended";
    XCloseDisplay(x);
}

// The page's panel and tab bar on a screen kWidth wide with the island at its top centre.
constexpr int kTodayLeft = kPillX - 820 / 2, kTodayRight = kPillX + 820 / 2;

// The middle of each tab label in the open panel's tab bar, left to right (screen pixels).
std::vector<int> tab_centres(const Shot& shot, int panel_left, int panel_right) {
    std::vector<int> centres;
    int start = -1, last = -1;
    for (int sx = panel_left + 50; sx < panel_right - 50; ++sx) {
        bool text = false;
        for (int sy = 10; sy < 30 && !text; ++sy) {
            const std::uint32_t p = shot.at(sx, sy);
            text = (p >> 16 & 0xFF) > 0x60 && (p >> 8 & 0xFF) > 0x60 && (p & 0xFF) > 0x60;
        }
        if (!text) continue;
        if (start < 0 || sx - last > 8) {
            if (start >= 0) centres.push_back((start + last) / 2);
            start = sx;
        }
        last = sx;
    }
    if (start >= 0) centres.push_back((start + last) / 2);
    return centres;
}

// Pixels of the island's 960 × 760 area that are not the window beneath, outside a box well around
// the resting pill (210 × 15 at the top centre): what a frame before left on the screen.
int left_behind(const Shot& shot) {
    int count = 0;
    for (int y = 0; y < 760; ++y)
        for (int x = kPillX - 480; x < kPillX + 480; ++x) {
            const bool near_pill = std::abs(x - kPillX) < 105 + 40 && y < 15 + 40;
            if (!near_pill && shot.at(x, y) != kBeneath) ++count;
        }
    return count;
}

// A layer surface shows nothing of earlier frames where the page turned clear: the panel shrinks
// from Settings to Power and closes, and nothing of them stays. (Painted in software, the web view
// lays each frame over the one before, and the closed panel's box stayed on the screen.)
TEST(WaylandIsland, OnSwayAClosedPanelLeavesNothingOfItselfOnTheScreen) {
    SwaySession sway({.xwayland = false, .width = kWidth, .height = kHeight, .extra_config = {"default_border none"}});
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
    const auto folders = folders_for_session_user(sway.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    const fs::path& dir = folders->dir;
    auto beneath = sway.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--color", "2E8B57"},
                              {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(wait_for_line(*beneath, "ready", 30s)) << "the test window never drew";
    auto program = sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), folders->env);
    ASSERT_TRUE(program->started());
    Log log(*program);
    VirtualPointer pointer(sway.wayland_display());
    ASSERT_TRUE(pointer.ok()) << "no virtual pointer";

    const fs::path shot_file = dir / "shot.ppm";
    std::optional<Shot> shot;
    ASSERT_TRUE(eventually([&] {
        shot = screenshot(sway, shot_file);
        return shot && shot->at(kPillX, 4) != kBeneath && shot->at(100, 900) == kBeneath;
    }, 30s)) << "the pill never showed";
    // Open, then a larger tab and a smaller one, so that outlines of several sizes were drawn. The
    // panel moves to each new size over a few frames: a press is aimed from tab places that two
    // screenshots in a row agree on, and made again until the panel it means shows.
    auto tabs_at_rest = [&](int panel_left, int panel_right) {
        std::vector<int> last;
        for (int i = 0; i < 50; ++i) {
            shot = screenshot(sway, shot_file);
            if (!shot) continue;
            auto now = tab_centres(*shot, panel_left, panel_right);
            if (now.size() == 10 && now == last) return now;
            last = std::move(now);
        }
        return std::vector<int>{};
    };
    std::vector<int> tabs;
    ASSERT_TRUE(eventually([&] {
        pointer.click(kPillX, kPillY);
        return eventually([&] { return !(tabs = tabs_at_rest(kTodayLeft, kTodayRight)).empty(); }, 5s);
    }, 30s)) << "the panel never opened on Today";
    ASSERT_TRUE(eventually([&] {
        pointer.click(tabs[9], 20);  // Settings: 780 × 480
        return eventually([&] {
            shot = screenshot(sway, shot_file);
            return shot && shot->at(kPillX, 470) != kBeneath && !(tabs = tabs_at_rest(kPillX - 390, kPillX + 390)).empty();
        }, 3s);
    }, 15s)) << "the Settings panel never showed";
    ASSERT_TRUE(eventually([&] {
        pointer.click(tabs[7], 20);  // Power: 680 × 190
        return eventually([&] {
            shot = screenshot(sway, shot_file);
            return shot && shot->at(kPillX, 470) == kBeneath && shot->at(kPillX, 150) != kBeneath;
        }, 3s);
    }, 15s)) << "the Power panel never showed";

    // Closed by its collapse button (a 28 px circle 16 px from the panel's right, 6 px from its
    // top); then the pointer goes away, so the pill rests. Once the panel has closed, the same
    // point lies outside the pill and reaches the window beneath. Its labels go first, then its
    // box shrinks to the pill: the screen is judged once two screenshots in a row agree.
    ASSERT_TRUE(eventually([&] {
        pointer.click(kPillX + 680 / 2 - 16 - 14, 6 + 14);
        pointer.move(200, 900);
        return eventually([&] {
            shot = screenshot(sway, shot_file);
            // No tab label left on either side of the pill.
            return shot && tab_centres(*shot, kPillX - 390, kPillX - 100).empty() &&
                   tab_centres(*shot, kPillX + 100, kPillX + 390).empty();
        }, 3s);
    }, 15s)) << "the panel never closed";
    std::optional<Shot> previous;
    ASSERT_TRUE(eventually([&] {
        previous = std::move(shot);
        shot = screenshot(sway, shot_file);
        return shot && previous && shot->rgb == previous->rgb;
    }, 10s)) << "the screen never came to rest";
    std::this_thread::sleep_for(300ms);
    shot = screenshot(sway, shot_file);
    ASSERT_TRUE(shot);
    EXPECT_LE(left_behind(*shot), 20) << "paint of the open panel stays on the screen";
    EXPECT_TRUE(alive(program->pid())) << "the program ended; its log:\n" << log.all();
}

TEST(WaylandIsland, OnSwayItMovesToTheOutputThatRemainsWhenItsOwnGoesAway) {
    SwaySession outer({.xwayland = false, .width = 3000, .height = 1000, .extra_config = {"default_border none"}});
    if (!outer.ok()) GTEST_SKIP() << outer.why();
    if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
    // Two outputs, WL-1 left of WL-2, each a window of the outer sway tiled beside the other.
    SwaySession sway({.xwayland = false, .extra_config = {"default_border none"}, .nested_in = outer.wayland_display(),
                      .outputs = 2});
    ASSERT_TRUE(sway.ok()) << sway.why();
    const auto folders = folders_for_session_user(sway.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    const fs::path& dir = folders->dir;
    auto program = sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), folders->env);
    ASSERT_TRUE(program->started());
    Log log(*program);

    // The pill: a dark run about its width along the output's top row, sway's grey below it. (The
    // remaining output's window grows when the other closes, so the pill need not be at its middle.)
    const auto pill_at_top = [](const Shot& shot) {
        const auto dark = [](std::uint32_t p) { return (p >> 16 & 0xFF) < 0x20 && (p >> 8 & 0xFF) < 0x20 && (p & 0xFF) < 0x20; };
        int run = 0, longest = 0;
        for (int x = 0; x < shot.width; ++x) {
            // Above the pill's eyes.
            run = dark(shot.at(x, 1)) && !dark(shot.at(x, 300)) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest >= 150 && longest <= 400;
    };
    const fs::path shot_file = dir / "shot.ppm";
    std::optional<Shot> shot;
    ASSERT_TRUE(eventually([&] { return (shot = screenshot(sway, shot_file, "WL-1")) && pill_at_top(*shot); }, 30s))
        << "the pill never showed at the top of the first output";

    ASSERT_TRUE(outer.swaymsg({"[title=\"wlroots - WL-1\"]", "kill"})) << "the first output's window was not closed";
    EXPECT_TRUE(eventually([&] { return (shot = screenshot(sway, shot_file, "WL-2")) && pill_at_top(*shot); }, 15s))
        << "the pill never showed at the top of the output that remains";
    // It goes on: nothing ends it in the seconds after.
    EXPECT_FALSE(program->wait(6s)) << "the program ended";
    shot = screenshot(sway, shot_file, "WL-2");
    EXPECT_TRUE(shot && pill_at_top(*shot)) << "the pill left the output that remains";
}

// The middle of the longest dark run along a screenshot's top row (the pill above its eyes), sway's
// grey below it; nothing where there is none.
std::optional<int> pill_middle(const Shot& shot) {
    const auto dark = [](std::uint32_t p) { return (p >> 16 & 0xFF) < 0x20 && (p >> 8 & 0xFF) < 0x20 && (p & 0xFF) < 0x20; };
    int run = 0, longest = 0, end = 0;
    for (int x = 0; x < shot.width; ++x) {
        run = dark(shot.at(x, 1)) && !dark(shot.at(x, shot.height - 40)) ? run + 1 : 0;
        if (run > longest) longest = run, end = x;
    }
    if (longest < 100) return std::nullopt;
    return end - longest / 2;
}

// The output's mode, then its scale, changed under the island: each time the pill is at the top in
// the middle of the output as it is now, not where the first placement put it.
// The layer surface, and the XWayland island (GDK_BACKEND=x11) alike.
TEST(WaylandIsland, OnSwayItFollowsItsOutputsNewSizeAndScale) {
    for (const bool xwayland : {false, true}) {
        SCOPED_TRACE(xwayland ? "XWayland" : "layer shell");
        SwaySession sway({.xwayland = xwayland, .width = kWidth, .height = kHeight});
        if (!sway.ok()) GTEST_SKIP() << sway.why();
        if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
        const auto folders = folders_for_session_user(sway.user_dir());
        ASSERT_TRUE(folders) << "no folders for the session's user";
        auto env = folders->env;
        if (xwayland) env.emplace_back("GDK_BACKEND=x11");
        auto program = sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
        ASSERT_TRUE(program->started());
        Log log(*program);

        const fs::path shot_file = folders->dir / "shot.ppm";
        std::optional<Shot> shot;
        const auto centred_on = [&](int width) {
            return eventually([&] {
                shot = screenshot(sway, shot_file);
                if (!shot || shot->width != width) return false;
                const auto middle = pill_middle(*shot);
                return middle && std::abs(*middle - width / 2) <= 24;
            }, 30s);
        };
        ASSERT_TRUE(centred_on(kWidth)) << "the pill never showed at the top in the middle";
        ASSERT_TRUE(sway.swaymsg({"output", "HEADLESS-1", "resolution", "1280x720"}));
        EXPECT_TRUE(centred_on(1280)) << "the pill did not follow the output's new size: "
                                      << (shot ? pill_middle(*shot).value_or(-1) : -2);
        ASSERT_TRUE(sway.swaymsg({"output", "HEADLESS-1", "scale", "2"}));
        // Sway's screenshot of a scale-2 output is in its pixels: still 1280 wide.
        EXPECT_TRUE(centred_on(1280)) << "the pill did not follow the output's new scale: "
                                      << (shot ? pill_middle(*shot).value_or(-1) : -2);
        EXPECT_TRUE(alive(program->pid())) << log.all();
    }
}

// A DISPLAY whose socket takes connections and never answers (a compositor that starts XWayland on
// demand and has not) holds up no part of the start on a data-control session: the island shows,
// and the log says the X11 clipboard is unavailable.
TEST(WaylandIsland, OnSwayADisplayThatNeverAnswersHoldsUpNeitherTheIslandNorTheClipboard) {
    SwaySession sway({.xwayland = false, .width = kWidth, .height = kHeight});
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
    // An abstract socket nobody accepts on, which X clients try first.
    struct Socket {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ~Socket() { ::close(fd); }
    } silent;
    std::string number;
    for (int n = 20000 + ::getpid() % 9000; number.empty() && n < 30000; n += 97) {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        if (::access(path.c_str(), F_OK) != 0 && ::bind(silent.fd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
            number = std::to_string(n);
    }
    ASSERT_FALSE(number.empty()) << "no free display number";
    ASSERT_EQ(::listen(silent.fd, 16), 0);
    const auto folders = folders_for_session_user(sway.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    auto env = folders->env;
    env.push_back("DISPLAY=:" + number);
    auto program = sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
    ASSERT_TRUE(program->started());
    Log log(*program);
    const fs::path shot_file = folders->dir / "shot.ppm";
    EXPECT_TRUE(eventually([&] {
        const auto shot = screenshot(sway, shot_file);
        const auto middle = shot ? pill_middle(*shot) : std::nullopt;
        return middle && std::abs(*middle - kWidth / 2) <= 24;
    }, 30s)) << "the pill never showed";
    EXPECT_TRUE(log.waits_for("the X11 clipboard is unavailable", 20s)) << log.all();
    EXPECT_TRUE(alive(program->pid())) << log.all();
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0) << log.all();
}

// While GNOME's screen saver (mocked on the session's own bus) is active the layer surface is
// unmapped; once it is not, the pill is back where it was and the window beneath keeps the focus.
TEST(WaylandIsland, OnSwayTheIslandIsGoneWhileTheScreenSaverIsActive) {
    SwaySession sway({.xwayland = false, .width = kWidth, .height = kHeight, .extra_config = {"default_border none"},
                      .session_bus = true});
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
    const auto folders = folders_for_session_user(sway.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    const fs::path& dir = folders->dir;
    auto saver = sway.spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "gnome_screensaver"});
    const auto set_saver = [&](bool active) {
        auto call = sway.spawn({"/usr/bin/gdbus", "call", "--session", "--dest", "org.gnome.ScreenSaver", "--object-path",
                                "/org/gnome/ScreenSaver", "--method", "org.gnome.ScreenSaver.SetActive",
                                active ? "true" : "false"});
        return call->started() && call->wait(20s) == 0;
    };
    ASSERT_TRUE(eventually([&] { return set_saver(false); }, 30s)) << "the screen saver mock never answered";
    auto beneath = sway.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--color", "2E8B57"},
                              {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(wait_for_line(*beneath, "ready", 30s)) << "the test window never drew";
    auto program = sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), folders->env);
    ASSERT_TRUE(program->started());
    Log log(*program);

    // Where the pill's dark top row starts and ends.
    const auto pill_row = [](const Shot& shot) {
        int first = -1, last = -1;
        for (int x = 0; x < shot.width; ++x)
            if (shot.at(x, 1) != kBeneath) {
                if (first < 0) first = x;
                last = x;
            }
        return std::pair(first, last);
    };
    const fs::path shot_file = dir / "shot.ppm";
    std::optional<Shot> shot;
    ASSERT_TRUE(eventually([&] {
        shot = screenshot(sway, shot_file);
        return shot && shot->at(kPillX, 4) != kBeneath && shot->at(100, 900) == kBeneath;
    }, 30s)) << "the pill never showed";
    // Once it has come to rest: two screenshots in a row agree.
    std::pair<int, int> before{-1, -1};
    ASSERT_TRUE(eventually([&] {
        const auto was = before;
        shot = screenshot(sway, shot_file);
        if (shot) before = pill_row(*shot);
        return shot && before.first >= 0 && before == was;
    }, 30s));

    ASSERT_TRUE(set_saver(true));
    EXPECT_TRUE(eventually([&] { return (shot = screenshot(sway, shot_file)) && pill_row(*shot).first < 0; }, 20s))
        << "the island stayed on the screen";
    ASSERT_TRUE(set_saver(false));
    EXPECT_TRUE(eventually([&] { return (shot = screenshot(sway, shot_file)) && pill_row(*shot) == before; }, 20s))
        << "the pill did not come back where it was";
    EXPECT_FALSE(wait_for_line(*beneath, "focus out", 1s));
}

// A pointer and keyboard of the test's own through KWin's fake input, by a helper run as the
// compositor's user.
class FakeInput {
public:
    explicit FakeInput(const KWinSession& kwin)
        : m_helper(kwin.spawn({BRIMVALE_KWIN_FAKE_INPUT_PATH}, {"ASAN_OPTIONS=detect_leaks=0"})), m_ok(wait_for_line(*m_helper, "ready", 10s)) {}

    bool ok() const { return m_ok; }
    bool click(int x, int y) { return run("click " + std::to_string(x) + " " + std::to_string(y)); }
    bool key(std::uint32_t code) { return run("key " + std::to_string(code)); }

private:
    bool run(const std::string& command) {
        return m_helper->write_line(command) && wait_for_line(*m_helper, "ok", 10s).has_value();
    }

    std::unique_ptr<ChildProcess> m_helper;
    bool m_ok;
};

// Pixels of the band that differ between two screenshots.
int differing(const Shot& a, const Shot& b, int left, int top, int right, int bottom) {
    int count = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (a.at(x, y) != b.at(x, y)) ++count;
    return count;
}

// KWin's XWayland display: the Xwayland whose parent is this session's KWin (a copy of the binary
// beside its runtime folder).
std::optional<std::string> kwin_x_display(const KWinSession& kwin) {
    const auto arguments = [](const fs::path& proc) {
        std::ifstream in(proc / "cmdline");
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        std::string arg;
        for (char c : cmdline) {
            if (c) arg += c;
            else args.push_back(std::exchange(arg, {}));
        }
        return args;
    };
    const fs::path root = fs::path(kwin.runtime_dir()).parent_path();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto args = arguments(entry.path());
        if (args.size() < 2 || fs::path(args[0]).filename() != "Xwayland" || !args[1].starts_with(":")) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        int parent = 0;
        rest >> state >> parent;
        const auto parent_args = arguments(fs::path("/proc") / std::to_string(parent));
        if (!parent_args.empty() && fs::path(parent_args[0]).parent_path() == root) return args[1];
    }
    return std::nullopt;
}

// A session as the test's hands and eyes meet it: a click and a key (an evdev code) of its seat,
// and a screenshot of the whole screen.
struct Desk {
    std::function<void(int, int)> click;
    std::function<void(std::uint32_t)> key;
    std::function<std::optional<Shot>()> shot;
};

Desk sway_desk(const SwaySession& sway, VirtualPointer& pointer, VirtualKeyboard& keyboard, const fs::path& file) {
    return {[&pointer](int x, int y) { pointer.click(x, y); }, [&keyboard](std::uint32_t code) { keyboard.key(code); },
            [&sway, file] { return screenshot(sway, file); }};
}

Desk kwin_desk(const KWinSession& kwin, FakeInput& input, const fs::path& file) {
    return {[&input](int x, int y) { input.click(x, y); }, [&input](std::uint32_t code) { input.key(code); },
            [&kwin, file] { return screenshot(kwin, file); }};
}

// Clicks the pill until the panel shows on Today: the middles of its ten tab labels, or none.
std::vector<int> open_on_today(const Desk& desk) {
    std::vector<int> tabs;
    const bool open = eventually([&] {
        desk.click(kPillX, kPillY);
        return eventually([&] {
            const auto shot = desk.shot();
            return shot && (tabs = tab_centres(*shot, kTodayLeft, kTodayRight)).size() == 10;
        }, 5s);
    }, 30s);
    return open ? tabs : std::vector<int>{};
}

// The open panel's Clipboard tab, whose search takes the focus as it shows: its click hands the
// island the keyboard, typing shows in the search field, and Escape closes the panel and gives the
// keyboard back to the window beneath.
void expect_search_takes_typing_and_escape_closes(const Desk& desk, ChildProcess& beneath, const std::vector<int>& tabs) {
    ASSERT_EQ(tabs.size(), 10u) << "the panel never opened on Today";
    desk.click(tabs[3], 20);
    std::optional<Shot> shot;
    ASSERT_TRUE(eventually([&] {
        shot = desk.shot();
        return shot && shot->at(kPillX - 420, 200) != kBeneath;
    }, 10s)) << "the Clipboard panel never showed";
    EXPECT_TRUE(wait_for_line(beneath, "focus out", 10s)) << "the island never took the keyboard";
    // The head of the panel, with its search field, once it has stopped moving (a caret blinks).
    const auto head_changes = [](const Shot& a, const Shot& b) { return differing(a, b, kPillX - 430, 30, kPillX + 430, 110); };
    std::optional<Shot> before = desk.shot();
    ASSERT_TRUE(eventually([&] {
        auto next = desk.shot();
        const bool settled = before && next && head_changes(*before, *next) < 30;
        before = next;
        return settled;
    }, 10s)) << "the panel never settled";
    for (int i = 0; i < 8; ++i) desk.key(KEY_W);
    EXPECT_TRUE(eventually([&] {
        shot = desk.shot();
        return shot && head_changes(*before, *shot) > 150;
    }, 10s)) << "the typing never showed in the search field";

    desk.key(KEY_ESC);
    EXPECT_TRUE(eventually([&] {
        shot = desk.shot();
        return shot && shot->at(kPillX - 420, 200) == kBeneath && shot->at(kPillX, 4) != kBeneath;
    }, 10s)) << "Escape never closed the panel";
    EXPECT_TRUE(wait_for_line(beneath, "focus in", 10s)) << "the keyboard never came back to the window beneath";
}

// GDK_BACKEND=x11 beside sway's layer shell: the XWayland way, with the island override-redirect
// (sway would float a dock in the middle of the screen): at the top in the middle, above the window
// beneath, which keeps the keyboard; the open Clipboard panel's search takes typing once clicked,
// and Escape closes the panel and gives the keyboard back.
TEST(WaylandIsland, OnSwayWithGdkBackendX11TheXWaylandIslandIsAtTheTopAndTakesTyping) {
    SwaySession sway({.xwayland = true, .width = kWidth, .height = kHeight, .extra_config = {"default_border none"}});
    if (!sway.ok()) GTEST_SKIP() << sway.why();
    if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
    const auto folders = folders_for_session_user(sway.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    auto beneath = sway.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--color", "2E8B57",
                               "--title", "beneath"},
                              {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(wait_for_line(*beneath, "ready", 30s)) << "the test window never drew";
    auto env = folders->env;
    env.emplace_back("GDK_BACKEND=x11");
    auto program = sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
    ASSERT_TRUE(program->started());
    Log log(*program);
    EXPECT_TRUE(log.waits_for("the island runs on X11 through XWayland, as GDK_BACKEND=x11 asks")) << log.all();

    VirtualPointer pointer(sway.wayland_display());
    VirtualKeyboard keyboard(sway.wayland_display());
    ASSERT_TRUE(pointer.ok() && keyboard.ok()) << "no virtual pointer or keyboard";
    const Desk desk = sway_desk(sway, pointer, keyboard, folders->dir / "shot.ppm");
    std::optional<Shot> shot;
    ASSERT_TRUE(eventually([&] {
        shot = desk.shot();
        const auto middle = shot ? pill_middle(*shot) : std::nullopt;
        return middle && std::abs(*middle - kPillX) <= 24 && shot->at(100, 900) == kBeneath;
    }, 30s)) << "the pill never showed at the top in the middle\n" << log.all();
    EXPECT_FALSE(has_brimvale_toplevel(sway)) << "sway manages the island";
    EXPECT_FALSE(wait_for_line(*beneath, "focus out", 1s)) << "the island took the keyboard as it showed";

    ASSERT_NO_FATAL_FAILURE(expect_search_takes_typing_and_escape_closes(desk, *beneath, open_on_today(desk)));
    EXPECT_TRUE(alive(program->pid())) << log.all();
}

// GDK_BACKEND=x11 beside KWin's layer shell: the XWayland island at the top in the middle; the
// Clipboard panel's search takes typing and Escape closes the panel. (The program starts slowly
// here: KWin answers each new client only after reading through its executable, about 6 s for a
// sanitizer build's 500 MB, and the program makes several connections.)
TEST(WaylandIsland, OnKWinWithGdkBackendX11TheXWaylandIslandIsAtTheTopAndTakesTyping) {
    KWinSession kwin(kWidth, kHeight);
    if (!kwin.ok()) GTEST_SKIP() << kwin.why();
    const auto folders = folders_for_session_user(kwin.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    auto beneath = kwin.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--color", "2E8B57",
                               "--size", "1920x1080"},
                              {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(wait_for_line(*beneath, "ready", 30s)) << "the test window never drew";
    std::optional<std::string> x11;
    ASSERT_TRUE(eventually([&] { return (x11 = kwin_x_display(kwin)).has_value(); }, 20s)) << "no XWayland";
    auto env = folders->env;
    env.push_back("DISPLAY=" + *x11);
    env.push_back("GDK_BACKEND=x11");
    env.push_back("BRIMVALE_SESSION_PROBE_MS=20000");
    auto program = kwin.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
    ASSERT_TRUE(program->started());
    Log log(*program);
    FakeInput input(kwin);
    ASSERT_TRUE(input.ok()) << "no fake input";
    EXPECT_TRUE(log.waits_for("the island runs on X11 through XWayland, as GDK_BACKEND=x11 asks", 60s)) << log.all();

    const Desk desk = kwin_desk(kwin, input, folders->dir / "shot.ppm");
    std::optional<Shot> shot;
    ASSERT_TRUE(eventually([&] {
        shot = desk.shot();
        return shot && shot->width == kWidth && shot->at(kPillX, 4) != kBeneath && shot->at(kPillX - 300, 4) == kBeneath &&
               shot->at(100, 900) == kBeneath;
    }, 60s)) << "the pill never showed at the top in the middle\n" << log.all();
    EXPECT_FALSE(wait_for_line(*beneath, "focus out", 1s)) << "the island took the keyboard as it showed";

    ASSERT_NO_FATAL_FAILURE(expect_search_takes_typing_and_escape_closes(desk, *beneath, open_on_today(desk)));
    EXPECT_TRUE(alive(program->pid())) << log.all();
}

TEST(WaylandIsland, OnKWinTheOpenPanelsSearchTakesTypingAndEscapeGivesTheKeyboardBack) {
    KWinSession kwin(kWidth, kHeight);
    if (!kwin.ok()) GTEST_SKIP() << kwin.why();
    const auto folders = folders_for_session_user(kwin.user_dir());
    ASSERT_TRUE(folders) << "no folders for the session's user";
    const fs::path& dir = folders->dir;
    auto beneath = kwin.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--color", "2E8B57",
                               "--size", "1920x1080"},
                              {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(wait_for_line(*beneath, "ready", 30s)) << "the test window never drew";
    // KWin reads through a new client's executable before it answers: seconds for this build's.
    auto env = folders->env;
    env.push_back("BRIMVALE_SESSION_PROBE_MS=20000");
    auto program = kwin.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
    ASSERT_TRUE(program->started());
    Log log(*program);
    FakeInput input(kwin);
    ASSERT_TRUE(input.ok()) << "no fake input";

    const fs::path shot_file = dir / "shot.ppm";
    std::optional<Shot> shot;
    ASSERT_TRUE(eventually([&] {
        shot = screenshot(kwin, shot_file);
        return shot && shot->width == kWidth && shot->at(kPillX, 4) != kBeneath && shot->at(100, 900) == kBeneath;
    }, 60s)) << "the pill never showed at the top of a screen that shows the window beneath elsewhere\n"
             << log.all();
    EXPECT_TRUE(log.has("the island runs on Wayland as a layer-shell overlay"));

    std::vector<int> tabs;
    ASSERT_TRUE(eventually([&] {
        input.click(kPillX, kPillY);
        return eventually([&] {
            shot = screenshot(kwin, shot_file);
            return shot && (tabs = tab_centres(*shot, kTodayLeft, kTodayRight)).size() == 10;
        }, 5s);
    }, 30s)) << "the panel never opened on Today";
    // KWin moves the keyboard to the island with the click that opens it. Closed with Escape before
    // any field is used, the island gives it back to the window beneath, three times over.
    for (int run = 0; run < 3; ++run) {
        ASSERT_TRUE(wait_for_line(*beneath, "focus out", 10s)) << "the opening click left the keyboard beneath";
        input.key(KEY_ESC);
        ASSERT_TRUE(wait_for_line(*beneath, "focus in", 10s)) << "the keyboard stayed on the closed island, " << run;
        // Closed on the screen too before the one click that opens it again (a second click
        // would close it).
        ASSERT_TRUE(eventually([&] {
            shot = screenshot(kwin, shot_file);
            return shot && shot->at(kPillX - 380, 300) == kBeneath;
        }, 10s)) << "the panel never closed";
        input.click(kPillX, kPillY);
        ASSERT_TRUE(eventually([&] {
            shot = screenshot(kwin, shot_file);
            return shot && (tabs = tab_centres(*shot, kTodayLeft, kTodayRight)).size() == 10;
        }, 20s)) << "the panel never opened again on Today";
    }
    // The Clipboard tab, 860 wide, whose search takes the focus as it shows.
    input.click(tabs[3], 20);
    ASSERT_TRUE(eventually([&] {
        shot = screenshot(kwin, shot_file);
        return shot && shot->at(kPillX - 420, 200) != kBeneath;
    }, 10s)) << "the Clipboard panel never showed";
    // The keyboard is the island's now: the window beneath loses it.
    ASSERT_TRUE(wait_for_line(*beneath, "focus out", 10s)) << "the island never took the keyboard";

    // The head of the panel, with its search field, once it has stopped moving (a caret blinks).
    const auto head_changes = [](const Shot& a, const Shot& b) { return differing(a, b, kPillX - 430, 30, kPillX + 430, 110); };
    std::optional<Shot> before = screenshot(kwin, shot_file);
    ASSERT_TRUE(eventually([&] {
        auto next = screenshot(kwin, shot_file);
        const bool settled = before && next && head_changes(*before, *next) < 30;
        before = next;
        return settled;
    }, 10s)) << "the panel never settled";
    for (int i = 0; i < 8; ++i) input.key(KEY_W);
    // Eight wide letters in the search field, the list below filtered by them.
    EXPECT_TRUE(eventually([&] {
        shot = screenshot(kwin, shot_file);
        return shot && head_changes(*before, *shot) > 150;
    }, 10s)) << "the typing never showed in the search field";

    // Escape closes the panel: the keyboard goes back to the window beneath, and nothing of the
    // panel stays on the screen.
    input.key(KEY_ESC);
    EXPECT_TRUE(wait_for_line(*beneath, "focus in", 10s)) << "the keyboard never came back to the window beneath";
    std::optional<Shot> previous;
    ASSERT_TRUE(eventually([&] {
        previous = std::move(shot);
        shot = screenshot(kwin, shot_file);
        return shot && previous && shot->rgb == previous->rgb && shot->at(kPillX, 4) != kBeneath;
    }, 10s)) << "the screen never came to rest";
    EXPECT_LE(left_behind(*shot), 20) << "paint of the open panel stays on the screen";
    // The island's surface, mapped anew, still lets every click beside the pill through.
    input.click(kPillX - 400, 300);
    EXPECT_TRUE(wait_for_line(*beneath, "click", 10s)) << "a click beside the pill never reached the window beneath";

    EXPECT_TRUE(alive(program->pid())) << "the program ended";
}

// The program's processes below it that are WebKit's.
std::vector<pid_t> webkit_processes(pid_t program) {
    std::vector<pid_t> out;
    for (pid_t p : descendants(program)) {
        std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with("WebKit")) out.push_back(p);
    }
    return out;
}

// Past the page's start, whatever the user's GDK_BACKEND said: the pill drawn at the top in the
// middle, a click on it opens the panel (a round trip through the page), WebKit's processes run
// on the backend the program chose, and SIGTERM ends it with exit 0 and its store closed.
void expect_runs_and_ends_cleanly(const Desk& desk, ChildProcess& program, Log& log, const fs::path& data,
                                  const std::string& chosen) {
    ASSERT_TRUE(eventually([&] {
        const auto shot = desk.shot();
        const auto middle = shot ? pill_middle(*shot) : std::nullopt;
        return middle && std::abs(*middle - kWidth / 2) <= 24;
    }, 60s)) << "the pill never showed\n" << log.all();
    ASSERT_EQ(open_on_today(desk).size(), 10u) << "the panel never opened\n" << log.all();
    const auto webkit = webkit_processes(program.pid());
    EXPECT_FALSE(webkit.empty()) << "no WebKit process";
    for (pid_t p : webkit) EXPECT_EQ(environment_value(p, "GDK_BACKEND"), chosen) << "WebKit's process " << p;
    EXPECT_TRUE(alive(program.pid())) << log.all();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(20s), 0) << log.all();
    EXPECT_FALSE(any_wal(data)) << "the store was left open";
}

// A GDK_BACKEND that names nothing that can run here is said in the log and left out of the
// program's own toolkit and WebKit's processes: the island shows, and the program goes on.
struct UnrunnableBackend {
    const char* backend;
    bool display;  // DISPLAY names the compositor's XWayland; unset otherwise
    const char* log;
};
constexpr UnrunnableBackend kUnrunnableBackends[] = {
    {"X11", true, "GDK_BACKEND=X11 is not followed (X11: the island runs only on x11 or wayland)"},
    {"broadway", true, "GDK_BACKEND=broadway is not followed"},
    {"x11", false, "GDK_BACKEND=x11 is not followed (x11: there is no X display"},
};

TEST(WaylandIsland, OnSwayAGdkBackendThatCannotRunIsIgnoredAndTheIslandShows) {
    for (const UnrunnableBackend& c : kUnrunnableBackends) {
        SCOPED_TRACE(c.backend);
        // Without XWayland the session's clients have no DISPLAY.
        SwaySession sway({.xwayland = c.display, .width = kWidth, .height = kHeight});
        if (!sway.ok()) GTEST_SKIP() << sway.why();
        if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
        const auto folders = folders_for_session_user(sway.user_dir());
        ASSERT_TRUE(folders) << "no folders for the session's user";
        auto env = folders->env;
        env.push_back(std::string("GDK_BACKEND=") + c.backend);
        auto program = sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
        ASSERT_TRUE(program->started());
        Log log(*program);
        EXPECT_TRUE(log.waits_for(c.log)) << log.all();
        VirtualPointer pointer(sway.wayland_display());
        VirtualKeyboard keyboard(sway.wayland_display());
        ASSERT_TRUE(pointer.ok() && keyboard.ok()) << "no virtual pointer or keyboard";
        expect_runs_and_ends_cleanly(sway_desk(sway, pointer, keyboard, folders->dir / "shot.ppm"), *program, log,
                                     folders->dir / "data", "wayland");
    }
}

// The same under KWin, one session for the three starts (each start costs KWin seconds).
TEST(WaylandIsland, OnKWinAGdkBackendThatCannotRunIsIgnoredAndTheIslandShows) {
    KWinSession kwin(kWidth, kHeight);
    if (!kwin.ok()) GTEST_SKIP() << kwin.why();
    // A window beneath, so that the screen shows the pill against something not dark.
    auto beneath = kwin.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--color", "2E8B57",
                               "--size", "1920x1080"},
                              {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(wait_for_line(*beneath, "ready", 30s)) << "the test window never drew";
    std::optional<std::string> x11;
    ASSERT_TRUE(eventually([&] { return (x11 = kwin_x_display(kwin)).has_value(); }, 20s)) << "no XWayland";
    FakeInput input(kwin);
    ASSERT_TRUE(input.ok()) << "no fake input";
    int run = 0;
    for (const UnrunnableBackend& c : kUnrunnableBackends) {
        SCOPED_TRACE(c.backend);
        const auto folders = folders_for_session_user(fs::path(kwin.user_dir()) / ("run" + std::to_string(++run)));
        ASSERT_TRUE(folders) << "no folders for the session's user";
        auto env = folders->env;
        env.push_back(std::string("GDK_BACKEND=") + c.backend);
        if (c.display) env.push_back("DISPLAY=" + *x11);
        env.push_back("BRIMVALE_SESSION_PROBE_MS=20000");
        auto program = kwin.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
        ASSERT_TRUE(program->started());
        Log log(*program);
        EXPECT_TRUE(log.waits_for(c.log, 60s)) << log.all();
        expect_runs_and_ends_cleanly(kwin_desk(kwin, input, folders->dir / "shot.ppm"), *program, log,
                                     folders->dir / "data", "wayland");
    }
}

// An app started from the Apps tab, as the page starts it, gets the user's own GDK_BACKEND, one the
// program followed ("wayland,x11": the layer-shell way) as well as one it could not; WebKit's
// processes get the backend the program runs on.
TEST(WaylandIsland, OnSwayAnAppStartedFromTheAppsTabGetsTheUsersGdkBackend) {
    for (const char* users : {"wayland,x11", "X11"}) {
        SCOPED_TRACE(users);
        SwaySession sway({.xwayland = true, .width = kWidth, .height = kHeight, .extra_config = {"default_border none"}});
        if (!sway.ok()) GTEST_SKIP() << sway.why();
        if (::access("/usr/bin/grim", X_OK) != 0) GTEST_SKIP() << "grim is not installed";
        const auto folders = folders_for_session_user(sway.user_dir());
        ASSERT_TRUE(folders) << "no folders for the session's user";
        const fs::path& dir = folders->dir;
        // The user's own menu entry for a script that writes the GDK_BACKEND it got, first in the
        // list by its name.
        const fs::path script = dir / "probe.sh", got = dir / "backend";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"${GDK_BACKEND-unset}\" > '" << got.string()
                              << ".part' && mv '" << got.string() << ".part' '" << got.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        fs::create_directories(dir / "data" / "applications");
        std::ofstream(dir / "data" / "applications" / "brimvale-probe.desktop")
            << "[Desktop Entry]\nType=Application\nName=0 Probe\nExec=" << script.string() << "\n";
        auto beneath = sway.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--color", "2E8B57"},
                                  {"GDK_BACKEND=wayland"});
        ASSERT_TRUE(wait_for_line(*beneath, "ready", 30s)) << "the test window never drew";
        auto env = folders->env;
        env.push_back(std::string("GDK_BACKEND=") + users);
        auto program = sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
        ASSERT_TRUE(program->started());
        Log log(*program);
        EXPECT_TRUE(log.waits_for("the island runs on Wayland as a layer-shell overlay")) << log.all();

        VirtualPointer pointer(sway.wayland_display());
        VirtualKeyboard keyboard(sway.wayland_display());
        ASSERT_TRUE(pointer.ok() && keyboard.ok()) << "no virtual pointer or keyboard";
        const Desk desk = sway_desk(sway, pointer, keyboard, dir / "shot.ppm");
        ASSERT_TRUE(eventually([&] {
            const auto shot = desk.shot();
            return shot && shot->at(kPillX, 4) != kBeneath && shot->at(100, 900) == kBeneath;
        }, 30s)) << "the pill never showed\n" << log.all();
        const auto tabs = open_on_today(desk);
        ASSERT_EQ(tabs.size(), 10u) << "the panel never opened on Today";
        // The Apps panel (680 wide, narrower than Today's 820), once it has come to rest.
        desk.click(tabs[4], 20);
        std::optional<Shot> before, shot;
        ASSERT_TRUE(eventually([&] {
            shot = desk.shot();
            const bool apps = shot && shot->at(kPillX - 380, 200) == kBeneath && shot->at(kPillX - 300, 200) != kBeneath;
            const bool settled = apps && before && differing(*before, *shot, kPillX - 340, 0, kPillX + 340, 400) < 30;
            before = std::move(shot);
            return settled;
        }, 20s)) << "the Apps panel never showed";
        // The first app of the list, in its 36 px letter tile of the colour its name gives
        // (#ff375f, its corners rounded): its middle, where two screenshots in a row agree on it.
        const auto tile_colour = [&](int left, int top) {
            int n = 0;
            for (int y = top; y < top + 36; ++y)
                for (int x = left; x < left + 36; ++x) n += shot->at(x, y) == 0xFF375F;
            return n;
        };
        std::optional<std::pair<int, int>> tile, last;
        ASSERT_TRUE(eventually([&] {
            last = std::exchange(tile, std::nullopt);
            shot = desk.shot();
            for (int y = 40; shot && y < 420 && !tile; ++y)
                for (int x = kPillX - 330; x < kPillX + 300 && !tile; ++x)
                    if (shot->at(x, y) == 0xFF375F && tile_colour(x - 10, y) > 800) tile = std::pair(x + 8, y + 18);
            return tile && tile == last;
        }, 20s)) << "the Apps tab never listed the app\n" << log.all();
        desk.click(tile->first, tile->second);
        EXPECT_TRUE(eventually([&] { return fs::exists(got); }, 20s)) << "the app never started\n" << log.all();
        std::ifstream in(got);
        const std::string backend((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(backend, users);
        const auto webkit = webkit_processes(program->pid());
        EXPECT_FALSE(webkit.empty()) << "no WebKit process";
        for (pid_t p : webkit) EXPECT_EQ(environment_value(p, "GDK_BACKEND"), "wayland") << "WebKit's process " << p;
        EXPECT_TRUE(alive(program->pid())) << log.all();
        program->signal(SIGTERM);
        EXPECT_EQ(program->wait(20s), 0) << log.all();
    }
}

}  // namespace
