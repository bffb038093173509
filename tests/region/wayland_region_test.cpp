// The region picture through wlr-screencopy on a headless sway: a window of four coloured
// quarters fills the output, and the area read around its middle has each quarter's colour up to
// the exact middle pixel, as shown and as the capture's PNG, on a plain, a turned and a scaled
// output.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "base/imaging/imaging.h"
#include "platform/linux/wayland_screen.h"
#include "region/capture.h"
#include "support/wayland_session.h"

using namespace brimvale;
using namespace std::chrono_literals;

namespace {

using platform::MonitorEntry;
using platform::ScreenFailure;
using Rgb = std::array<std::uint8_t, 3>;

constexpr std::array<Rgb, 4> kQuarters{Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}, Rgb{255, 255, 255}};
constexpr std::uint32_t kSide = 40;  // the area read around the middle

Rgb pixel_of(const platform::ScreenArea& area, std::uint32_t x, std::uint32_t y) {
    const auto* p = &area.bgra[y * area.row_pitch + x * 4];
    return {p[2], p[1], p[0]};
}

// The quarter each pixel of the area around the middle should show.
::testing::AssertionResult shows_quarters(const platform::ScreenArea& area) {
    if (area.width != kSide || area.height != kSide) return ::testing::AssertionFailure() << "area size";
    for (std::uint32_t y = 0; y < kSide; ++y)
        for (std::uint32_t x = 0; x < kSide; ++x) {
            const auto want = kQuarters[(y >= kSide / 2 ? 2 : 0) + (x >= kSide / 2 ? 1 : 0)];
            const auto got = pixel_of(area, x, y);
            if (got != want)
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << int(got[0]) << ","
                                                     << int(got[1]) << "," << int(got[2]);
        }
    return ::testing::AssertionSuccess();
}

class ScreencopyRegion : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sway.ok()) GTEST_SKIP() << sway.why();
        scope.emplace(sway.enter());
        window = sway.spawn({"/usr/bin/python3", PATTERN_WINDOW}, {"GDK_BACKEND=wayland"});
        ASSERT_TRUE(window && window->started());
        ASSERT_TRUE(window->read_line(20s)) << "the pattern window never drew";
    }

    std::optional<MonitorEntry> only_monitor() {
        auto list = screen->monitors();
        if (!list || list->size() != 1) return std::nullopt;
        return list->front();
    }

    // Reads the middle until the window has redrawn for the output as it is now (bounded).
    Result<platform::ScreenArea, ScreenFailure> middle_once_drawn(const MonitorEntry& m) {
        const auto left = m.left + m.width / 2 - std::int32_t{kSide / 2};
        const auto top = m.top + m.height / 2 - std::int32_t{kSide / 2};
        Result<platform::ScreenArea, ScreenFailure> area = fail(ScreenFailure::failed);
        for (int i = 0; i < 100; ++i) {
            area = screen->grab_area(m, left, top, kSide, kSide, nullptr);
            if (area && shows_quarters(*area)) break;
            std::this_thread::sleep_for(100ms);
        }
        return area;
    }

    brimvale::testing::SwaySession sway{brimvale::testing::SwayOptions{.xwayland = false, .width = 640, .height = 480}};
    std::optional<brimvale::testing::EnvScope> scope;
    std::unique_ptr<brimvale::testing::ChildProcess> window;
    std::shared_ptr<platform::ScreenSource> screen = platform::make_screencopy_source();
};

