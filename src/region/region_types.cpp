#include "region/region_types.h"

namespace brimvale::region {

std::string_view phase_text(RegionPhase phase) {
    switch (phase) {
        case RegionPhase::idle: return "idle";
        case RegionPhase::selecting: return "selecting";
        case RegionPhase::capturing: return "capturing";
        case RegionPhase::ready: return "ready";
        case RegionPhase::cancelled: return "cancelled";
        case RegionPhase::error: return "error";
    }
    return "idle";
}

std::string_view region_error_text(RegionError error) {
    switch (error) {
        case RegionError::already_running: return "Region selection is already running";
        case RegionError::cancelled: return "Region selection cancelled";
        case RegionError::layout_changed: return "Display layout changed. Select a region again";
        case RegionError::too_small: return "Select an area at least 4 by 4 pixels";
        case RegionError::too_large: return "Selected area is too large";
        case RegionError::unavailable: return "Windows screen capture is unavailable";
        case RegionError::timed_out: return "Screen capture timed out";
        case RegionError::capture_failed: return "Could not capture this display. Protected content may be unavailable";
        case RegionError::expired: return "That capture has expired or was already consumed";
    }
    return "";
}

nlohmann::ordered_json rect_json(const RegionRect& rect) {
    nlohmann::ordered_json out;
    out["left"] = rect.left;
    out["top"] = rect.top;
    out["width"] = rect.width;
    out["height"] = rect.height;
    return out;
}

nlohmann::ordered_json state_json(const RegionState& state) {
    nlohmann::ordered_json out;
    out["id"] = state.id ? nlohmann::ordered_json(*state.id) : nlohmann::ordered_json(nullptr);
    out["phase"] = phase_text(state.phase);
    out["rect"] = state.rect ? rect_json(*state.rect) : nlohmann::ordered_json(nullptr);
    out["message"] = state.message;
    return out;
}

}  // namespace brimvale::region
