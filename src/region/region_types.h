#pragma once
// The region subsystem's vocabulary: phases, the selected rectangle, the state the page sees, the
// errors with their display texts, and a finished capture.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "region/screen_bytes.h"

namespace brimvale::region {

enum class RegionPhase { idle, selecting, capturing, ready, cancelled, error };
std::string_view phase_text(RegionPhase phase);

struct RegionRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const RegionRect&, const RegionRect&) = default;
};

struct RegionState {
    std::optional<std::uint64_t> id;
    RegionPhase phase = RegionPhase::idle;
    std::optional<RegionRect> rect;
    std::string message;
    friend bool operator==(const RegionState&, const RegionState&) = default;
};

enum class RegionError {
    already_running,
    cancelled,
    layout_changed,
    too_small,
    too_large,
    unavailable,
    timed_out,
    capture_failed,
    expired,
};
std::string_view region_error_text(RegionError error);

struct RegionCapture {
    ScreenBytes png;
    ScreenBytes preview_jpeg;
    RegionRect rect;
};

// What a spoken question receives: the PNG is its own from then on.
struct RegionHandover {
    std::vector<std::uint8_t> png;
    std::string mime = "image/png";
    std::uint64_t id = 0;
    RegionRect rect;
};

// {left, top, width, height}
nlohmann::ordered_json rect_json(const RegionRect& rect);
// {id, phase, rect, message}
nlohmann::ordered_json state_json(const RegionState& state);

inline constexpr std::size_t kLargestPng = 25'165'824;  // 24 MiB

}  // namespace brimvale::region
