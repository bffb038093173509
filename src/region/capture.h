#pragma once
// The picture of a selection: the frame's B, G, R, A rows turned into tight R, G, B, 255 rows,
// everything outside the drawn outline darkened, then a PNG and a small JPEG preview. Every buffer
// that held screen pixels is wiped before it is freed, on every path.
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/imaging/imaging.h"
#include "base/result.h"
#include "platform/screen_capture.h"
#include "region/region_types.h"

namespace brimvale::region {

inline constexpr imaging::Size kPreviewBounds{480, 300};
inline constexpr int kPreviewQuality = 75;
// The largest area, in pixels, a capture or a selection may cover.
inline constexpr std::uint64_t kLargestArea = 16'777'216;

// Tight RGBA rows from a frame area; the source's alpha is dropped for 255. Fails when the area's
// rows are shorter than its width or its buffer shorter than its rows.
Result<ScreenBytes, RegionError> convert_area(const platform::ScreenArea& area);

// Darkens, in place, every pixel whose centre lies outside the outline (even-odd rule); an outline
// of fewer than 3 points or enclosing less than 16 px² changes nothing.
void dim_outside_outline(std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                         const std::vector<std::pair<double, double>>& outline);

// The preview's size: scaled by min(480 / w, 300 / h), each side rounded and at least 1.
imaging::Size preview_size(std::uint32_t width, std::uint32_t height);

// PNG and preview of tight RGBA pixels, which are wiped here; then the cancel flag and the PNG's
// size decide whether the result stands.
Result<RegionCapture, RegionError> encode_capture(ScreenBytes rgba, const RegionRect& rect,
                                                  const std::atomic<bool>& cancel);

// The whole capture of one selection on its monitor.
Result<RegionCapture, RegionError> capture_monitor_area(platform::ScreenSource& screen,
                                                        const platform::MonitorEntry& monitor, const RegionRect& rect,
                                                        const std::vector<platform::ScreenPoint>& outline,
                                                        const std::atomic<bool>& cancel,
                                                        const std::function<bool()>& past_deadline);

}  // namespace brimvale::region
