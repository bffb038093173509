// The key state and the pointer read from a real X server: a private Xvfb whose keys and mouse are
// worked through XTest on a connection of the test's own, as another program's devices would.
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/key_state.h"
#include "platform/linux/x11_keys.h"
#include "platform/linux/recorded_wake.h"
#include "platform/linux/x11_cursor_source.h"
#include "support/private_display.h"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using brimvale::platform::make_x11_cursor_source;
using brimvale::platform::RecordedWake;
using brimvale::testing::PrivateDisplay;

constexpr std::uint32_t vk_left_shift = 0xA0, vk_right_control = 0xA3, vk_a = 0x41;

// Another program's keyboard and mouse on the same server.
class Keyboard {
public:
    Keyboard() : m_display(XOpenDisplay(nullptr)) {}
    ~Keyboard() {
        if (m_display) XCloseDisplay(m_display);
    }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;
    bool ok() const { return m_display != nullptr; }

    // Returns once the server has taken the key.
    void press(KeySym sym, bool down) {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, sym), down ? True : False, CurrentTime);
        XSync(m_display, False);
    }
    void move_to(int x, int y) {
        XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
        XSync(m_display, False);
    }
    // As a program that warps the pointer: no device moves, so the server sends no raw event.
    void warp_to(int x, int y) {
        XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, x, y);
        XSync(m_display, False);
    }
    // Sent together at the next sync.
    void queue_warp(int x, int y) { XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, x, y); }
    void queue_move(int x, int y) { XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime); }
    void sync() { XSync(m_display, False); }
    void button(unsigned number, bool down) {
        XTestFakeButtonEvent(m_display, number, down ? True : False, CurrentTime);
        XSync(m_display, False);
    }

private:
    Display* m_display;
};

// The server sends the key event to the reader's connection by itself: give it a moment to arrive.
template <class F>
bool eventually(F done) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(X11KeyState, KeyHeldBeforeTheFirstReadIsDown) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    Keyboard keyboard;
    ASSERT_TRUE(keyboard.ok());
    keyboard.press(XK_Shift_L, true);

    auto keys = brimvale::platform::make_x11_keys().state;
    EXPECT_TRUE(keys->is_key_down(vk_left_shift));
    EXPECT_FALSE(keys->is_key_down(vk_right_control));
    EXPECT_FALSE(keys->is_key_down(0x1234));  // no such virtual key
}

// The keymap is never read again by age here: only the server's key events can make a change seen.
TEST(X11KeyState, FollowsEveryPressAndRelease) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    Keyboard keyboard;
    ASSERT_TRUE(keyboard.ok());
    auto keys = brimvale::platform::make_x11_keys(brimvale::platform::KeyPath::desktop, std::chrono::hours(1)).state;
    ASSERT_FALSE(keys->is_key_down(vk_right_control));

    struct Step {
        KeySym sym;
        bool down;
        std::uint32_t vk;
    };
    const Step steps[] = {{XK_Control_R, true, vk_right_control}, {XK_a, true, vk_a},
                          {XK_Control_R, false, vk_right_control}, {XK_Shift_L, true, vk_left_shift},
                          {XK_a, false, vk_a}, {XK_Shift_L, false, vk_left_shift},
                          {XK_Control_R, true, vk_right_control}, {XK_Control_R, false, vk_right_control}};
    for (const auto& step : steps) {
        keyboard.press(step.sym, step.down);
        EXPECT_TRUE(eventually([&] { return keys->is_key_down(step.vk) == step.down; }))
            << "vk " << step.vk << (step.down ? " press" : " release");
    }
    EXPECT_FALSE(keys->is_key_down(vk_right_control));
    EXPECT_FALSE(keys->is_key_down(vk_left_shift));
    EXPECT_FALSE(keys->is_key_down(vk_a));
}