TEST_F(ScreencopyRegion, TheAreaShowsTheSelectedPixelsOfThePattern) {
    auto monitor = only_monitor();
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->left, 0);
    EXPECT_EQ(monitor->top, 0);
    EXPECT_EQ(monitor->width, 640);
    EXPECT_EQ(monitor->height, 480);
    EXPECT_EQ(monitor->dpi, 96u);
    auto area = middle_once_drawn(*monitor);
    ASSERT_TRUE(area) << int(area.error());
    EXPECT_TRUE(shows_quarters(*area));

    // The whole capture: the rectangle drawn around the middle comes out as the PNG's pixels.
    std::atomic<bool> cancel{false};
    const region::RegionRect rect{300, 220, kSide, kSide};
    const std::vector<platform::ScreenPoint> outline{{300, 220}, {340, 220}, {340, 260}, {300, 260}};
    auto capture = region::capture_monitor_area(*screen, *monitor, rect, outline, cancel, nullptr);
    ASSERT_TRUE(capture) << int(capture.error());
    EXPECT_EQ(capture->rect, rect);
    auto png = imaging::decode(capture->png.bytes());
    ASSERT_TRUE(png);
    ASSERT_EQ(png->width, kSide);
    ASSERT_EQ(png->height, kSide);
    for (auto [x, y, quarter] : {std::tuple{0u, 0u, 0}, {19u, 19u, 0}, {20u, 19u, 1}, {39u, 0u, 1}, {19u, 20u, 2},
                                 {0u, 39u, 2}, {20u, 20u, 3}, {39u, 39u, 3}}) {
        const auto* p = &png->pixels[(y * kSide + x) * 4];
        EXPECT_EQ((Rgb{p[0], p[1], p[2]}), kQuarters[quarter]) << x << "," << y;
        EXPECT_EQ(p[3], 255);
    }
}

TEST_F(ScreencopyRegion, ATurnedOutputIsReadAsShown) {
    ASSERT_TRUE(sway.swaymsg({"output", "*", "transform", "90"}));
    std::optional<MonitorEntry> monitor;
    for (int i = 0; i < 100 && !(monitor && monitor->width == 480); ++i, std::this_thread::sleep_for(50ms))
        monitor = only_monitor();
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->width, 480);
    EXPECT_EQ(monitor->height, 640);
    auto area = middle_once_drawn(*monitor);
    ASSERT_TRUE(area) << int(area.error());
    EXPECT_TRUE(shows_quarters(*area));
}

TEST_F(ScreencopyRegion, AScaledOutputIsReadAtItsFullResolution) {
    ASSERT_TRUE(sway.swaymsg({"output", "*", "scale", "2"}));
    std::optional<MonitorEntry> monitor;
    for (int i = 0; i < 100 && !(monitor && monitor->dpi == 192); ++i, std::this_thread::sleep_for(50ms))
        monitor = only_monitor();
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->width, 640);
    EXPECT_EQ(monitor->height, 480);
    EXPECT_EQ(monitor->dpi, 192u);
    auto area = middle_once_drawn(*monitor);
    ASSERT_TRUE(area) << int(area.error());
    EXPECT_TRUE(shows_quarters(*area));
}

TEST_F(ScreencopyRegion, AMonitorThatChangedOrAStopIsRefusedBeforeAnyFrame) {
    auto monitor = only_monitor();
    ASSERT_TRUE(monitor);
    auto wider = *monitor;
    wider.width += 1;
    auto changed = screen->grab_area(wider, 0, 0, kSide, kSide, nullptr);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), ScreenFailure::layout_changed);
    auto outside = screen->grab_area(*monitor, 620, 0, kSide, kSide, nullptr);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), ScreenFailure::layout_changed);
    auto stopped = screen->grab_area(*monitor, 0, 0, kSide, kSide, [] { return true; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), ScreenFailure::timed_out);
}

TEST(ScreencopyWithoutCompositor, TheScreenIsUnavailable) {
    ::setenv("WAYLAND_DISPLAY", "/nonexistent/wayland-socket", 1);
    auto screen = platform::make_screencopy_source();
    auto list = screen->monitors();
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), ScreenFailure::unavailable);
    auto area = screen->grab_area({0, 0, 640, 480, 1, 96}, 0, 0, 8, 8, nullptr);
    ASSERT_FALSE(area);
    EXPECT_EQ(area.error(), ScreenFailure::unavailable);
}

}  // namespace
