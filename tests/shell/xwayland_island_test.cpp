// The desktop host in Wayland sessions of the test's own, where its X11 side matters: the user's
// GDK_BACKEND followed where it can run (sway) and overridden with the reason where it cannot
// (mutter); XWayland ending under it (sway), which the layer-shell island outlives and the
// XWayland island ends on cleanly; the XWayland island never taking the focus (mutter, weston
// headless and nested in an Xvfb, where it has a seat); and SIGTERM ending every process of the host
// at once (sway, mutter).
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/private_display.h"
#include "support/process.h"
#include "support/program_run.h"
#include "support/wayland_session.h"
#include "support/x_events.h"
#include "support/weston_session.h"
#include "wayland_desk.h"

// Last: Xlib defines short macro names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using brimvale::testing::alive;
using brimvale::testing::any_wal;
using brimvale::testing::ChildProcess;
using brimvale::testing::contains;
using brimvale::testing::descendants;
using brimvale::testing::eventually;
using brimvale::testing::folders_for_session_user;
using brimvale::testing::Log;
using brimvale::testing::MutterSession;
using brimvale::testing::private_folders;
using brimvale::testing::SwaySession;
using brimvale::testing::wait_for_line;
using brimvale::testing::WestonSession;
using brimvale::testing::with_log_on_stdout;
namespace desk = brimvale::wayland_desk;
namespace fs = std::filesystem;

constexpr int kWidth = 1920, kHeight = 1080;
// Nested weston's window fills the top of its Xvfb; the strip below is outside it.
constexpr int kOuterStrip = WestonSession::kOuterStrip;
// The log's line where the page is told that its keys come only while an X11 window has the focus.
constexpr const char* kTypingNote = "typing reaches the open panel only while an X11 window has the focus";

// The Xwayland serving `display` (":N").
std::optional<pid_t> xwayland_pid(const std::string& display) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline");
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        std::string arg;
        for (char c : cmdline) {
            if (c) arg += c;
            else args.push_back(std::exchange(arg, {}));
        }
        if (args.empty() || fs::path(args[0]).filename() != "Xwayland") continue;
        if (std::ranges::find(args, display) != args.end()) return std::stoi(entry.path().filename().string());
    }
    return std::nullopt;
}

// The test's own connection to an XWayland display. Its loss would end the test: it is closed
// before XWayland is.
class XView {
public:
    XView() : m_display(XOpenDisplay(nullptr)) {
        if (m_display) XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XView() { close(); }
    void close() {
        if (m_display) XCloseDisplay(m_display);
        m_display = nullptr;
    }
    Display* d() const { return m_display; }

    // The viewable window of that title, searched through the whole tree.
    std::optional<Window> find(const std::string& title) {
        std::optional<Window> found;
        std::function<void(Window)> visit = [&](Window w) {
            char* name = nullptr;
            XWindowAttributes a;
            if (XFetchName(m_display, w, &name) && name) {
                if (title == name && XGetWindowAttributes(m_display, w, &a) && a.map_state == IsViewable && a.width > 100)
                    found = w;
                XFree(name);
            }
            Window r = 0, p = 0, *children = nullptr;
            unsigned n = 0;
            if (!found && XQueryTree(m_display, w, &r, &p, &children, &n)) {
                for (unsigned i = 0; i < n && !found; ++i) visit(children[i]);
                if (children) XFree(children);
            }
        };
        visit(DefaultRootWindow(m_display));
        return found;
    }

    std::vector<std::string> atoms(Window w, const char* property) {
        std::vector<std::string> out;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, w, XInternAtom(m_display, property, False), 0, 64, False, XA_ATOM, &type,
                               &format, &count, &after, &data) == Success && data) {
            const auto* list = reinterpret_cast<const Atom*>(data);
            for (unsigned long i = 0; i < count; ++i)
                if (char* name = XGetAtomName(m_display, list[i])) out.emplace_back(name), XFree(name);
            XFree(data);
        }
        return out;
    }

    std::vector<std::string> protocols(Window w) {
        std::vector<std::string> out;
        Atom* list = nullptr;
        int count = 0;
        if (XGetWMProtocols(m_display, w, &list, &count)) {
            for (int i = 0; i < count; ++i)
                if (char* name = XGetAtomName(m_display, list[i])) out.emplace_back(name), XFree(name);
            XFree(list);
        }
        return out;
    }

    // The window manager's _NET_ACTIVE_WINDOW, or None.
    Window active() {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window out = None;
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False),
                               0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success && data) {
            if (count == 1) out = *reinterpret_cast<Window*>(data);
            XFree(data);
        }
        return out;
    }

    // The window holding the X focus is `w` or inside it.
    bool focus_within(Window w) {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        for (int depth = 0; focus != None && focus != PointerRoot && depth < 16; ++depth) {
            if (focus == w) return true;
            Window r = None, parent = None, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(m_display, focus, &r, &parent, &children, &count)) return false;
            if (children) XFree(children);
            if (parent == r) return false;
            focus = parent;
        }
        return false;
    }

private:
    Display* m_display;
};

// The island's window on the screen: its top left and size.
struct XGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};
XGeometry geometry_of(XView& x, Window w) {
    XGeometry g;
    Window child = 0;
    XTranslateCoordinates(x.d(), w, DefaultRootWindow(x.d()), 0, 0, &g.x, &g.y, &child);
    XWindowAttributes a{};
    if (XGetWindowAttributes(x.d(), w, &a)) g.width = a.width, g.height = a.height;
    return g;
}

// At the top in the middle of the screen: the page's whole box there, or (under mutter and weston)
// the part of it the island takes up, which is centred on the box's middle while the pill is docked
// at the top.
void expect_at_top_middle(XView& x, Window island) {
    XGeometry g;
    EXPECT_TRUE(eventually([&] {
        g = geometry_of(x, island);
        return g.y == 0 && g.x >= (kWidth - 960) / 2 && g.x + g.width <= (kWidth + 960) / 2 &&
               2 * g.x + g.width == kWidth;
    }, 20s)) << "the island is at " << g.x << "," << g.y << " " << g.width << "x" << g.height;
}

// Sway with XWayland and, as a desktop session has, a session bus; or, as a bare one, none.
struct SwayHost {
    explicit SwayHost(bool session_bus = true)
        : sway({.xwayland = true, .width = kWidth, .height = kHeight, .extra_config = {"default_border none"},
                .session_bus = session_bus}) {}
    SwaySession sway;
    fs::path dir;
    std::vector<std::string> folders;

    bool prepare() {
        if (!sway.ok()) return false;
        auto made = folders_for_session_user(sway.user_dir());
        if (!made) return false;
        dir = made->dir;
        folders = made->env;
        return true;
    }
    std::unique_ptr<ChildProcess> start(std::vector<std::string> env = {}) {
        env.insert(env.end(), folders.begin(), folders.end());
        return sway.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
    }
};

TEST(XWaylandIsland, UnderSwayTheUsersGdkBackendIsFollowedEitherWay) {
    struct Case {
        const char* backend;
        const char* log;
        bool x11_window;
    };
    for (const Case& c : {Case{"x11", "the island runs on X11 through XWayland, as GDK_BACKEND=x11 asks", true},
                          Case{"wayland", "layer-shell overlay (GDK_BACKEND=wayland)", false}}) {
        SCOPED_TRACE(c.backend);
        SwayHost host;
        if (!host.sway.ok()) GTEST_SKIP() << host.sway.why();
        ASSERT_TRUE(host.prepare());
        auto program = host.start({std::string("GDK_BACKEND=") + c.backend});
        ASSERT_TRUE(program->started());
        Log log(*program);
        ASSERT_TRUE(log.waits_for(c.log)) << log.all();
        auto scope = host.sway.enter();
        XView x;
        ASSERT_TRUE(x.d());
        if (c.x11_window) {
            EXPECT_TRUE(eventually([&] { return x.find("Brimvale").has_value(); })) << "no island on XWayland";
        } else {
            // Set up past its windows: the store it opens then is there.
            EXPECT_TRUE(eventually([&] { return any_wal(host.dir / "data"); })) << "the host never set up";
            EXPECT_FALSE(x.find("Brimvale").has_value());
        }
        EXPECT_TRUE(alive(program->pid())) << log.all();
        EXPECT_FALSE(log.has("cannot open the display"));
        program->signal(SIGTERM);
        EXPECT_EQ(program->wait(20s), 0);
    }
}