// As with the keys, the pointer is never asked again by age here: only its raw events make a change seen.
TEST(X11Cursor, KeptPointerFollowsEveryMoveAndButton) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    Keyboard mouse;
    ASSERT_TRUE(mouse.ok());
    mouse.move_to(10, 20);
    auto cursor = make_x11_cursor_source(std::chrono::hours(1));
    ASSERT_EQ(cursor->cursor_position(), (brimvale::platform::ScreenPoint{10, 20}));
    EXPECT_FALSE(cursor->mouse_buttons().any());

    for (const auto& [x, y] : {std::pair{300, 400}, std::pair{301, 400}, std::pair{0, 0}}) {
        mouse.move_to(x, y);
        EXPECT_TRUE(eventually([&] { return cursor->cursor_position() == brimvale::platform::ScreenPoint{x, y}; }))
            << x << "," << y;
    }
    struct Step {
        unsigned number;
        bool down;
        brimvale::platform::MouseButtons held;
    };
    const Step steps[] = {{1, true, {true, false}}, {3, true, {true, true}}, {1, false, {false, true}}, {3, false, {}}};
    for (const auto& step : steps) {
        mouse.button(step.number, step.down);
        EXPECT_TRUE(eventually([&] { return cursor->mouse_buttons() == step.held; }))
            << "button " << step.number << (step.down ? " press" : " release");
    }
}

// A warp makes no pointer event, so the kept answer stands until it is forgotten.
TEST(X11Cursor, AWarpedPointerIsSeenOnceTheKeptAnswerIsForgotten) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    Keyboard mouse;
    ASSERT_TRUE(mouse.ok());
    mouse.move_to(10, 20);
    auto cursor = make_x11_cursor_source(std::chrono::hours(1));
    ASSERT_EQ(cursor->cursor_position(), (brimvale::platform::ScreenPoint{10, 20}));
    mouse.warp_to(500, 30);
    std::this_thread::sleep_for(100ms);  // time for an event, were there one
    EXPECT_EQ(cursor->cursor_position(), (brimvale::platform::ScreenPoint{10, 20}));
    cursor->forget_kept();
    EXPECT_EQ(cursor->cursor_position(), (brimvale::platform::ScreenPoint{500, 30}));
}

// A watcher sleeping on the pointer: woken by each move and button, and by nothing while it is still.
TEST(X11Cursor, WatchersAreWokenByEveryMoveAndButton) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    Keyboard mouse;
    ASSERT_TRUE(mouse.ok());
    auto cursor = make_x11_cursor_source();
    auto wake = std::make_shared<brimvale::WakeSignal>();
    ASSERT_TRUE(cursor->watch_input(wake));

    std::uint64_t seen = wake->count();
    EXPECT_FALSE(wake->wait_past(seen, 300ms)) << "woken with the mouse still";
    for (int step = 0; step < 3; ++step) {
        seen = wake->count();
        if (step == 0) mouse.move_to(50, 60);
        if (step == 1) mouse.button(1, true);
        if (step == 2) mouse.button(1, false);
        EXPECT_TRUE(wake->wait_past(seen, 10s)) << "step " << step;
    }
}

// A program that warps the pointer moves no device, so no raw event tells of it; once the pointer is
// watched, the warp wakes the watcher and the kept answer gives way to the new position.
TEST(X11Cursor, AWatchedPointerFollowsAWarp) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    Keyboard mouse;
    ASSERT_TRUE(mouse.ok());
    mouse.move_to(10, 20);
    auto cursor = make_x11_cursor_source(std::chrono::hours(1));
    auto wake = std::make_shared<brimvale::WakeSignal>();
    ASSERT_TRUE(cursor->watch_input(wake));
    ASSERT_EQ(cursor->cursor_position(), (brimvale::platform::ScreenPoint{10, 20}));
    for (const auto& [x, y] : {std::pair{500, 30}, std::pair{501, 30}, std::pair{0, 700}}) {
        const std::uint64_t seen = wake->count();
        mouse.warp_to(x, y);
        EXPECT_TRUE(wake->wait_past(seen, 10s)) << "not woken by the warp to " << x << "," << y;
        EXPECT_TRUE(eventually([&] { return cursor->cursor_position() == brimvale::platform::ScreenPoint{x, y}; }))
            << x << "," << y;
    }
}

