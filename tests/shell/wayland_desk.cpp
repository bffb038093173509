// The helpers of wayland_desk.h: grim's and KWin's screenshots, the virtual pointer and keyboard,
// KWin's fake input, and the pill and tab bar as a screenshot shows them.
#include "wayland_desk.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <fstream>
#include <string_view>
#include <thread>
#include <utility>

#include "support/program_run.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace brimvale::wayland_desk {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::eventually;
using testing::KWinSession;
using testing::SwaySession;
using testing::wait_for_line;
namespace fs = std::filesystem;

std::optional<Shot> screenshot(const SwaySession& sway, const fs::path& file, const std::string& output) {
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

namespace {

bool dark(std::uint32_t p) { return (p >> 16 & 0xFF) < 0x20 && (p >> 8 & 0xFF) < 0x20 && (p & 0xFF) < 0x20; }

template <class Session>
std::unique_ptr<ChildProcess> spawn_window_beneath(const Session& session, const std::vector<std::string>& options) {
    std::vector<std::string> argv{"/usr/bin/python3", testing::wayland_test_window_script(), "--color", "2E8B57"};
    argv.insert(argv.end(), options.begin(), options.end());
    auto window = session.spawn(argv, {"GDK_BACKEND=wayland"});
    if (!wait_for_line(*window, "ready", 30s)) return nullptr;
    return window;
}

}  // namespace

std::unique_ptr<ChildProcess> window_beneath(const SwaySession& sway, const std::vector<std::string>& options) {
    return spawn_window_beneath(sway, options);
}

std::unique_ptr<ChildProcess> window_beneath(const KWinSession& kwin, const std::vector<std::string>& options) {
    return spawn_window_beneath(kwin, options);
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

namespace {

// The display's first seat and its manager of `interface`, both bound at version 1.
struct SeatAndManager {
    wl_seat* seat = nullptr;
    void* manager = nullptr;
};
SeatAndManager bind_seat_and(wl_display* display, const wl_interface& interface) {
    struct Wanted {
        const wl_interface* interface;
        SeatAndManager found;
    } wanted{&interface, {}};
    wl_registry* registry = wl_display_get_registry(display);
    static const wl_registry_listener listener{
        .global =
            [](void* data, wl_registry* r, std::uint32_t name, const char* offered, std::uint32_t) {
                auto* w = static_cast<Wanted*>(data);
                if (std::string_view(offered) == w->interface->name && !w->found.manager)
                    w->found.manager = wl_registry_bind(r, name, w->interface, 1);
                if (std::string_view(offered) == wl_seat_interface.name && !w->found.seat)
                    w->found.seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
            },
        .global_remove = [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry_add_listener(registry, &listener, &wanted);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    return wanted.found;
}

}  // namespace

VirtualPointer::VirtualPointer(const std::string& socket) : m_display(wl_display_connect(socket.c_str())) {
    if (!m_display) return;
    const auto found = bind_seat_and(m_display, zwlr_virtual_pointer_manager_v1_interface);
    m_seat = found.seat;
    m_manager = static_cast<zwlr_virtual_pointer_manager_v1*>(found.manager);
    if (m_manager) m_pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(m_manager, m_seat);
    wl_display_roundtrip(m_display);
}

VirtualPointer::~VirtualPointer() {
    if (m_pointer) zwlr_virtual_pointer_v1_destroy(m_pointer);
    if (m_manager) zwlr_virtual_pointer_manager_v1_destroy(m_manager);
    if (m_seat) wl_seat_destroy(m_seat);
    if (m_display) wl_display_disconnect(m_display);
}

void VirtualPointer::move(int x, int y) {
    zwlr_virtual_pointer_v1_motion_absolute(m_pointer, now(), x, y, kWidth, kHeight);
    zwlr_virtual_pointer_v1_frame(m_pointer);
    wl_display_roundtrip(m_display);
}

void VirtualPointer::click(int x, int y) {
    move(x, y);
    // The surface's pointer frames arrive before the press, as a hand's would.
    std::this_thread::sleep_for(300ms);
    for (auto state : {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
        zwlr_virtual_pointer_v1_button(m_pointer, now(), BTN_LEFT, state);
        zwlr_virtual_pointer_v1_frame(m_pointer);
        wl_display_roundtrip(m_display);
    }
}

void VirtualPointer::click_then(int x, int y, int then_x, int then_y) {
    click(x, y);
    zwlr_virtual_pointer_v1_motion_absolute(m_pointer, now(), then_x, then_y, kWidth, kHeight);
    zwlr_virtual_pointer_v1_frame(m_pointer);
    for (auto state : {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
        zwlr_virtual_pointer_v1_button(m_pointer, now(), BTN_LEFT, state);
        zwlr_virtual_pointer_v1_frame(m_pointer);
    }
    wl_display_roundtrip(m_display);
}

VirtualKeyboard::VirtualKeyboard(const std::string& socket) : m_display(wl_display_connect(socket.c_str())) {
    if (!m_display) return;
    const auto found = bind_seat_and(m_display, zwp_virtual_keyboard_manager_v1_interface);
    m_seat = found.seat;
    m_manager = static_cast<zwp_virtual_keyboard_manager_v1*>(found.manager);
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

VirtualKeyboard::~VirtualKeyboard() {
    if (m_keyboard) zwp_virtual_keyboard_v1_destroy(m_keyboard);
    if (m_manager) zwp_virtual_keyboard_manager_v1_destroy(m_manager);
    if (m_seat) wl_seat_destroy(m_seat);
    if (m_display) wl_display_disconnect(m_display);
}

void VirtualKeyboard::key(std::uint32_t code) {
    for (auto state : {WL_KEYBOARD_KEY_STATE_PRESSED, WL_KEYBOARD_KEY_STATE_RELEASED}) {
        zwp_virtual_keyboard_v1_key(m_keyboard, m_time += 20, code, state);
        wl_display_roundtrip(m_display);
    }
}

FakeInput::FakeInput(const KWinSession& kwin)
    : m_helper(kwin.spawn({BRIMVALE_KWIN_FAKE_INPUT_PATH}, {"ASAN_OPTIONS=detect_leaks=0"})), m_ok(wait_for_line(*m_helper, "ready", 10s)) {}

bool FakeInput::run(const std::string& command) {
    return m_helper->write_line(command) && wait_for_line(*m_helper, "ok", 10s).has_value();
}

bool has_brimvale_toplevel(const SwaySession& sway) {
    const auto tree = sway.swaymsg({"-t", "get_tree"});
    return !tree || tree->find("\"Brimvale\"") != std::string::npos || tree->find("brimvale\"") != std::string::npos;
}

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

std::optional<int> pill_middle(const Shot& shot) {
    int run = 0, longest = 0, end = 0;
    for (int x = 0; x < shot.width; ++x) {
        run = dark(shot.at(x, 1)) && !dark(shot.at(x, shot.height - 40)) ? run + 1 : 0;
        if (run > longest) longest = run, end = x;
    }
    if (longest < 100) return std::nullopt;
    return end - longest / 2;
}

int differing(const Shot& a, const Shot& b, int left, int top, int right, int bottom) {
    int count = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (a.at(x, y) != b.at(x, y)) ++count;
    return count;
}

Desk sway_desk(const SwaySession& sway, VirtualPointer& pointer, VirtualKeyboard& keyboard, const fs::path& file) {
    return {[&pointer](int x, int y) { pointer.click(x, y); }, [&keyboard](std::uint32_t code) { keyboard.key(code); },
            [&sway, file] { return screenshot(sway, file); }};
}

Desk kwin_desk(const KWinSession& kwin, FakeInput& input, const fs::path& file) {
    return {[&input](int x, int y) { input.click(x, y); }, [&input](std::uint32_t code) { input.key(code); },
            [&kwin, file] { return screenshot(kwin, file); }};
}

bool pill_shows(const Shot& shot) { return dark(shot.at(shot.width / 2 - 60, 2)) && dark(shot.at(shot.width / 2 + 60, 2)); }

bool panel_below_pill(const Shot& shot) {
    int count = 0;
    const int y = shot.height / 6;
    for (int x = shot.width / 2 - shot.width / 10; x < shot.width / 2 + shot.width / 10; ++x) count += dark(shot.at(x, y));
    return count > shot.width / 10;
}

bool click_pill_until(const Desk& desk, const std::function<bool(const Shot&)>& opened) {
    for (int made = 0; made < 3; ++made) {
        std::optional<Shot> shot;
        if (!eventually([&] { return (shot = desk.shot()) && pill_shows(*shot); }, 60s)) return false;
        if (opened(*shot)) return true;
        desk.click(kPillX, kPillY);
        bool showed = false;
        const bool done = eventually([&] {
            if (!(shot = desk.shot())) return false;
            if (opened(*shot)) return true;
            showed = showed || panel_below_pill(*shot);
            return false;
        }, 30s);
        if (done) return true;
        if (showed) return false;
    }
    return false;
}

std::vector<int> open_on_today(const Desk& desk) {
    std::vector<int> tabs;
    const bool open = click_pill_until(desk, [&](const Shot& shot) {
        return (tabs = tab_centres(shot, kTodayLeft, kTodayRight)).size() == 10;
    });
    return open ? tabs : std::vector<int>{};
}

}  // namespace brimvale::wayland_desk