TEST(XWaylandIsland, UnderMutterGdkBackendWaylandIsOverriddenWithTheReason) {
    MutterSession mutter(kWidth, kHeight);
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    const fs::path dir = fs::path(mutter.runtime_dir()).parent_path() / "brimvale";
    auto env = private_folders(dir, ::getuid(), ::getgid());
    env.emplace_back("GDK_BACKEND=wayland");
    auto program = mutter.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), env);
    ASSERT_TRUE(program->started());
    Log log(*program);
    ASSERT_TRUE(log.waits_for("GDK_BACKEND=wayland is not followed (wayland: the compositor has no layer shell"))
        << log.all();
    EXPECT_TRUE(log.has("the island runs on X11 through XWayland"));
    auto scope = mutter.enter();
    XView x;
    ASSERT_TRUE(x.d());
    EXPECT_TRUE(eventually([&] { return x.find("Brimvale").has_value(); })) << "no island on XWayland";
    EXPECT_TRUE(alive(program->pid()));
    EXPECT_FALSE(log.has("cannot open the display"));
    EXPECT_FALSE(log.has(kTypingNote)) << "mutter's island takes its keys whatever window has the focus";
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0);
}

// With a session bus of its own and without one: without, no library may start a bus through
// XWayland's display, one that would end with it and take the program along.
TEST(XWaylandIsland, UnderSwayTheLayerShellIslandOutlivesXWayland) {
    for (const bool session_bus : {true, false}) {
        SCOPED_TRACE(session_bus ? "with a session bus" : "without a session bus");
        SwayHost host(session_bus);
        if (!host.sway.ok()) GTEST_SKIP() << host.sway.why();
        ASSERT_TRUE(host.prepare());
        auto program = host.start();
        Log log(*program);
        ASSERT_TRUE(log.waits_for("layer-shell overlay")) << log.all();
        // Typing's X11 connection is opened with the facilities, once the windows exist.
        auto scope = host.sway.enter();
        const auto xwayland = xwayland_pid(host.sway.x_display());
        ASSERT_TRUE(xwayland) << "no Xwayland for " << host.sway.x_display();
        // Running: set up (its store open) with WebKit's processes.
        ASSERT_TRUE(eventually([&] { return any_wal(host.dir / "data") && descendants(program->pid()).size() >= 2; }))
            << "the host never set up";
        ::kill(*xwayland, SIGKILL);
        ASSERT_TRUE(eventually([&] { return !alive(*xwayland); }, 10s));
        // The loss is met on the facilities' threads and at their next call; the host goes on past both.
        EXPECT_FALSE(eventually([&] { return !alive(program->pid()); }, 3s))
            << "sway " << (host.sway.swaymsg({"-t", "get_version"}) ? "runs" : "has gone") << ", the program's status "
            << program->wait(1s).value_or(-1) << "\n" << log.all();
        program->signal(SIGTERM);
        EXPECT_EQ(program->wait(20s), 0) << log.all();
    }
}

TEST(XWaylandIsland, UnderSwayTheXWaylandIslandEndsCleanlyWhenXWaylandGoes) {
    SwayHost host;
    if (!host.sway.ok()) GTEST_SKIP() << host.sway.why();
    ASSERT_TRUE(host.prepare());
    auto program = host.start({"GDK_BACKEND=x11"});
    Log log(*program);
    auto scope = host.sway.enter();
    {
        XView x;
        ASSERT_TRUE(x.d());
        ASSERT_TRUE(eventually([&] { return x.find("Brimvale").has_value(); })) << log.all();
    }
    // Its store is open by now: the page has drawn from it.
    ASSERT_TRUE(eventually([&] { return any_wal(host.dir / "data"); })) << "the store never opened";
    const auto xwayland = xwayland_pid(host.sway.x_display());
    ASSERT_TRUE(xwayland);
    ::kill(*xwayland, SIGKILL);
    EXPECT_EQ(program->wait(20s), 0) << log.all();
    EXPECT_TRUE(log.has("the island's window has gone with its X display")) << log.all();
    EXPECT_FALSE(any_wal(host.dir / "data"));
}

// A second window takes the focus; closed, the focus goes back to the window beneath, never to
// the island, which asks for no attention either.
template <class Session>
void expect_focus_back_beneath(Session& session, ChildProcess& beneath, XView& x, Window island) {
    auto second = session.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                                 "300x200", "--position", "100,700", "--title", "second"},
                                {"GDK_BACKEND=x11"});
    ASSERT_TRUE(wait_for_line(*second, "focus in", 30s)) << "the second window never had the focus";
    second->signal(SIGTERM);
    (void)second->wait(10s);
    ASSERT_TRUE(wait_for_line(beneath, "focus in", 10s)) << "the focus went elsewhere: island "
                                                         << x.focus_within(island);
    EXPECT_FALSE(x.focus_within(island));
    EXPECT_NE(x.active(), island);
    EXPECT_FALSE(contains(x.atoms(island, "_NET_WM_STATE"), "_NET_WM_STATE_DEMANDS_ATTENTION"));
}

TEST(XWaylandIsland, UnderMutterTheIslandNeverTakesTheFocus) {
    MutterSession mutter(kWidth, kHeight);
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    const fs::path dir = fs::path(mutter.runtime_dir()).parent_path() / "brimvale";
    // An X11 window beneath the island's box, holding the focus, with an entry that reads keys.
    auto beneath = mutter.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                                 "1800x1000", "--position", "0,0", "--title", "beneath"},
                                {"GDK_BACKEND=x11"});
    ASSERT_TRUE(wait_for_line(*beneath, "ready", 30s)) << "the test window never drew";
    auto scope = mutter.enter();
    XView x;
    ASSERT_TRUE(x.d());
    std::optional<Window> beneath_window;
    ASSERT_TRUE(eventually([&] { return (beneath_window = x.find("beneath")) && x.focus_within(*beneath_window); }, 20s))
        << "the test window never had the focus";

    auto program = mutter.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    std::optional<Window> island;
    ASSERT_TRUE(eventually([&] { return (island = x.find("Brimvale")).has_value(); })) << log.all();
    // Mapped, placed at the top in the middle, and the focus where it was.
    ASSERT_NO_FATAL_FAILURE(expect_at_top_middle(x, *island));
    EXPECT_TRUE(x.focus_within(*beneath_window));
    EXPECT_FALSE(wait_for_line(*beneath, "focus out", 2s));

    // What the window manager is told: no input, no focus offers, a dock, no call for attention.
    XWMHints* hints = XGetWMHints(x.d(), *island);
    ASSERT_TRUE(hints);
    EXPECT_TRUE((hints->flags & InputHint) && !hints->input);
    XFree(hints);
    EXPECT_FALSE(contains(x.protocols(*island), "WM_TAKE_FOCUS"));
    EXPECT_TRUE(contains(x.atoms(*island, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_DOCK"));
    EXPECT_FALSE(contains(x.atoms(*island, "_NET_WM_STATE"), "_NET_WM_STATE_DEMANDS_ATTENTION"));

    // The keys typed go to the window beneath. (Headless, the compositor has no pointer, so
    // XWayland routes no click to any window: the click through the island's box is not tried here.)
    for (KeySym sym : {XK_o, XK_k}) {
        const KeyCode code = XKeysymToKeycode(x.d(), sym);
        XTestFakeKeyEvent(x.d(), code, True, CurrentTime);
        XTestFakeKeyEvent(x.d(), code, False, CurrentTime);
    }
    XSync(x.d(), False);
    EXPECT_TRUE(wait_for_line(*beneath, "text ok", 10s)) << "the keys never reached the window beneath";

    ASSERT_NO_FATAL_FAILURE(expect_focus_back_beneath(mutter, *beneath, x, *island));
    EXPECT_TRUE(alive(program->pid()));
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0);
}

// No frame of weston's around the island, which is at the top in the middle.
void expect_unframed_at_top_middle(XView& x, Window island) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(x.d(), island, &root, &parent, &children, &count));
    if (children) XFree(children);
    EXPECT_EQ(parent, root) << "weston framed the island";
    expect_at_top_middle(x, island);
}

TEST(XWaylandIsland, UnderWestonTheIslandIsUnframedInPlaceAndLeavesTheFocusAlone) {
    WestonSession weston;
    if (!weston.ok()) GTEST_SKIP() << weston.why();
    const fs::path dir = fs::path(weston.runtime_dir()).parent_path() / "brimvale";
    auto beneath = weston.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                                 "1800x1000", "--position", "0,0", "--title", "beneath"},
                                {"GDK_BACKEND=x11"});
    ASSERT_TRUE(wait_for_line(*beneath, "ready", 30s)) << "the test window never drew";
    auto scope = weston.enter();
    XView x;
    ASSERT_TRUE(x.d());

    auto program = weston.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    std::optional<Window> island;
    ASSERT_TRUE(eventually([&] { return (island = x.find("Brimvale")).has_value(); })) << log.all();
    ASSERT_NO_FATAL_FAILURE(expect_unframed_at_top_middle(x, *island));
    // Its keys come only while an X11 window has weston's focus: the page is told to say so.
    EXPECT_TRUE(log.waits_for(kTypingNote, 10s)) << log.all();
    // Past the moment weston used to activate it, it has not taken the focus. (Headless weston has
    // no seat: no window holds the focus, and no click is routed, so neither is tried here.)
    EXPECT_FALSE(wait_for_line(*beneath, "focus out", 4s));
    EXPECT_FALSE(x.focus_within(*island));
    EXPECT_FALSE(contains(x.atoms(*island, "_NET_WM_STATE"), "_NET_WM_STATE_DEMANDS_ATTENTION"));
    EXPECT_TRUE(alive(program->pid()));
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0);
}

