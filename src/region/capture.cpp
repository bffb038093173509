#include "region/capture.h"

#include <algorithm>
#include <cmath>

namespace brimvale::region {

namespace {

constexpr std::uint32_t kSmallestSide = 4;
constexpr double kSmallestOutlineArea = 16.0;

RegionError screen_error(platform::ScreenFailure failure) {
    switch (failure) {
        case platform::ScreenFailure::layout_changed: return RegionError::layout_changed;
        case platform::ScreenFailure::timed_out: return RegionError::timed_out;
        case platform::ScreenFailure::unavailable:
        case platform::ScreenFailure::failed: break;
    }
    return RegionError::capture_failed;
}

// The pixels an imaging step gets, wiped when it is done with them.
struct WipedImage {
    imaging::RgbaImage image;
    ~WipedImage() { drop_bytes(image.pixels); }
};

}  // namespace

Result<ScreenBytes, RegionError> convert_area(const platform::ScreenArea& area) {
    const std::size_t row = std::size_t{area.width} * 4;
    if (area.width == 0 || area.height == 0 || area.row_pitch < row ||
        area.bgra.size() < area.row_pitch * (area.height - 1) + row)
        return fail(RegionError::capture_failed);
    ScreenBytes out(std::vector<std::uint8_t>(row * area.height));
    std::uint8_t* dst = out.bytes().data();
    for (std::uint32_t y = 0; y < area.height; ++y) {
        const std::uint8_t* src = area.bgra.data() + y * area.row_pitch;
        for (std::uint32_t x = 0; x < area.width; ++x, src += 4, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = 255;
        }
    }
    return out;
}

void dim_outside_outline(std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                         const std::vector<std::pair<double, double>>& p) {
    const std::size_t n = p.size();
    if (n < 3 || rgba.size() < std::size_t{width} * height * 4) return;
    double twice = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& a = p[i];
        const auto& b = p[(i + 1) % n];
        twice += a.first * b.second - a.second * b.first;
    }
    if (std::abs(twice) / 2 < kSmallestOutlineArea) return;
    std::vector<double> crossings;
    for (std::uint32_t y = 0; y < height; ++y) {
        const double yc = y + 0.5;
        crossings.clear();
        for (std::size_t i = 0; i < n; ++i) {
            const auto& a = p[i];
            const auto& b = p[(i + 1) % n];
            if ((yc >= a.second && yc < b.second) || (yc >= b.second && yc < a.second))
                crossings.push_back(a.first + (b.first - a.first) * (yc - a.second) / (b.second - a.second));
        }
        std::sort(crossings.begin(), crossings.end());
        std::uint8_t* row = rgba.data() + std::size_t{y} * width * 4;
        std::size_t k = 0;
        for (std::uint32_t x = 0; x < width; ++x) {
            const double xc = x + 0.5;
            while (k + 1 < crossings.size() && xc >= crossings[k + 1]) k += 2;
            const bool inside = k + 1 < crossings.size() && xc >= crossings[k] && xc < crossings[k + 1];
            if (inside) continue;
            std::uint8_t* px = row + std::size_t{x} * 4;
            for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(px[c] * 70 / 255);
        }
    }
}

imaging::Size preview_size(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return {1, 1};
    const double r = std::min(static_cast<double>(kPreviewBounds.width) / width,
                              static_cast<double>(kPreviewBounds.height) / height);
    auto side = [r](std::uint32_t v) {
        return static_cast<std::uint32_t>(std::max<long long>(1, std::llround(v * r)));
    };
    return {side(width), side(height)};
}