// Every recorded motion wakes the watchers in the watch's batches, never one by one: the watch waits
// 8 ms after each wake, so however the burst is spread, no more wakes than that allows are counted.
// A real move is heard twice, raw and recorded, and still counts once.
TEST(X11Cursor, ABurstOfMovesWakesTheWatchersOncePerBatch) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    Keyboard mouse;
    ASSERT_TRUE(mouse.ok());
    auto cursor = make_x11_cursor_source(std::chrono::hours(1));
    auto wake = std::make_shared<brimvale::WakeSignal>();
    ASSERT_TRUE(cursor->watch_input(wake));
    for (const bool warps : {true, false}) {
        constexpr int kMoves = 400;
        const std::uint64_t before = wake->count();
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < kMoves; ++i) {
            if (warps) mouse.queue_warp(100 + i % 2, 100);
            else mouse.queue_move(200 + i % 2, 100);
        }
        mouse.sync();
        // The last move is heard once the wakes stop coming.
        std::uint64_t seen = before;
        while (wake->wait_past(seen, 300ms)) seen = wake->count();
        const std::uint64_t wakes = wake->count() - before;
        const auto batches = (std::chrono::steady_clock::now() - started) / 8ms + 1;
        EXPECT_GE(wakes, 1u) << (warps ? "warps" : "moves");
        EXPECT_LE(wakes, static_cast<std::uint64_t>(batches)) << (warps ? "warps" : "moves");
        EXPECT_EQ(cursor->cursor_position(), (brimvale::platform::ScreenPoint{warps ? 101 : 201, 100}));
    }
}

// The watch's wake-up from the recording, with motions recorded while the watch is taking a batch
// (after the wake-up is read, before the batch is closed): each is taken with some batch, and the
// first motion after a take always wakes the watch again.
TEST(X11Cursor, AMotionRecordedWhileTheWatchTakesABatchNeverLeavesItAsleep) {
    const auto readable = [](const RecordedWake& wake) {
        pollfd fd{wake.fd(), POLLIN, 0};
        return ::poll(&fd, 1, 0) == 1;
    };
    struct Case {
        const char* name;
        int before;   // motions recorded before the watch woke
        int between;  // motions recorded while it takes the batch
    };
    for (const Case c : {Case{"a batch joined", 1, 1}, Case{"a batch joined by many", 3, 5},
                         Case{"woken by a raw event", 0, 1}, Case{"nothing between", 2, 0}}) {
        SCOPED_TRACE(c.name);
        RecordedWake wake;
        ASSERT_TRUE(wake);
        for (int i = 0; i < c.before; ++i) wake.recorded();
        EXPECT_EQ(readable(wake), c.before > 0);
        const bool taken = wake.take([&] {
            for (int i = 0; i < c.between; ++i) wake.recorded();
        });
        EXPECT_EQ(taken, c.before + c.between > 0);
        // A wake-up left over (a motion between with none before) finds an empty batch.
        if (readable(wake)) {
            EXPECT_FALSE(wake.take());
        }
        EXPECT_FALSE(readable(wake));
        wake.recorded();
        EXPECT_TRUE(readable(wake)) << "a later motion did not wake the watch";
        EXPECT_TRUE(wake.take());
    }
}

// The server going while the pointer is watched (XWayland ending, the X server killed) ends the
// watch's threads, the raw events' and the recording's, and the source goes with no wait on
// another thread than the one that met the loss.
TEST(X11Cursor, AWatchedPointerLetsGoOfAServerThatWent) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    auto cursor = make_x11_cursor_source(std::chrono::hours(1));
    auto wake = std::make_shared<brimvale::WakeSignal>();
    ASSERT_TRUE(cursor->watch_input(wake));
    ASSERT_TRUE(cursor->cursor_position());
    display.kill_server();
    // Met here, let go of on another thread, as the program's watchers and its end do.
    cursor->forget_kept();
    EXPECT_EQ(cursor->cursor_position(), std::nullopt);
    std::promise<void> gone;
    auto done = gone.get_future();
    std::thread([cursor = std::move(cursor), gone = std::move(gone)]() mutable {
        cursor.reset();
        gone.set_value();
    }).detach();
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready) << "the source never let go of the server";
}

TEST(X11KeyState, NoDisplayReadsEveryKeyUp) {
    const char* previous = std::getenv("DISPLAY");
    const std::string saved = previous ? previous : "";
    ::setenv("DISPLAY", ":65000", 1);
    auto keys = brimvale::platform::make_x11_keys().state;
    EXPECT_FALSE(keys->is_key_down(vk_left_shift));
    EXPECT_FALSE(keys->is_key_down(vk_left_shift));
    auto cursor = make_x11_cursor_source();
    EXPECT_FALSE(cursor->cursor_position());
    EXPECT_FALSE(cursor->mouse_buttons().any());
    EXPECT_FALSE(cursor->watch_input(std::make_shared<brimvale::WakeSignal>())) << "its watcher polls instead";
    if (previous) {
        ::setenv("DISPLAY", saved.c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
}

}  // namespace