// As weston's first X11 client the island's connection starts XWayland, and weston's window
// manager announces itself only once XWayland runs: the island waits for it, and is made for
// weston all the same (unframed, in its place).
TEST(XWaylandIsland, UnderWestonTheIslandAsTheFirstX11ClientIsStillUnframedInPlace) {
    WestonSession weston;
    if (!weston.ok()) GTEST_SKIP() << weston.why();
    const fs::path dir = fs::path(weston.runtime_dir()).parent_path() / "brimvale";
    auto program = weston.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    ASSERT_TRUE(log.waits_for("through XWayland")) << log.all();
    auto scope = weston.enter();
    XView x;
    ASSERT_TRUE(x.d());
    std::optional<Window> island;
    ASSERT_TRUE(eventually([&] { return (island = x.find("Brimvale")).has_value(); })) << log.all();
    ASSERT_NO_FATAL_FAILURE(expect_unframed_at_top_middle(x, *island));
    EXPECT_TRUE(alive(program->pid())) << log.all();
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0);
}

// `w` is the top of the root's viewable windows.
bool on_top(XView& x, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x.d(), DefaultRootWindow(x.d()), &root, &parent, &children, &count)) return false;
    bool top = false;
    for (unsigned i = count; i-- > 0;) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(x.d(), children[i], &a) || a.map_state != IsViewable || a.c_class != InputOutput)
            continue;
        top = children[i] == w;
        break;
    }
    if (children) XFree(children);
    return top;
}

// The seat's input, through XTest on the Xvfb nested weston runs in.
class OuterSeat {
public:
    explicit OuterSeat(const std::string& name) : m_display(XOpenDisplay(name.c_str())) {}
    ~OuterSeat() {
        if (m_display) XCloseDisplay(m_display);
    }
    OuterSeat(const OuterSeat&) = delete;
    OuterSeat& operator=(const OuterSeat&) = delete;
    Display* d() const { return m_display; }

    // Each click comes into weston's window from the strip below it. Weston's X11 backend moves its
    // pointer by the change between motion events, counted from where the pointer last entered its
    // window. In some runs its pointer sat at the top left from the start and no motion moved it
    // (weston sent its clients a bare frame for each): every click went to the desktop there.
    // Entering the window anew puts weston's pointer where the pointer is.
    void click(int sx, int sy) {
        XTestFakeMotionEvent(m_display, -1, sx, kHeight + kOuterStrip / 2, CurrentTime);
        XSync(m_display, False);
        XTestFakeMotionEvent(m_display, -1, sx, sy, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XSync(m_display, False);
    }
    // Out of weston's window, into the strip below it: weston's pointer stays where it left.
    void away() {
        XTestFakeMotionEvent(m_display, -1, 100, kHeight + kOuterStrip / 2, CurrentTime);
        XSync(m_display, False);
    }
    void type(std::initializer_list<KeySym> keys) {
        for (KeySym sym : keys) {
            const KeyCode code = XKeysymToKeycode(m_display, sym);
            XTestFakeKeyEvent(m_display, code, True, CurrentTime);
            XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        }
        XSync(m_display, False);
    }
    // What weston shows at (sx, sy) of its output, which fills the Xvfb's screen.
    unsigned long pixel(int sx, int sy) {
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), sx, sy, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0;
        const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    }

    // What the nested compositor shows on its whole output, which fills the top of the screen.
    std::optional<desk::Shot> shot() {
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        if (!image) return std::nullopt;
        desk::Shot out{kWidth, kHeight, {}};
        out.rgb.reserve(static_cast<std::size_t>(kWidth) * kHeight * 3);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                out.rgb.insert(out.rgb.end(), {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                               static_cast<unsigned char>(p)});
            }
        XDestroyImage(image);
        return out;
    }

    // A strip of what weston shows, as one string of pixels.
    std::string strip(int sx, int sy, int width, int height) {
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), sx, sy, width, height, AllPlanes, ZPixmap);
        if (!image) return {};
        std::string out(image->data, static_cast<std::size_t>(image->bytes_per_line) * height);
        XDestroyImage(image);
        return out;
    }

private:
    Display* m_display;
};

// What weston shows in the box has stopped changing: the same in frames 100 ms apart, three times
// in a row (the pill's spring has come to rest).
bool still(OuterSeat& seat, int sx, int sy, int width, int height) {
    int same = 0;
    std::string before = seat.strip(sx, sy, width, height);
    return eventually([&] {
        std::this_thread::sleep_for(100ms);
        std::string now = seat.strip(sx, sy, width, height);
        same = now == before ? same + 1 : 0;
        before = std::move(now);
        return same >= 3;
    }, 10s);
}

// With a seat, weston gives a window the focus when it maps, and on a click: a focused X11 window
// keeps it while the island maps and shows where it is put, a click through the island's box
// beside its hit areas reaches that window and the keys typed next go there, the open panel closes
// at a click outside it, and a closed window hands the focus back to the window beneath, never to
// the island.
// Weston nested, no other X11 window and the pointer away from the pill: each start shows the
// pill soon after its window exists, and each end takes it away again.
// The pill's black, as the seat sees it, unlike the Wayland window's body and title bar.
bool dark(unsigned long pixel) {
    return ((pixel >> 16) & 0xff) < 0x30 && ((pixel >> 8) & 0xff) < 0x30 && (pixel & 0xff) < 0x30;
}

// The seat as the pill's clicks meet it (click_pill_until): its clicks, made as weston needs them,
// and what the compositor shows.
desk::Desk outer_desk(OuterSeat& seat) {
    return {[&seat](int x, int y) { seat.click(x, y); }, {}, [&seat] { return seat.shot(); }};
}

TEST(XWaylandIsland, UnderNestedWestonThePillShowsAtEveryStartWithThePointerAway) {
    WestonSession weston(true);
    if (!weston.ok()) GTEST_SKIP() << weston.why();
    OuterSeat seat(weston.outer_display());
    ASSERT_TRUE(seat.d());
    seat.away();
    const int pill_x = kWidth / 2, pill_y = 4;
    const auto pill = [&] { return dark(seat.pixel(pill_x, pill_y)); };
    // Weston's output is black until its desktop has faded in.
    ASSERT_TRUE(eventually([&] { return !pill(); }, 20s)) << "the desktop stays dark where the pill goes";
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        const fs::path dir = fs::path(weston.runtime_dir()).parent_path() / ("brimvale" + std::to_string(start));
        auto program = weston.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
        Log log(*program);
        {
            auto scope = weston.enter();
            XView x;
            ASSERT_TRUE(x.d());
            ASSERT_TRUE(eventually([&] { return x.find("Brimvale").has_value(); })) << log.all();
        }
        EXPECT_TRUE(eventually(pill, 5s)) << "weston never showed the pill\n" << log.all();
        program->signal(SIGTERM);
        EXPECT_EQ(program->wait(20s), 0) << log.all();
        ASSERT_TRUE(eventually([&] { return !pill(); }, 10s)) << "the pill stayed after its program ended";
    }
}