Result<RegionCapture, RegionError> encode_capture(ScreenBytes rgba, const RegionRect& rect,
                                                  const std::atomic<bool>& cancel) {
    if (rgba.size() != std::size_t{rect.width} * rect.height * 4) return fail(RegionError::capture_failed);
    imaging::Limits limits;
    limits.max_side = 1u << 20;
    limits.max_area = kLargestArea;
    // One byte over the largest picture, so an oversized one is still told apart from a failure.
    limits.max_encoded_bytes = kLargestPng + 1;
    WipedImage source{{rect.width, rect.height, rgba.release()}};
    auto png = imaging::encode_png(source.image, limits);

    // The preview from its own copy; the copy and the scaled picture are wiped like the rest.
    std::optional<WipedImage> scaled;
    {
        WipedImage copy{{rect.width, rect.height, source.image.pixels}};
        if (auto resized = imaging::resize_to(copy.image, preview_size(rect.width, rect.height)))
            scaled.emplace(WipedImage{std::move(*resized)});
    }
    drop_bytes(source.image.pixels);
    if (!png) {
        if (png.error() == imaging::ImageError::too_large && !cancel.load()) return fail(RegionError::too_large);
        return fail(cancel.load() ? RegionError::cancelled : RegionError::capture_failed);
    }
    ScreenBytes png_bytes(std::move(*png));
    if (!scaled) return fail(RegionError::capture_failed);
    imaging::RgbImage rgb{scaled->image.width, scaled->image.height, {}};
    rgb.pixels.resize(std::size_t{rgb.width} * rgb.height * 3);
    for (std::size_t i = 0, o = 0; i + 3 < scaled->image.pixels.size(); i += 4, o += 3) {
        rgb.pixels[o] = scaled->image.pixels[i];
        rgb.pixels[o + 1] = scaled->image.pixels[i + 1];
        rgb.pixels[o + 2] = scaled->image.pixels[i + 2];
    }
    scaled.reset();
    auto jpeg = imaging::encode_jpeg(rgb, kPreviewQuality);
    drop_bytes(rgb.pixels);
    if (!jpeg) return fail(cancel.load() ? RegionError::cancelled : RegionError::capture_failed);
    ScreenBytes jpeg_bytes(std::move(*jpeg));
    if (cancel.load()) return fail(RegionError::cancelled);
    if (png_bytes.size() > kLargestPng) return fail(RegionError::too_large);
    return RegionCapture{std::move(png_bytes), std::move(jpeg_bytes), rect};
}

Result<RegionCapture, RegionError> capture_monitor_area(platform::ScreenSource& screen,
                                                        const platform::MonitorEntry& monitor, const RegionRect& rect,
                                                        const std::vector<platform::ScreenPoint>& outline,
                                                        const std::atomic<bool>& cancel,
                                                        const std::function<bool()>& past_deadline) {
    if (rect.width < kSmallestSide || rect.height < kSmallestSide) return fail(RegionError::too_small);
    if (std::uint64_t{rect.width} * rect.height > kLargestArea) return fail(RegionError::too_large);
    const std::int64_t right = std::int64_t{rect.left} + rect.width;
    const std::int64_t bottom = std::int64_t{rect.top} + rect.height;
    if (rect.left < monitor.left || rect.top < monitor.top ||
        right > std::int64_t{monitor.left} + monitor.width || bottom > std::int64_t{monitor.top} + monitor.height)
        return fail(RegionError::layout_changed);

    auto area = screen.grab_area(monitor, rect.left, rect.top, rect.width, rect.height,
                                 [&] { return cancel.load() || (past_deadline && past_deadline()); });
    if (!area) {
        if (cancel.load()) return fail(RegionError::cancelled);
        return fail(screen_error(area.error()));
    }
    auto rgba = (area->width == rect.width && area->height == rect.height)
                    ? convert_area(*area)
                    : Result<ScreenBytes, RegionError>(fail(RegionError::layout_changed));
    drop_bytes(area->bgra);
    if (!rgba) return fail(cancel.load() ? RegionError::cancelled : rgba.error());

    std::vector<std::pair<double, double>> points;
    points.reserve(outline.size());
    for (const auto& p : outline)
        points.emplace_back(static_cast<double>(p.x) - rect.left, static_cast<double>(p.y) - rect.top);
    dim_outside_outline(rgba->bytes(), rect.width, rect.height, points);
    return encode_capture(std::move(*rgba), rect, cancel);
}

}  // namespace brimvale::region
