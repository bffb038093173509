#pragma once
// The rectangles of the island window that take the mouse; everywhere else clicks pass through. And
// the boxes the page draws outside them without taking clicks (the region toast), which a window
// that cannot be see-through must still show.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/wake_signal.h"

namespace brimvale::island {

// Physical pixels from the top-left corner of the window's client area.
struct HitRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const HitRect&, const HitRect&) = default;
};

inline constexpr std::size_t k_max_hit_rects = 16;
inline constexpr double k_max_hit_coordinate = 16384;

enum class HitAreaError { stale_version, too_many_rects, invalid_rect };
std::string_view hit_area_error_text(HitAreaError error);

class HitAreaStore {
public:
    // Checks the counts, then each rectangle, then the version; a refused publish changes nothing.
    Result<void, HitAreaError> publish(std::uint64_t version, std::vector<HitRect> rects,
                                       std::vector<HitRect> shown = {});
    // Right and bottom edges are outside.
    bool contains(std::int32_t x, std::int32_t y) const;
    // A newly loaded page counts its versions from 1 again: forget the old page's list and version.
    void reset_for_page_load();

    std::uint64_t version() const;
    std::vector<HitRect> rects() const;
    std::vector<HitRect> shown() const;
    // Notified after every change of the rectangles.
    void watch_changes(const std::shared_ptr<WakeSignal>& signal) const { m_listeners.add(signal); }

private:
    mutable std::mutex m_mutex;
    std::vector<HitRect> m_rects;
    std::vector<HitRect> m_shown;
    std::uint64_t m_version = 0;
    mutable WakeListeners m_listeners;
};

// Command body: nothing, or one of "too many hit rectangles", "invalid hit rectangle",
// "stale hit area version".
Result<void, std::string> publish_hit_area(HitAreaStore& store, std::uint64_t version, std::vector<HitRect> rects,
                                           std::vector<HitRect> shown = {});

// One rectangle as the page sends it: {"x", "y", "width", "height"} (other members ignored) or
// [x, y, width, height]. The error describes what is wrong, for the caller's argument error.
Result<HitRect, std::string> hit_rect_from_json(const nlohmann::json& value);

}  // namespace brimvale::island