TEST(XWaylandIsland, UnderNestedWestonAFocusedWindowKeepsTheFocusAsTheIslandMaps) {
    WestonSession weston(true);
    if (!weston.ok()) GTEST_SKIP() << weston.why();
    OuterSeat seat(weston.outer_display());
    ASSERT_TRUE(seat.d());
    const fs::path dir = fs::path(weston.runtime_dir()).parent_path() / "brimvale";
    auto beneath = weston.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                                 "1800x1000", "--position", "0,0", "--title", "beneath"},
                                {"GDK_BACKEND=x11"});
    ASSERT_TRUE(wait_for_line(*beneath, "focus in", 30s)) << "the test window never had the focus";
    auto scope = weston.enter();
    XView x;
    ASSERT_TRUE(x.d());
    std::optional<Window> beneath_window;
    ASSERT_TRUE(eventually([&] { return (beneath_window = x.find("beneath")) && x.focus_within(*beneath_window); }))
        << "the test window never had the X focus";
    // The pill's top middle, on the screen, before the island shows there.
    const int pill_x = (kWidth - 960) / 2 + 480, pill_y = 4;
    const unsigned long desktop = seat.pixel(pill_x, pill_y);
    seat.away();

    auto program = weston.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    std::optional<Window> island;
    ASSERT_TRUE(eventually([&] { return (island = x.find("Brimvale")).has_value(); })) << log.all();
    // Weston shows it where it is put: mapped, and past the moment weston would activate it.
    EXPECT_TRUE(eventually([&] { return seat.pixel(pill_x, pill_y) != desktop; }, 20s))
        << "weston never showed the pill at the top in the middle";
    EXPECT_FALSE(wait_for_line(*beneath, "focus out", 2s)) << "the island took the focus as it mapped";
    EXPECT_TRUE(x.focus_within(*beneath_window));
    EXPECT_EQ(x.active(), *beneath_window);

    // Inside the island's box, beside the pill: the click and the keys after it reach the window
    // beneath.
    seat.click((kWidth - 960) / 2 + 100, 600);
    EXPECT_TRUE(wait_for_line(*beneath, "click", 10s)) << "the click never reached the window beneath\n" << log.all();
    seat.type({XK_o, XK_k});
    EXPECT_TRUE(wait_for_line(*beneath, "text ok", 10s)) << "the keys never reached the window beneath";
    EXPECT_FALSE(x.focus_within(*island));

    // The pill opens the panel, which takes no focus while none of its fields is in use. Weston
    // tells the island of no click elsewhere: the host hears the one outside the panel, which
    // closes it, and the click and the keys after it go to the window beneath.
    const int panel_x = (kWidth - 960) / 2 + 100, panel_y = 300;
    const unsigned long bare = seat.pixel(panel_x, panel_y);
    const desk::Desk hands = outer_desk(seat);
    ASSERT_TRUE(desk::click_pill_until(hands, [&](const desk::Shot& shot) { return shot.at(panel_x, panel_y) != bare; }))
        << "the panel never opened\n" << log.all() << weston.log();
    EXPECT_TRUE(x.focus_within(*beneath_window));
    seat.click(200, 900);
    EXPECT_TRUE(wait_for_line(*beneath, "click", 10s)) << "the click outside never reached the window beneath";
    EXPECT_TRUE(eventually([&] { return seat.pixel(panel_x, panel_y) == bare; }, 30s))
        << "a click outside never closed the panel";
    seat.type({XK_o, XK_k});
    EXPECT_TRUE(wait_for_line(*beneath, "text okok", 10s)) << "the keys never reached the window beneath";

    // An X11 window over the whole screen, activated after the island mapped: weston raises it to
    // the top of XWayland's stack, the island is raised above it again, and the pill still opens
    // the panel at each click.
    auto cover = weston.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                               std::to_string(kWidth) + "x" + std::to_string(kHeight), "--position", "0,0", "--color",
                               "336699", "--title", "cover"},
                              {"GDK_BACKEND=x11"});
    ASSERT_TRUE(wait_for_line(*cover, "focus in", 30s)) << "the covering window never had the focus";
    ASSERT_TRUE(eventually([&] { return on_top(x, *island); }, 10s)) << "the island stayed beneath the new window";
    const unsigned long covered = 0x336699;
    ASSERT_TRUE(eventually([&] { return seat.pixel(panel_x, panel_y) == covered; }, 10s))
        << "the covering window never showed";
    for (int i = 0; i < 4; ++i) {
        // The click outside went to the covering window, which weston activated and raised again.
        ASSERT_TRUE(eventually([&] { return on_top(x, *island); }, 10s)) << "the island stayed beneath, " << i;
        ASSERT_TRUE(still(seat, (kWidth - 960) / 2, 0, 960, 80)) << "the pill never came to rest";
        EXPECT_TRUE(desk::click_pill_until(hands, [&](const desk::Shot& shot) { return shot.at(panel_x, panel_y) != covered; }))
            << "click " << i + 1 << " on the pill never opened the panel\n" << log.all();
        seat.click(200, 900);
        EXPECT_TRUE(eventually([&] { return seat.pixel(panel_x, panel_y) == covered; }, 30s))
            << "a click outside never closed the panel";
    }
    EXPECT_FALSE(x.focus_within(*island));
    cover->signal(SIGTERM);
    (void)cover->wait(10s);
    ASSERT_TRUE(wait_for_line(*beneath, "focus in", 10s)) << "the focus never came back to the window beneath";

    ASSERT_NO_FATAL_FAILURE(expect_focus_back_beneath(weston, *beneath, x, *island));
    EXPECT_TRUE(alive(program->pid())) << log.all();
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0);
}

// A click where the pointer is, without leaving the nested compositor's window (nested mutter
// takes the keyboard from its windows while the pointer is outside it, which closes the panel).
void press(OuterSeat& seat, int sx, int sy) {
    XTestFakeMotionEvent(seat.d(), -1, sx, sy, CurrentTime);
    XTestFakeButtonEvent(seat.d(), 1, True, CurrentTime);
    XTestFakeButtonEvent(seat.d(), 1, False, CurrentTime);
    XSync(seat.d(), False);
}

// Where XWayland has its pointer, and over which window.
std::string xwayland_pointer(XView& x) {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(x.d(), DefaultRootWindow(x.d()), &root, &child, &rx, &ry, &wx, &wy, &mask);
    std::ostringstream out;
    out << rx << "," << ry << " over 0x" << std::hex << child;
    return out.str();
}

// The seat's pointer moved in steps, as a hand moves it. Each step over the island's window is
// waited for until XWayland has it, so that none is merged into the next.
void glide(OuterSeat& seat, XView& x, const XGeometry& island, int from_x, int from_y, int to_x, int to_y) {
    constexpr int kSteps = 30;
    for (int i = 1; i <= kSteps; ++i) {
        const int px = from_x + (to_x - from_x) * i / kSteps, py = from_y + (to_y - from_y) * i / kSteps;
        XTestFakeMotionEvent(seat.d(), -1, px, py, CurrentTime);
        XSync(seat.d(), False);
        if (px < island.x || py < island.y || px >= island.x + island.width || py >= island.y + island.height) continue;
        (void)eventually([&] {
            Window root = 0, child = 0;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned mask = 0;
            XQueryPointer(x.d(), DefaultRootWindow(x.d()), &root, &child, &rx, &ry, &wx, &wy, &mask);
            return rx == px && ry == py;
        }, 2s);
    }
}

// Where XWayland has its pointer.
std::pair<int, int> xwayland_pointer_at(XView& x) {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(x.d(), DefaultRootWindow(x.d()), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
}

// A hand brought onto (px, py) of an X11 window, and one that presses once the window has the
// pointer there.
// XWayland's pointer moves only as the compositor hands one of XWayland's windows the pointer: at
// the point, the press goes to the window there. Until the compositor shows the window (mapped
// anew, say) the pointer is over what it does show, and a press at once reached that. Each move is
// to a pixel XWayland's pointer is not at, so that its coming there is news; one not heard of is
// made again (at the other pixel), for 30 s.
int hover(OuterSeat& seat, XView& x, int px, int py) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    int at = xwayland_pointer_at(x) == std::pair(px, py) ? px + 1 : px;
    while (true) {
        XTestFakeMotionEvent(seat.d(), -1, at, py, CurrentTime);
        XSync(seat.d(), False);
        if (eventually([&] { return xwayland_pointer_at(x) == std::pair(at, py); }, 2s) ||
            std::chrono::steady_clock::now() >= until)
            break;
        if (const int other = at == px ? px + 1 : px; xwayland_pointer_at(x) != std::pair(other, py)) at = other;
    }
    return at;
}

void hover_then_press(OuterSeat& seat, XView& x, int px, int py) { press(seat, hover(seat, x, px, py), py); }

// `grown` within 10 s, with the pointer at (x, y) over the pill. XWayland cannot tell a pointer held
// still there from one that left for a Wayland window, so the island takes one that stays still
// for long for gone: the pointer is nudged by a pixel at each look, as a hand moves it.
bool grows_under(OuterSeat& seat, int x, int y, const std::function<bool()>& grown) {
    int step = 0;
    return eventually([&] {
        XTestFakeMotionEvent(seat.d(), -1, x + (++step % 2), y, CurrentTime);
        XSync(seat.d(), False);
        return grown();
    }, 10s);
}

// The window beneath heard a click at (x, y) of the screen (maximized, its coordinates are the
// screen's) within 10 s. It tells each press twice; the clicks it told before are passed over, and
// kept in `passed`.
bool heard_click_at(const std::string& line, int x, int y) {
    std::istringstream in(line.substr(5));
    int hx = 0, hy = 0;
    return (in >> hx >> hy) && std::abs(hx - x) <= 3 && std::abs(hy - y) <= 3;
}
bool heard_click(ChildProcess& window, int x, int y, std::vector<std::string>* passed = nullptr) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= 0ms) return false;
        const auto line = wait_for_line(window, "click", left);
        if (!line) return false;
        if (heard_click_at(*line, x, y)) return true;
        if (passed) passed->push_back(*line);
    }
}

