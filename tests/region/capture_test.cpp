// The capture of a selection: colour conversion over padded rows, the even-odd dimming, the
// preview's size, the PNG decoding to the exact pixels, and the failures and bounds of a capture.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include "base/imaging/imaging.h"
#include "region/capture.h"

using namespace brimvale;
using namespace brimvale::region;
using platform::MonitorEntry;
using platform::ScreenArea;
using platform::ScreenFailure;
using platform::ScreenPoint;

namespace {

// A frame of known pixels: B = x, G = y, R = x + y, A = 0, in rows with `padding` junk bytes.
ScreenArea fixture_area(std::uint32_t w, std::uint32_t h, std::size_t padding, std::int32_t left = 0,
                        std::int32_t top = 0) {
    ScreenArea a{w, h, std::size_t{w} * 4 + padding, {}};
    a.bgra.assign(a.row_pitch * h, 0xEE);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* px = &a.bgra[y * a.row_pitch + x * 4];
            px[0] = static_cast<std::uint8_t>(left + x);
            px[1] = static_cast<std::uint8_t>(top + y);
            px[2] = static_cast<std::uint8_t>(left + x + top + y);
            px[3] = 0;
        }
    return a;
}

class FixtureScreen final : public platform::ScreenSource {
public:
    std::optional<ScreenFailure> failure;
    bool wait_for_stop = false;
    std::function<void()> while_waiting;
    Result<std::vector<MonitorEntry>, ScreenFailure> monitors() override { return std::vector<MonitorEntry>{kMonitor}; }
    Result<ScreenArea, ScreenFailure> grab_area(const MonitorEntry&, std::int32_t left, std::int32_t top,
                                                std::uint32_t w, std::uint32_t h,
                                                const std::function<bool()>& should_stop) override {
        if (wait_for_stop) {
            for (int i = 0; i < 1000 && !should_stop(); ++i)
                if (while_waiting) while_waiting();
            if (should_stop()) return fail(ScreenFailure::timed_out);
        }
        if (failure) return fail(*failure);
        return fixture_area(w, h, 12, left, top);
    }
    static constexpr MonitorEntry kMonitor{100, 50, 640, 480, 1, 96};
};

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4, v);
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    return px;
}

bool dimmed(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
    return px[(std::size_t{y} * w + x) * 4] == 200 * 70 / 255;
}

TEST(RegionCapture, ConversionSwapsRedAndBlueDropsPaddingAndAlpha) {
    auto area = fixture_area(3, 2, 8, 10, 20);
    auto rgba = convert_area(area);
    ASSERT_TRUE(rgba);
    const std::vector<std::uint8_t> expected = {
        30, 20, 10, 255, 31, 20, 11, 255, 32, 20, 12, 255,  //
        31, 21, 10, 255, 32, 21, 11, 255, 33, 21, 12, 255,
    };
    EXPECT_EQ(rgba->bytes(), expected);

    area.row_pitch = 11;  // shorter than a row
    EXPECT_EQ(convert_area(area).error(), RegionError::capture_failed);
    area = fixture_area(3, 2, 8);
    area.bgra.resize(area.bgra.size() - 9);
    EXPECT_EQ(convert_area(area).error(), RegionError::capture_failed);
}

TEST(RegionCapture, DimmingKeepsTheInsideOfTheOutlineBright) {
    constexpr std::uint32_t W = 20, H = 20;
    using Outline = std::vector<std::pair<double, double>>;
    auto square = [](double a, double b) { return Outline{{a, a}, {b, a}, {b, b}, {a, b}}; };
    {
        auto px = solid(W, H, 200);
        dim_outside_outline(px, W, H, square(5, 15));
        EXPECT_FALSE(dimmed(px, W, 5, 5));
        EXPECT_FALSE(dimmed(px, W, 14, 14));
        EXPECT_TRUE(dimmed(px, W, 4, 10));
        EXPECT_TRUE(dimmed(px, W, 15, 10));
        EXPECT_EQ(px[(0 * W + 0) * 4 + 3], 255) << "alpha stays";
    }
    for (const auto& small : {Outline{{1, 1}, {2, 2}}, square(2, 5.99), Outline{}}) {
        auto px = solid(W, H, 200);
        dim_outside_outline(px, W, H, small);
        EXPECT_EQ(px, solid(W, H, 200)) << "fewer than 3 points or under 16 px² leave the picture alone";
    }
    {
        // Twice around the middle: the object inside the inner ring is enclosed twice.
        Outline rings = square(2, 18);
        rings.push_back({2, 2});
        Outline inner = square(6, 14);
        inner.push_back({6, 6});
        rings.insert(rings.end(), inner.begin(), inner.end());
        auto px = solid(W, H, 200);
        dim_outside_outline(px, W, H, rings);
        EXPECT_TRUE(dimmed(px, W, 10, 10)) << "enclosed twice is outside";
        EXPECT_FALSE(dimmed(px, W, 3, 10)) << "the band between the rings stays bright";
        EXPECT_TRUE(dimmed(px, W, 1, 10));
    }
}

TEST(RegionCapture, PreviewSizes) {
    struct Case {
        std::uint32_t w, h, pw, ph;
    };
    for (const auto& c : {Case{4, 4, 300, 300}, Case{1920, 1080, 480, 270}, Case{1000, 2000, 150, 300},
                          Case{4096, 4, 480, 1}, Case{5, 3, 480, 288}}) {
        EXPECT_EQ(preview_size(c.w, c.h), (imaging::Size{c.pw, c.ph})) << c.w << "x" << c.h;
    }
}

