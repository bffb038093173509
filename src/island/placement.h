#pragma once
// The island's placement as the page sees it: dock, drag state, and the anchor and work area in
// page pixels from the window's top-left corner.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "island/geometry.h"
#include "platform/island_host.h"

namespace brimvale::island {

inline constexpr std::string_view k_island_placement_event = "island-placement";

struct PagePoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const PagePoint&, const PagePoint&) = default;
};

struct PageArea {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    friend bool operator==(const PageArea&, const PageArea&) = default;
};

struct IslandPlacement {
    PageArea area{0, 0, k_island_width, k_island_height};
    PagePoint pill{k_island_width / 2, 0};
    IslandDock dock = IslandDock::top;
    bool dragging = false;

    // What the page gets until the island has been placed.
    static IslandPlacement initial() { return {}; }
    friend bool operator==(const IslandPlacement&, const IslandPlacement&) = default;
};

// {"dock", "dragging", "pill": {"x", "y"}, "area": {"left", "top", "right", "bottom"}} in that order.
nlohmann::ordered_json island_placement_json(const IslandPlacement& placement);
inline void to_json(nlohmann::ordered_json& j, const IslandPlacement& placement) { j = island_placement_json(placement); }

// The placement of a window at `origin` whose pill touches `anchor` in `area` (page pixels use the
// area's scale).
IslandPlacement placement_for(const WorkArea& area, const DockAnchor& anchor, const WindowOrigin& origin,
                              bool dragging = false);

// One work area per display, in the order the window reports them; empty when the query fails.
std::vector<WorkArea> list_work_areas(const platform::IslandHost& window);

// Sends "island-placement"; a failed emission is ignored.
void emit_island_placement(platform::IslandHost& window, const IslandPlacement& placement);

// A window origin as a position the system takes: rounded and clamped to 32 bits.
platform::ScreenPoint to_screen_point(double x, double y);

}  // namespace brimvale::island