// Where the compositor gives every click inside an X window to it, input shape or not, a Wayland
// window beneath the island's 960 x 760 box hears every click beside the island, anywhere in the box;
// the pill and the open panel still take theirs, and the pill still grows under the pointer. Where
// XWayland hears no click on a Wayland window (weston), the open panel stays open at one.
template <class Session>
void expect_clicks_beside_the_island_reach_a_wayland_window(Session& session, OuterSeat& seat,
                                                            bool outside_click_closes) {
    const fs::path dir = fs::path(session.runtime_dir()).parent_path() / "brimvale";
    // Maximized beneath the whole box, of a colour of its own; its title bar is above every point.
    constexpr unsigned long kBody = 0x2e8b57;
    auto beneath = session.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--maximize",
                                  "--color", "2e8b57", "--title", "beneath"},
                                 {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(wait_for_line(*beneath, "ready", 30s)) << "the Wayland window never drew";
    ASSERT_TRUE(eventually([&] { return seat.pixel(1200, 537) == kBody && seat.pixel(600, 700) == kBody; }, 20s))
        << "the Wayland window never filled the screen";
    seat.away();
    auto scope = session.enter();
    XView x;
    ASSERT_TRUE(x.d());
    auto program = session.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    std::optional<Window> island;
    ASSERT_TRUE(eventually([&] { return (island = x.find("Brimvale")).has_value(); })) << log.all();
    // The pill shows at the top in the middle, and the window has come down to it: the compositor
    // shows it there, and nothing of the whole box it had is left to the right of it.
    const int pill_x = kWidth / 2, pill_y = 4;
    ASSERT_TRUE(eventually([&] { return dark(seat.pixel(pill_x, pill_y)); }, 20s)) << "the pill never showed";
    XGeometry g;
    ASSERT_TRUE(eventually([&] {
        g = geometry_of(x, *island);
        return g.width <= 400 && g.height <= 200;
    }, 20s)) << "the island's window stayed " << g.width << "x" << g.height << "\n" << log.all();
    ASSERT_NO_FATAL_FAILURE(expect_at_top_middle(x, *island));
    const int moved_pill_x = g.x + (kWidth / 2 - (kWidth - 960) / 2);
    ASSERT_TRUE(eventually([&] { return dark(seat.pixel(pill_x, pill_y)) && !dark(seat.pixel(moved_pill_x, pill_y)); }, 10s))
        << "the compositor never took the window's new size";
    ASSERT_TRUE(still(seat, (kWidth - 960) / 2, 0, 960, 120)) << "the pill never came to rest";

    // Ten clicks in the old box beside the pill, each in the Wayland window's body: each reaches it.
    const std::pair<int, int> beside[] = {{500, 60},  {760, 80},  {1200, 90}, {1430, 70},  {600, 300},
                                          {960, 200}, {1300, 400}, {950, 520}, {1100, 700}, {1420, 740}};
    int reached = 0;
    for (const auto& [cx, cy] : beside) {
        seat.click(cx, cy);
        if (heard_click(*beneath, cx, cy)) ++reached;
    }
    EXPECT_EQ(reached, 10) << log.all();
    // Close around the resting pill (210 x 15, with its fillets 230 wide), where the collapsed pill's
    // window once kept room for it to grow on hover (300 x 100) and a pointer resting there grew the
    // pill or its tendril under it: the window covers none of these points, and three clicks on each,
    // the pointer brought there as a hand brings it, each reach the window beneath.
    const std::pair<int, int> close_beside[] = {{820, 50}, {830, 90}, {960, 45}, {960, 90}, {1095, 50}, {1090, 90}};
    g = geometry_of(x, *island);
    for (const auto& [cx, cy] : close_beside)
        EXPECT_FALSE(cx >= g.x && cy >= g.y && cx < g.x + g.width && cy < g.y + g.height)
            << "the island's window, " << g.width << "x" << g.height << " at " << g.x << "," << g.y << ", covers "
            << cx << "," << cy;
    reached = 0;
    for (const auto& [cx, cy] : close_beside)
        for (int i = 0; i < 3; ++i) {
            glide(seat, x, g, cx, 500, cx, cy);
            press(seat, cx, cy);
            if (heard_click(*beneath, cx, cy)) ++reached;
        }
    EXPECT_EQ(reached, 18) << "of 18 clicks close beside the pill\n" << log.all();

    // The pill still grows under the pointer, past its resting height, and rests again once it has gone.
    const int below_x = pill_x, below_y = 40;
    ASSERT_EQ(seat.pixel(below_x, below_y), kBody);
    glide(seat, x, g, pill_x, 500, pill_x, 8);
    EXPECT_TRUE(grows_under(seat, pill_x, 8, [&] { return seat.pixel(below_x, below_y) != kBody; })) << "the pill never grew";
    glide(seat, x, g, pill_x, 8, pill_x, 500);
    EXPECT_TRUE(eventually([&] { return seat.pixel(below_x, below_y) == kBody; }, 10s))
        << "the pill never rested; XWayland's pointer is at " << xwayland_pointer(x);
    // In one jump from the grown pill onto the Wayland window, far from the island: XWayland hears
    // no move away, only that its windows have lost the pointer, and keeps the last position.
    glide(seat, x, g, pill_x, 500, pill_x, 8);
    ASSERT_TRUE(grows_under(seat, pill_x, 8, [&] { return seat.pixel(below_x, below_y) != kBody; }))
        << "the pill never grew again";
    XTestFakeMotionEvent(seat.d(), -1, 1500, 800, CurrentTime);
    XSync(seat.d(), False);
    EXPECT_TRUE(eventually([&] { return seat.pixel(below_x, below_y) == kBody; }, 5s))
        << "the pill stayed grown once the pointer had jumped away; XWayland's pointer is at " << xwayland_pointer(x);

    // The pill opens the panel, which takes its own clicks: the click in it reaches no window beneath,
    // and the next one it hears is the click outside, which closes the panel.
    const int panel_x = 700, panel_y = 300;
    glide(seat, x, g, pill_x, 500, pill_x, 8);
    press(seat, pill_x, 8);
    ASSERT_TRUE(eventually([&] { return seat.pixel(panel_x, panel_y) != kBody; }, 30s))
        << "the panel never opened\n" << log.all();
    // Settled, the window has come down to the panel's box.
    ASSERT_TRUE(eventually([&] {
        g = geometry_of(x, *island);
        return g.width < 960 && g.height < 760 && g.x <= panel_x && g.y + g.height > panel_y;
    }, 20s)) << "the island's window stayed " << g.width << "x" << g.height;
    glide(seat, x, g, pill_x, 8, panel_x, panel_y);
    press(seat, panel_x, panel_y);
    EXPECT_TRUE(seat.pixel(panel_x, panel_y) != kBody);
    // Outside the panel, inside the old box, once the window is down to the panel's box again (the
    // click in the panel may have had it take the whole box for a moment).
    const int outside_x = 1420, outside_y = 740;
    ASSERT_TRUE(eventually([&] {
        g = geometry_of(x, *island);
        return outside_x >= g.x + g.width || outside_y >= g.y + g.height;
    }, 20s)) << "the island's window stayed over the point beside the panel";
    seat.click(outside_x, outside_y);
    std::vector<std::string> passed;
    EXPECT_TRUE(heard_click(*beneath, outside_x, outside_y, &passed))
        << "the click outside the panel never reached the window beneath";
    for (const auto& heard : passed) EXPECT_FALSE(heard_click_at(heard, panel_x, panel_y)) << "the window beneath heard the click in the panel";
    if (outside_click_closes) {
        EXPECT_TRUE(eventually([&] { return seat.pixel(panel_x, panel_y) == kBody; }, 10s))
            << "a click outside never closed the panel";
        // The pointer went with the click: the pill rests, centred, with no tendril beside it.
        const auto resting = [&] {
            return seat.pixel(below_x, below_y) == kBody && dark(seat.pixel(pill_x - 95, 4)) &&
                   dark(seat.pixel(pill_x + 95, 4)) && !dark(seat.pixel(pill_x - 130, 4)) &&
                   !dark(seat.pixel(pill_x + 130, 4));
        };
        // A busy machine draws the closing motion over seconds.
        EXPECT_TRUE(eventually(resting, 30s)) << "the pill never came to rest in the middle after the panel closed";

        // A click in the panel, then at once one beside it, whatever the window's size meanwhile
        // (the compositor may hand it to the island's window): it closes the panel all the same.
        for (int round = 0; round < 3; ++round) {
            // Closed for the host too: the window is back down to the pill.
            ASSERT_TRUE(eventually([&] {
                g = geometry_of(x, *island);
                return g.width <= 400 && g.height <= 200;
            }, 20s)) << "the island's window stayed " << g.width << "x" << g.height << " once closed";
            glide(seat, x, g, pill_x, 500, pill_x, 8);
            press(seat, pill_x, 8);
            ASSERT_TRUE(eventually([&] { return seat.pixel(panel_x, panel_y) != kBody; }, 30s))
                << "the panel never opened again\n" << log.all();
            press(seat, panel_x, panel_y);
            seat.click(outside_x, outside_y);
            EXPECT_TRUE(eventually([&] { return seat.pixel(panel_x, panel_y) == kBody; }, 10s))
                << "a click beside the panel, at once after one in it, never closed it (round " << round << ")";
            // A busy machine draws the closing motion over seconds. The closed island keeps no focus
            // (mutter draws a focused window's wider shadow under the pill).
            EXPECT_TRUE(eventually(resting, 30s))
                << "the pill never came to rest after the panel closed (round " << round << "); the X focus is "
                << (x.focus_within(*island) ? "on the island" : "elsewhere") << ", XWayland's pointer at "
                << xwayland_pointer(x);
            EXPECT_FALSE(x.focus_within(*island)) << "the closed island kept the focus (round " << round << ")";
        }
    }

    EXPECT_TRUE(alive(program->pid())) << log.all();
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0);
}

