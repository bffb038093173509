#include "island/outline.h"

#include <algorithm>
#include <cmath>

namespace brimvale::island {

namespace {

bool is_corner(IslandDock d) {
    return d == IslandDock::top_left || d == IslandDock::top_right || d == IslandDock::bottom_left ||
           d == IslandDock::bottom_right;
}
bool is_side(IslandDock d) { return d == IslandDock::left || d == IslandDock::right; }

// The page snaps the box's edges to whole device pixels, which moves each by up to a page pixel.
bool about(double value, double expected) { return std::abs(value - expected) <= 2.5; }

// The page's rules: only the corners away from the screen edge are rounded; a floating pill rounds
// all four. The browser shrinks radii that would overlap along a side, all by the same factor.
void set_radii(platform::IslandOutline& o, IslandDock dock, bool dragging, double r) {
    const bool all = dragging;
    auto on = [&](bool c) { return all || c ? r : 0.0; };
    using enum IslandDock;
    o.top_left = on(dock == bottom || dock == right || dock == bottom_right);
    o.top_right = on(dock == bottom || dock == left || dock == bottom_left);
    o.bottom_right = on(dock == top || dock == left || dock == top_left);
    o.bottom_left = on(dock == top || dock == right || dock == top_right);
    double f = 1.0;
    auto limit = [&f](double side, double a, double b) {
        if (a + b > side && a + b > 0) f = std::min(f, side / (a + b));
    };
    limit(o.width, o.top_left, o.top_right);
    limit(o.width, o.bottom_left, o.bottom_right);
    limit(o.height, o.top_left, o.bottom_left);
    limit(o.height, o.top_right, o.bottom_right);
    for (double* c : {&o.top_left, &o.top_right, &o.bottom_right, &o.bottom_left}) *c *= f;
}

}  // namespace

PillLook pill_look_for(double w, double h, IslandDock dock, bool dragging) {
    // The floating shape is drawn enlarged 1.05 times, its radius with it.
    if (dragging) return {29 * 1.05, 0};
    const double flare_factor = is_corner(dock) ? 0.0 : 1.0;
    if (is_corner(dock) && about(w, 44) && about(h, 44)) return {30, 0};
    if (is_side(dock) ? about(w, 15) && about(h, 150) : about(w, 210) && about(h, 15)) return {10, 10 * flare_factor};
    if ((about(w, 150) || about(w, 250)) && (about(h, 58) || about(h, 92))) return {22, 17 * flare_factor};
    // A near pill widened (up to 500) and made taller to hold its whole label.
    if (w >= 250 - 2.5 && w <= 500 + 2.5 && h >= 58 - 2.5 && h < 150) return {22, 17 * flare_factor};
    if (about(w, 520) && h >= 58 - 2.5) return {24, 18 * flare_factor};
    return {30, 22 * flare_factor};
}

platform::IslandOutline shown_outline_of(const HitRect& box, double scale) {
    const double s = scale > 0 ? scale : 1.0;
    platform::IslandOutline o{.x = box.x, .y = box.y, .width = box.width, .height = box.height};
    const double r = std::min({k_shown_card_radius * s, box.width / 2, box.height / 2});
    o.top_left = o.top_right = o.bottom_right = o.bottom_left = std::max(0.0, r);
    return o;
}

platform::IslandOutline outline_of(const HitRect& box, const IslandPlacement& placement, double scale) {
    const double s = scale > 0 ? scale : 1.0;
    const auto look = pill_look_for(box.width / s, box.height / s, placement.dock, placement.dragging);
    platform::IslandOutline o{.x = box.x, .y = box.y, .width = box.width, .height = box.height};
    set_radii(o, placement.dock, placement.dragging, look.radius * s);
    const double f = look.flare * s;
    if (placement.dragging || f <= 0) return o;
    // Each fillet overlaps the pill by half a page pixel, as the page draws it.
    const double overlap = 0.5 * s;
    const double left = box.x, top = box.y, right = box.x + box.width, bottom = box.y + box.height;
    using F = platform::OutlineFillet;
    switch (placement.dock) {
        case IslandDock::top:
            o.fillets = {F{left - f + overlap, top, f, false, true}, F{right - overlap, top, f, true, true}};
            break;
        case IslandDock::bottom:
            o.fillets = {F{left - f + overlap, bottom - f, f, false, false}, F{right - overlap, bottom - f, f, true, false}};
            break;
        case IslandDock::left:
            o.fillets = {F{left, top - f + overlap, f, true, false}, F{left, bottom - overlap, f, true, true}};
            break;
        case IslandDock::right:
            o.fillets = {F{right - f, top - f + overlap, f, false, false}, F{right - f, bottom - overlap, f, false, true}};
            break;
        default:
            break;
    }
    return o;
}

}  // namespace brimvale::island