TEST(RegionCapture, ThePngHoldsTheExactPixelsAndThePreviewIsScaled) {
    FixtureScreen screen;
    std::atomic<bool> cancel{false};
    const RegionRect rect{110, 60, 37, 23};
    auto capture = capture_monitor_area(screen, FixtureScreen::kMonitor, rect, {}, cancel, {});
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->rect, rect);
    auto decoded = imaging::decode(capture->png.bytes());
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, 37u);
    ASSERT_EQ(decoded->height, 23u);
    auto expected = convert_area(fixture_area(37, 23, 0, 110, 60));
    ASSERT_TRUE(expected);
    EXPECT_EQ(decoded->pixels, expected->bytes());
    auto preview = imaging::decode(capture->preview_jpeg.bytes());
    ASSERT_TRUE(preview);
    EXPECT_EQ(imaging::Size(preview->width, preview->height), preview_size(37, 23));

    // 4 × 4 comes out as 4 × 4 and a 300 × 300 preview.
    auto small = capture_monitor_area(screen, FixtureScreen::kMonitor, {100, 50, 4, 4}, {}, cancel, {});
    ASSERT_TRUE(small);
    auto small_preview = imaging::decode(small->preview_jpeg.bytes());
    ASSERT_TRUE(small_preview);
    EXPECT_EQ(small_preview->width, 300u);
    EXPECT_EQ(small_preview->height, 300u);
}

TEST(RegionCapture, TheOutlineDimsTheCapturedPicture) {
    FixtureScreen screen;
    std::atomic<bool> cancel{false};
    const RegionRect rect{200, 100, 40, 40};
    // A square from (210, 110) to (230, 130) on the screen.
    std::vector<ScreenPoint> outline{{210, 110}, {230, 110}, {230, 130}, {210, 130}};
    auto capture = capture_monitor_area(screen, FixtureScreen::kMonitor, rect, outline, cancel, {});
    ASSERT_TRUE(capture);
    auto decoded = imaging::decode(capture->png.bytes());
    ASSERT_TRUE(decoded);
    auto at = [&](std::uint32_t x, std::uint32_t y) { return decoded->pixels[(y * 40 + x) * 4 + 1]; };
    EXPECT_EQ(at(15, 15), 115) << "inside: green is the screen row";
    EXPECT_EQ(at(2, 15), 115 * 70 / 255) << "outside: darkened";
}

TEST(RegionCapture, BoundsAndFailures) {
    struct Case {
        const char* name;
        RegionRect rect;
        std::optional<ScreenFailure> failure;
        RegionError error;
    };
    const std::vector<Case> cases = {
        {"3 wide", {100, 50, 3, 100}, {}, RegionError::too_small},
        {"area", {100, 50, 4097, 4096}, {}, RegionError::too_large},
        {"one past the right edge", {101, 50, 640, 10}, {}, RegionError::layout_changed},
        {"one past the bottom edge", {100, 51, 10, 480}, {}, RegionError::layout_changed},
        {"above the top", {100, 49, 10, 10}, {}, RegionError::layout_changed},
        {"resolution changed", {100, 50, 10, 10}, ScreenFailure::layout_changed, RegionError::layout_changed},
        {"no frame", {100, 50, 10, 10}, ScreenFailure::timed_out, RegionError::timed_out},
        {"protected", {100, 50, 10, 10}, ScreenFailure::failed, RegionError::capture_failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureScreen screen;
        screen.failure = c.failure;
        std::atomic<bool> cancel{false};
        auto capture = capture_monitor_area(screen, FixtureScreen::kMonitor, c.rect, {}, cancel, {});
        ASSERT_FALSE(capture);
        EXPECT_EQ(capture.error(), c.error);
    }
    FixtureScreen screen;
    std::atomic<bool> cancel{false};
    EXPECT_TRUE(capture_monitor_area(screen, FixtureScreen::kMonitor, {100, 50, 640, 480}, {}, cancel, {}))
        << "touching the right and bottom edges is inside";
}

TEST(RegionCapture, CancelWhileWaitingForTheFrameIsNotATimeOut) {
    FixtureScreen screen;
    screen.wait_for_stop = true;
    std::atomic<bool> cancel{false};
    screen.while_waiting = [&] { cancel.store(true); };
    auto capture = capture_monitor_area(screen, FixtureScreen::kMonitor, {100, 50, 10, 10}, {}, cancel, [] { return false; });
    EXPECT_EQ(capture.error(), RegionError::cancelled);

    FixtureScreen late;
    late.wait_for_stop = true;
    std::atomic<bool> calm{false};
    int passes = 0;
    auto timed = capture_monitor_area(late, FixtureScreen::kMonitor, {100, 50, 10, 10}, {}, calm,
                                      [&] { return ++passes > 3; });
    EXPECT_EQ(timed.error(), RegionError::timed_out);

    // A cancel that comes once the picture is complete still wins.
    std::atomic<bool> set{true};
    auto rgba = convert_area(fixture_area(8, 8, 0));
    ASSERT_TRUE(rgba);
    EXPECT_EQ(encode_capture(std::move(*rgba), {0, 0, 8, 8}, set).error(), RegionError::cancelled);
}

}  // namespace