TEST(XWaylandIsland, UnderNestedMutterClicksBesideTheIslandReachAWaylandWindow) {
    brimvale::testing::PrivateDisplay outer(kWidth, kHeight + kOuterStrip);
    if (!outer.ok()) GTEST_SKIP() << "no Xvfb";
    MutterSession mutter(kWidth, kHeight, outer.name());
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    OuterSeat seat(outer.name());
    ASSERT_TRUE(seat.d());
    expect_clicks_beside_the_island_reach_a_wayland_window(mutter, seat, true);
}

TEST(XWaylandIsland, UnderNestedWestonClicksBesideTheIslandReachAWaylandWindow) {
    WestonSession weston(true);
    if (!weston.ok()) GTEST_SKIP() << weston.why();
    OuterSeat seat(weston.outer_display());
    ASSERT_TRUE(seat.d());
    expect_clicks_beside_the_island_reach_a_wayland_window(weston, seat, false);
}

// Weston nested in an Xvfb: the open panel's window moved on twice while the program is held up,
// and pressed between the two moves on the panel's collapse button. The program hears the first
// move when the window is already at the second place, and the press after it: the press is the
// collapse button's, where it was made on the screen, and the panel closes.
TEST(XWaylandIsland, UnderNestedWestonAPressHeardAfterTheWindowMovedOnIsWhereItWasMade) {
    WestonSession weston(true);
    if (!weston.ok()) GTEST_SKIP() << weston.why();
    OuterSeat seat(weston.outer_display());
    ASSERT_TRUE(seat.d());
    seat.away();
    const fs::path dir = fs::path(weston.runtime_dir()).parent_path() / "brimvale";
    auto program = weston.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    auto scope = weston.enter();
    XView x;
    ASSERT_TRUE(x.d());
    std::optional<Window> island;
    ASSERT_TRUE(eventually([&] { return (island = x.find("Brimvale")).has_value(); })) << log.all();
    ASSERT_TRUE(eventually([&] { return dark(seat.pixel(kWidth / 2, 4)); }, 30s)) << "the pill was never drawn";
    // Open once the window, cut to the panel, has its full height and the collapse button is drawn
    // at the panel's top right (white at 9 % over the panel's black): its middle, found along the
    // row through it.
    const auto grey = [](unsigned long p) {
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        return r >= 0x10 && r <= 0x30 && std::abs(r - g) <= 3 && std::abs(r - b) <= 3;
    };
    const int button_y = 20;
    int button_x = 0;
    const auto button_drawn = [&](const XGeometry& g) {
        int first = 0, last = 0;
        for (int sx = g.x + g.width - 1; sx > g.x + g.width - 120; --sx) {
            if (!grey(seat.pixel(sx, g.y + button_y))) continue;
            if (!last) last = sx;
            first = sx;
        }
        button_x = (first + last) / 2;
        return last - first >= 20 && last - first <= 36;
    };
    XGeometry open;
    ASSERT_TRUE(eventually([&] {
        if ((open = geometry_of(x, *island)).height < 300) hover_then_press(seat, x, kWidth / 2, 6);
        return eventually([&] { return (open = geometry_of(x, *island)).height >= 300 && button_drawn(open); }, 10s);
    }, 60s)) << "the panel never opened\n" << log.all();
    XTestFakeMotionEvent(seat.d(), -1, button_x, open.y + button_y, CurrentTime);
    XSync(seat.d(), False);
    ASSERT_TRUE(eventually([&] { return xwayland_pointer_at(x) == std::pair(button_x, open.y + button_y); }, 10s));

    const auto held = [&](bool down) {
        return eventually([&] {
            Window root = 0, child = 0;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned mask = 0;
            XQueryPointer(x.d(), DefaultRootWindow(x.d()), &root, &child, &rx, &ry, &wx, &wy, &mask);
            return ((mask & Button1Mask) != 0) == down;
        }, 10s);
    };
    program->signal(SIGSTOP);
    XMoveWindow(x.d(), *island, open.x + 40, open.y);
    XSync(x.d(), False);
    XTestFakeButtonEvent(seat.d(), 1, True, CurrentTime);
    XSync(seat.d(), False);
    const bool pressed = held(true);
    XTestFakeButtonEvent(seat.d(), 1, False, CurrentTime);
    XSync(seat.d(), False);
    const bool released = held(false);
    XMoveWindow(x.d(), *island, open.x + 80, open.y);
    XSync(x.d(), False);
    program->signal(SIGCONT);
    ASSERT_TRUE(pressed && released) << "XWayland never had the press";
    EXPECT_TRUE(eventually([&] { return geometry_of(x, *island).height < 100; }, 20s))
        << "the press missed the collapse button\n" << log.all();
    EXPECT_TRUE(alive(program->pid()));
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0) << log.all();
}

// With the island up, a maximized Wayland window opened after it (by another app, while a window
// has the focus) opens on top and takes the focus, as it does without the island.
TEST(XWaylandIsland, UnderNestedMutterANewMaximizedWindowOpensOnTopWithTheFocus) {
    brimvale::testing::PrivateDisplay outer(kWidth, kHeight + kOuterStrip);
    if (!outer.ok()) GTEST_SKIP() << "no Xvfb";
    MutterSession mutter(kWidth, kHeight, outer.name());
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    OuterSeat seat(outer.name());
    ASSERT_TRUE(seat.d());
    // Inside the nested window, away from every window in it: mutter leaves the keyboard alone.
    XTestFakeMotionEvent(seat.d(), -1, 1850, 1050, CurrentTime);
    XSync(seat.d(), False);
    constexpr unsigned long kFirst = 0x4169e1, kNew = 0x2e8b57;
    auto first = mutter.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                               "1000x700", "--color", "4169e1", "--title", "first"},
                              {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(wait_for_line(*first, "focus in", 30s)) << "the first window never had the focus";
    ASSERT_TRUE(eventually([&] { return seat.pixel(kWidth / 2, kHeight / 2) == kFirst; }, 20s))
        << "the first window never showed in the middle";

    const fs::path dir = fs::path(mutter.runtime_dir()).parent_path() / "brimvale";
    auto program = mutter.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    {
        auto scope = mutter.enter();
        XView x;
        ASSERT_TRUE(x.d());
        ASSERT_TRUE(eventually([&] { return x.find("Brimvale").has_value(); })) << log.all();
    }
    ASSERT_TRUE(eventually([&] { return dark(seat.pixel(kWidth / 2, 4)); }, 20s)) << "the pill never showed";

    // Mapped at nearly the screen's size before it is maximized, so that it overlaps the island
    // from the start.
    auto opened = mutter.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                                "1800x1000", "--maximize", "--color", "2e8b57", "--title", "opened"},
                               {"GDK_BACKEND=wayland"});
    EXPECT_TRUE(wait_for_line(*opened, "focus in", 30s)) << "the new window never had the focus\n" << log.all();
    EXPECT_TRUE(eventually([&] { return seat.pixel(kWidth / 2, kHeight / 2) == kNew; }, 20s))
        << "the new window opened beneath the focused one";
    EXPECT_TRUE(wait_for_line(*first, "focus out", 10s)) << "the first window kept the focus";
    // The island stays above the maximized window.
    EXPECT_TRUE(eventually([&] { return dark(seat.pixel(kWidth / 2, 4)); }, 10s)) << "the pill went beneath";

    EXPECT_TRUE(alive(program->pid())) << log.all();
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0);
}

