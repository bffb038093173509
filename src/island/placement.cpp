#include "island/placement.h"

namespace brimvale::island {

nlohmann::ordered_json island_placement_json(const IslandPlacement& p) {
    nlohmann::ordered_json pill;
    pill["x"] = p.pill.x;
    pill["y"] = p.pill.y;
    nlohmann::ordered_json area;
    area["left"] = p.area.left;
    area["top"] = p.area.top;
    area["right"] = p.area.right;
    area["bottom"] = p.area.bottom;
    nlohmann::ordered_json out;
    out["dock"] = std::string(island_dock_text(p.dock));
    out["dragging"] = p.dragging;
    out["pill"] = std::move(pill);
    out["area"] = std::move(area);
    return out;
}

IslandPlacement placement_for(const WorkArea& area, const DockAnchor& anchor, const WindowOrigin& origin,
                              bool dragging) {
    const double s = area.scale;
    IslandPlacement p;
    p.dock = anchor.dock;
    p.dragging = dragging;
    p.pill = {(anchor.x - origin.x) / s, (anchor.y - origin.y) / s};
    p.area = {(area.left - origin.x) / s, (area.top - origin.y) / s, (area.right - origin.x) / s,
              (area.bottom - origin.y) / s};
    return p;
}

std::vector<WorkArea> list_work_areas(const platform::IslandHost& window) {
    std::vector<WorkArea> areas;
    auto displays = window.available_displays();
    if (!displays) return areas;
    areas.reserve(displays->size());
    for (const auto& d : *displays) {
        const auto& wa = d.work_area;
        const double left = wa.x, top = wa.y;
        areas.push_back({left, top, left + wa.width, top + wa.height, d.scale});
    }
    return areas;
}

void emit_island_placement(platform::IslandHost& window, const IslandPlacement& placement) {
    (void)window.emit(k_island_placement_event, island_placement_json(placement).dump());
}

platform::ScreenPoint to_screen_point(double x, double y) { return {to_i32_pixels(x), to_i32_pixels(y)}; }

}  // namespace brimvale::island
