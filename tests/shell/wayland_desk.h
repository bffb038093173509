#pragma once
// A Wayland session as the island's tests meet it: screenshots read back as pixels, a pointer and
// keyboard of the test's own (virtual ones under sway, KWin's fake input under KWin), and what the
// screen shows of the pill and the open panel's tab bar.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/wayland_session.h"

struct wl_display;
struct wl_seat;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace brimvale::wayland_desk {

inline constexpr std::uint32_t kBeneath = 0x2E8B57;  // the test window's colour
inline constexpr int kWidth = 1920, kHeight = 1080;
// The resting pill's middle on the screen: the island is 960 wide, centred at the top.
inline constexpr int kPillX = 960, kPillY = 12;
// The page's panel and tab bar on a screen kWidth wide with the island at its top centre.
inline constexpr int kTodayLeft = kPillX - 820 / 2, kTodayRight = kPillX + 820 / 2;

// A screenshot through grim (binary PPM), read back as 0xRRGGBB pixels.
struct Shot {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    std::uint32_t at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return (std::uint32_t(rgb[i]) << 16) | (std::uint32_t(rgb[i + 1]) << 8) | rgb[i + 2];
    }
};

// The whole layout, or one output of it.
std::optional<Shot> screenshot(const testing::SwaySession& sway, const std::filesystem::path& file,
                               const std::string& output = {});
std::optional<Shot> screenshot(const testing::KWinSession& kwin, const std::filesystem::path& file);
std::optional<Shot> read_ppm(const std::filesystem::path& file);

// The test window on the session's Wayland display, of the colour kBeneath, with `options` of its
// own (a title, a size), once it has drawn; none when it never did.
std::unique_ptr<testing::ChildProcess> window_beneath(const testing::SwaySession& sway,
                                                      const std::vector<std::string>& options = {});
std::unique_ptr<testing::ChildProcess> window_beneath(const testing::KWinSession& kwin,
                                                      const std::vector<std::string>& options = {});

// A pointer of the test's own through zwlr_virtual_pointer_manager_v1, as a user's mouse.
class VirtualPointer {
public:
    explicit VirtualPointer(const std::string& socket);
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;

    bool ok() const { return m_pointer != nullptr; }
    void move(int x, int y);
    void click(int x, int y);
    // A click at (x, y), and at once one at (then_x, then_y), as a hand quick to move on.
    void click_then(int x, int y, int then_x, int then_y);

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
    explicit VirtualKeyboard(const std::string& socket);
    ~VirtualKeyboard();
    VirtualKeyboard(const VirtualKeyboard&) = delete;
    VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

    bool ok() const { return m_ok; }
    // An evdev code: KEY_ESC or KEY_W.
    void key(std::uint32_t code);

private:
    wl_display* m_display;
    wl_seat* m_seat = nullptr;
    zwp_virtual_keyboard_manager_v1* m_manager = nullptr;
    zwp_virtual_keyboard_v1* m_keyboard = nullptr;
    bool m_ok = false;
    std::uint32_t m_time = 1000;
};

// A pointer and keyboard of the test's own through KWin's fake input, by a helper run as the
// compositor's user.
class FakeInput {
public:
    explicit FakeInput(const testing::KWinSession& kwin);

    bool ok() const { return m_ok; }
    bool click(int x, int y) { return run("click " + std::to_string(x) + " " + std::to_string(y)); }
    bool key(std::uint32_t code) { return run("key " + std::to_string(code)); }

private:
    bool run(const std::string& command);

    std::unique_ptr<testing::ChildProcess> m_helper;
    bool m_ok;
};

// Whether sway's tree holds a toplevel of the program (true when sway does not answer).
bool has_brimvale_toplevel(const testing::SwaySession& sway);

// The middle of each tab label in the open panel's tab bar, left to right (screen pixels).
std::vector<int> tab_centres(const Shot& shot, int panel_left, int panel_right);

// The middle of the longest dark run along a screenshot's top row (the pill above its eyes), sway's
// grey below it; nothing where there is none.
std::optional<int> pill_middle(const Shot& shot);

// Pixels of the band that differ between two screenshots.
int differing(const Shot& a, const Shot& b, int left, int top, int right, int bottom);

// A session as the test's hands and eyes meet it: a click and a key (an evdev code) of its seat,
// and a screenshot of the whole screen.
struct Desk {
    std::function<void(int, int)> click;
    std::function<void(std::uint32_t)> key;
    std::function<std::optional<Shot>()> shot;
};

Desk sway_desk(const testing::SwaySession& sway, VirtualPointer& pointer, VirtualKeyboard& keyboard,
               const std::filesystem::path& file);
Desk kwin_desk(const testing::KWinSession& kwin, FakeInput& input, const std::filesystem::path& file);

// Whether the island shows at the top of the screen, in the middle: the pill at rest, grown under
// the pointer (which may cut its top row in two) or opened.
bool pill_shows(const Shot& shot);

// Whether a panel shows below the pill: dark across the middle of the row a sixth down the screen,
// which every panel covers at any scale and neither the resting nor the grown pill reaches.
bool panel_below_pill(const Shot& shot);

// Once the pill shows, clicks it until `opened` holds of the screen, at most three times. Each
// click is awaited for 30 s and made again only where no panel showed meanwhile: a busy machine may
// draw the opening panel many seconds after the page took the click, and a click made again then
// lands on the open panel's tab bar.
bool click_pill_until(const Desk& desk, const std::function<bool(const Shot&)>& opened);

// Clicks the pill until the panel shows on Today: the middles of its ten tab labels, or none.
std::vector<int> open_on_today(const Desk& desk);

}  // namespace brimvale::wayland_desk