// SIGTERM once the island is up: the program and every process it started (WebKit's) end, with
// exit 0 and the store closed. (How fast is a figure for the benchmarks; the bound here only
// catches a hang.)
void expect_quick_end(ChildProcess& program, Log& log, const fs::path& data) {
    ASSERT_TRUE(eventually([&] { return any_wal(data) && descendants(program.pid()).size() >= 2; }))
        << "the store and WebKit's processes never started\n" << log.all();
    const auto family = descendants(program.pid());
    const auto sent = std::chrono::steady_clock::now();
    program.signal(SIGTERM);
    const auto status = program.wait(10s);
    const auto own_end = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    const bool all_gone = eventually([&] {
        return std::ranges::none_of(family, [](pid_t p) { return alive(p); });
    }, 10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    EXPECT_EQ(status, 0) << log.all();
    EXPECT_TRUE(all_gone);
    EXPECT_LT(took, 10s) << "every process gone only after " << took.count() << " ms (the program after "
                            << own_end.count() << " ms)\n" << log.all();
    EXPECT_FALSE(any_wal(data));
}

TEST(XWaylandIsland, SigtermEndsEveryProcessCleanlyUnderSway) {
    SwayHost host;
    if (!host.sway.ok()) GTEST_SKIP() << host.sway.why();
    ASSERT_TRUE(host.prepare());
    auto program = host.start();
    Log log(*program);
    ASSERT_TRUE(log.waits_for("layer-shell overlay")) << log.all();
    expect_quick_end(*program, log, host.dir / "data");
}

TEST(XWaylandIsland, SigtermEndsEveryProcessCleanlyUnderMutter) {
    MutterSession mutter(kWidth, kHeight);
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    const fs::path dir = fs::path(mutter.runtime_dir()).parent_path() / "brimvale";
    auto program = mutter.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    ASSERT_TRUE(log.waits_for("through XWayland")) << log.all();
    expect_quick_end(*program, log, dir / "data");
}

// What the island's window shows at a point of the screen, alpha included, or nothing where the
// window does not cover it.
std::optional<unsigned long> island_pixel(XView& x, Window island, int sx, int sy) {
    int ix = 0, iy = 0;
    Window child = 0;
    XWindowAttributes a;
    if (!XGetWindowAttributes(x.d(), island, &a) ||
        !XTranslateCoordinates(x.d(), island, DefaultRootWindow(x.d()), 0, 0, &ix, &iy, &child))
        return std::nullopt;
    if (sx < ix || sy < iy || sx >= ix + a.width || sy >= iy + a.height) return std::nullopt;
    XImage* image = XGetImage(x.d(), island, sx - ix, sy - iy, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return a.depth == 32 ? p : p | 0xFF000000UL;
}

// The island's window once it shows the pill, opaque at the top in the middle of the screen; nothing
// if it has not within 60 s.
std::optional<Window> island_once_drawn(XView& x) {
    std::optional<Window> island;
    const bool drawn = eventually([&] {
        if (!(island = x.find("Brimvale"))) return false;
        const auto p = island_pixel(x, *island, kWidth / 2, 4);
        return p && (*p >> 24) == 0xFF;
    }, 60s);
    return drawn ? island : std::nullopt;
}

// Under mutter only the XWayland way runs. A GDK_BACKEND that names nothing that can run is said
// and ignored: the pill is drawn, WebKit's processes run on x11, and SIGTERM ends the program with
// its store closed. x11 with DISPLAY unset leaves it no display at all: it says so and ends with
// its failure at once, never by a signal.
TEST(XWaylandIsland, UnderMutterAGdkBackendThatCannotRunIsIgnoredAndTheIslandShows) {
    MutterSession mutter(kWidth, kHeight);
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    auto scope = mutter.enter();
    XView x;
    ASSERT_TRUE(x.d());
    struct Case {
        const char* backend;
        bool display;
        const char* log;
    };
    int run = 0;
    for (const Case& c : {Case{"X11", true, "GDK_BACKEND=X11 is not followed (X11: the island runs only on x11 or wayland)"},
                          Case{"broadway", true, "GDK_BACKEND=broadway is not followed"},
                          Case{"x11", false, "no Wayland compositor with a layer shell and no X display"}}) {
        SCOPED_TRACE(c.backend);
        const fs::path dir = fs::path(mutter.runtime_dir()).parent_path() / ("brimvale" + std::to_string(++run));
        auto env = private_folders(dir, ::getuid(), ::getgid());
        env.push_back(std::string("GDK_BACKEND=") + c.backend);
        std::vector<std::string> argv{"/usr/bin/env"};
        if (!c.display) argv.insert(argv.end(), {"-u", "DISPLAY"});
        for (auto& a : with_log_on_stdout(BRIMVALE_DESKTOP_PATH)) argv.push_back(std::move(a));
        auto program = mutter.spawn(argv, env);
        ASSERT_TRUE(program->started());
        Log log(*program);
        EXPECT_TRUE(log.waits_for(c.log)) << log.all();
        if (!c.display) {
            const auto status = program->wait(10s);
            ASSERT_TRUE(status) << "the program went on without a display\n" << log.all();
            EXPECT_NE(*status, 0);
            EXPECT_LT(*status, 128) << "ended by a signal\n" << log.all();
            EXPECT_FALSE(any_wal(dir / "data"));
            continue;
        }
        std::optional<Window> island;
        ASSERT_TRUE(eventually([&] { return (island = x.find("Brimvale")).has_value(); })) << log.all();
        // The pill's top, opaque and dark, at the top in the middle of the screen.
        ASSERT_TRUE(eventually([&] {
            const auto p = island_pixel(x, *island, kWidth / 2, 4);
            return p && (*p >> 24) == 0xFF && (*p >> 16 & 0xFF) < 0x40 && (*p >> 8 & 0xFF) < 0x40 && (*p & 0xFF) < 0x40;
        }, 60s)) << "the pill was never drawn\n" << log.all();
        ASSERT_TRUE(eventually([&] { return any_wal(dir / "data") && descendants(program->pid()).size() >= 2; }))
            << "the store and WebKit's processes never started\n" << log.all();
        for (pid_t p : descendants(program->pid()))
            EXPECT_EQ(brimvale::testing::environment_value(p, "GDK_BACKEND"), "x11") << "process " << p;
        EXPECT_TRUE(alive(program->pid())) << log.all();
        program->signal(SIGTERM);
        EXPECT_EQ(program->wait(20s), 0) << log.all();
        EXPECT_FALSE(any_wal(dir / "data")) << "the store was left open";
    }
}


// Mutter nested in an Xvfb, where it has a seat: a Wayland window holding the keyboard, an X11 one
// open beside it that had the keyboard before, the panel opened with a click and closed with Escape
// before any field was used, or by Enter on a clipboard item; the keys typed next reach the Wayland
// window again, never the X11 one the window manager last named active, nor the island, each time.
TEST(XWaylandIsland, UnderNestedMutterClosingThePanelGivesTheKeyboardBackToTheWindowThatHadIt) {
    brimvale::testing::PrivateDisplay outer(kWidth, kHeight + kOuterStrip);
    if (!outer.ok()) GTEST_SKIP() << "no Xvfb";
    MutterSession mutter(kWidth, kHeight, outer.name());
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    const fs::path dir = fs::path(mutter.runtime_dir()).parent_path() / "brimvale";
    auto beneath = mutter.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                                 "1800x1000", "--title", "beneath"},
                                {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(wait_for_line(*beneath, "focus in", 30s)) << "the Wayland window never had the keyboard";
    auto program = mutter.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    auto scope = mutter.enter();
    XView x;
    ASSERT_TRUE(x.d());
    const auto island = island_once_drawn(x);
    ASSERT_TRUE(island) << "the pill was never drawn\n" << log.all();
    OuterSeat seat(outer.name());
    ASSERT_TRUE(seat.d());
    // An X11 window made active while the island runs, then the Wayland window clicked: from
    // XWayland no window is active since.
    auto beside = mutter.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                                "400x200", "--title", "beside"},
                               {"GDK_BACKEND=x11"});
    ASSERT_TRUE(wait_for_line(*beside, "focus in", 30s)) << "the X11 window never had the keyboard";
    ASSERT_TRUE(wait_for_line(*beneath, "focus out", 10s)) << "the Wayland window kept the keyboard";
    seat.click(200, kHeight - 100);
    ASSERT_TRUE(wait_for_line(*beneath, "focus in", 30s)) << "the Wayland window never had the keyboard back";
    // The click that opens the panel moves the keyboard to the island. It is made once the island
    // has the pointer on the pill: mutter shows the island some time after XWayland has drawn it,
    // and maps it anew as it gives the keyboard back, and a press before reached the window beneath.
    const auto click_pill = [&] { hover_then_press(seat, x, kWidth / 2, 6); };
    const std::string typed[] = {"text k", "text kk", "text kkk"};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(brimvale::testing::click_until_focus_out(*beneath, click_pill))
            << "the panel never took the keyboard\n" << log.all();
        seat.type({XK_Escape});
        ASSERT_TRUE(wait_for_line(*beneath, "focus in", 30s)) << "the keyboard never came back\n" << log.all();
        seat.type({XK_k});
        ASSERT_TRUE(wait_for_line(*beneath, typed[round], 10s)) << "the keys went elsewhere\n" << log.all();
    }
    // Enter on a clipboard item gives the keys back as its copy is made, the panel still open.
    auto clip = mutter.spawn({"/bin/sh", "-c", "printf brimvale-clip | xclip -selection clipboard"}, {});
    ASSERT_TRUE(clip->started());
    std::string text = "kkk";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message() << "Enter, round " << round);
        ASSERT_TRUE(brimvale::testing::click_until_focus_out(*beneath, click_pill))
            << "the panel never took the keyboard\n" << log.all();
        // The Clipboard tab clicked, shown or not, once the island has the pointer there (mutter
        // shows the window's growth to the panel some time after XWayland has it, and a press
        // before reached the window beneath), gives its search the keys; until its list has loaded
        // nothing is selected for Enter to copy.
        hover_then_press(seat, x, kWidth / 2 - 92, 20);
        ASSERT_TRUE(eventually([&] {
            seat.type({XK_Return});
            return wait_for_line(*beneath, "focus in", 3s).has_value();
        }, 30s)) << "the keyboard never came back\n" << log.all();
        seat.type({XK_k});
        text += 'k';
        ASSERT_TRUE(wait_for_line(*beneath, "text " + text, 10s)) << "the keys went elsewhere\n" << log.all();
        // The panel closes a moment after its copy; a click on its pill before is the open
        // panel's own and opens nothing.
        std::optional<desk::Shot> shot;
        ASSERT_TRUE(eventually([&] { return (shot = seat.shot()) && desk::pill_shows(*shot) && !desk::panel_below_pill(*shot); }, 30s))
            << "the panel never closed after its copy\n" << log.all();
    }
    EXPECT_TRUE(alive(program->pid()));
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0);
}

// Mutter nested in an Xvfb: a Wayland window holding the keyboard and an X11 window beside it, out
// of the island's box. The panel opened with a click, a click on the X11 window reaches it, closes
// the panel and gives it the keyboard: the keys typed next reach it, each time.
TEST(XWaylandIsland, UnderNestedMutterAClickOnAnX11WindowBesideTheOpenPanelReachesItWithTheKeys) {
    brimvale::testing::PrivateDisplay outer(kWidth, kHeight + kOuterStrip);
    if (!outer.ok()) GTEST_SKIP() << "no Xvfb";
    MutterSession mutter(kWidth, kHeight, outer.name());
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    OuterSeat seat(outer.name());
    ASSERT_TRUE(seat.d());
    const fs::path dir = fs::path(mutter.runtime_dir()).parent_path() / "brimvale";
    // On the right, from x 1200; the Wayland window, mapped over it, holds (700, 900) wherever
    // mutter puts it.
    auto x11 = mutter.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size", "700x900",
                             "--position", "1200,150", "--title", "x11"},
                            {"GDK_BACKEND=x11"});
    ASSERT_TRUE(wait_for_line(*x11, "ready", 30s)) << "the X11 window never drew";
    // Mapped last, the Wayland window has the keyboard.
    auto wayland = mutter.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size",
                                 "1000x900", "--title", "wayland"},
                                {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(wait_for_line(*wayland, "focus in", 30s)) << "the Wayland window never had the keyboard";
    auto program = mutter.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    auto scope = mutter.enter();
    XView x;
    ASSERT_TRUE(x.d());
    const auto island = island_once_drawn(x);
    ASSERT_TRUE(island) << "the pill was never drawn\n" << log.all();
    const auto x11_window = x.find("x11");
    ASSERT_TRUE(x11_window) << "the X11 window is not on the display";
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // Outside the island's box, and inside it beside the open panel (Today's, 820 x 412).
        const auto [cx, cy] = round % 2 == 0 ? std::pair(1700, 900) : std::pair(1420, 600);
        // The Wayland window takes the keyboard back with a click of its own.
        if (round > 0) {
            seat.click(700, 900);
            ASSERT_TRUE(wait_for_line(*wayland, "focus in", 30s)) << "the Wayland window never took the keyboard\n"
                                                                << log.all();
        }
        // The click that opens the panel, once the island has the pointer on the pill, moves the
        // keyboard to the island.
        ASSERT_TRUE(brimvale::testing::click_until_focus_out(*wayland, [&] { hover_then_press(seat, x, kWidth / 2, 6); }))
            << "the panel never took the keyboard\n" << log.all();
        // Once the island's window has come down to the open panel's box (it takes the whole box
        // while the panel opens), the point is beside it.
        XGeometry g;
        ASSERT_TRUE(eventually([&] {
            g = geometry_of(x, *island);
            return g.width < 960 && (cx >= g.x + g.width || cy >= g.y + g.height);
        }, 20s)) << "the island's window stayed " << g.width << "x" << g.height << " over " << cx << "," << cy;
        seat.click(cx, cy);
        ASSERT_TRUE(wait_for_line(*x11, "click", 10s)) << "the click never reached the X11 window\n" << log.all();
        // The X focus in the X11 window (its toplevel or the toolkit's focus window inside it).
        ASSERT_TRUE(eventually([&] { return x.focus_within(*x11_window); }, 10s))
            << "the X11 window never got the X focus\n" << log.all();
        seat.type({XK_k});
        ASSERT_TRUE(wait_for_line(*x11, "text " + std::string(round + 1, 'k'), 10s))
            << "the keys went elsewhere\n" << log.all();
    }
    EXPECT_TRUE(alive(program->pid()));
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0);
}

// Mutter nested in an Xvfb, an X11 window with the keyboard: a click on the pill and one on the X11
// window just after, both made before the program takes in the first (held still meanwhile, as a
// busy machine holds it). The panel opens and closes again at once, asking for no keyboard: the
// keys typed next reach the X11 window.
TEST(XWaylandIsland, UnderNestedMutterAClickElsewhereBeforeThePanelHasOpenedKeepsTheKeysThere) {
    brimvale::testing::PrivateDisplay outer(kWidth, kHeight + kOuterStrip);
    if (!outer.ok()) GTEST_SKIP() << "no Xvfb";
    MutterSession mutter(kWidth, kHeight, outer.name());
    if (!mutter.ok()) GTEST_SKIP() << mutter.why();
    OuterSeat seat(outer.name());
    ASSERT_TRUE(seat.d());
    const fs::path dir = fs::path(mutter.runtime_dir()).parent_path() / "brimvale";
    auto x11 = mutter.spawn({"/usr/bin/python3", brimvale::testing::wayland_test_window_script(), "--size", "700x900",
                             "--position", "1200,150", "--title", "x11"},
                            {"GDK_BACKEND=x11"});
    ASSERT_TRUE(wait_for_line(*x11, "focus in", 30s)) << "the X11 window never had the keyboard";
    auto program = mutter.spawn(with_log_on_stdout(BRIMVALE_DESKTOP_PATH), private_folders(dir, ::getuid(), ::getgid()));
    Log log(*program);
    auto scope = mutter.enter();
    XView x;
    ASSERT_TRUE(x.d());
    const auto island = island_once_drawn(x);
    ASSERT_TRUE(island) << "the pill was never drawn\n" << log.all();
    // The island's window grows to the box as the panel opens and comes back to the pill as it closes.
    XSelectInput(x.d(), *island, StructureNotifyMask);
    const auto configured = [&](auto wanted) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            const auto event = brimvale::testing::next_x_event(x.d());
            if (event && event->type == ConfigureNotify && event->xconfigure.window == *island &&
                wanted(event->xconfigure.height))
                return true;
        }
        return false;
    };
    const int at = hover(seat, x, kWidth / 2, 6);
    program->signal(SIGSTOP);
    press(seat, at, 6);
    seat.click(1700, 900);
    const bool reached = wait_for_line(*x11, "click", 10s).has_value();
    program->signal(SIGCONT);
    ASSERT_TRUE(reached) << "the click never reached the X11 window";
    ASSERT_TRUE(configured([](int height) { return height >= 300; })) << "the panel never opened\n" << log.all();
    ASSERT_TRUE(configured([](int height) { return height < 100; })) << "the panel stayed open\n" << log.all();
    seat.type({XK_k});
    std::string heard;
    while (auto line = x11->read_line(10s)) {
        heard += *line + "\n";
        if (*line == "text k" || *line == "focus out") break;
    }
    EXPECT_TRUE(heard.ends_with("text k\n")) << "the X11 window heard:\n" << heard << log.all();
    EXPECT_TRUE(alive(program->pid()));
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20s), 0);
}

}  // namespace
