#include "shell/gtk/outline_mask.h"

#include <cairo.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace brimvale::shell::gtk {

namespace {

void rounded_box(cairo_t* cr, const platform::IslandOutline& o) {
    constexpr double pi = std::numbers::pi;
    const double x = o.x, y = o.y, w = o.width, h = o.height;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - o.top_right, y + o.top_right, o.top_right, -pi / 2, 0);
    cairo_arc(cr, x + w - o.bottom_right, y + h - o.bottom_right, o.bottom_right, 0, pi / 2);
    cairo_arc(cr, x + o.bottom_left, y + h - o.bottom_left, o.bottom_left, pi / 2, pi);
    cairo_arc(cr, x + o.top_left, y + o.top_left, o.top_left, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

// From the filled corner along two sides of the box, then back along the quarter circle.
void fillet(cairo_t* cr, const platform::OutlineFillet& f) {
    const double cx = f.x + (f.centre_right ? f.size : 0), cy = f.y + (f.centre_bottom ? f.size : 0);
    const double fx = f.x + (f.centre_right ? 0 : f.size), fy = f.y + (f.centre_bottom ? 0 : f.size);
    const double a1 = std::atan2(0.0, fx - cx);  // towards (fx, cy)
    const double a2 = std::atan2(fy - cy, 0.0);  // towards (cx, fy)
    const double turn = std::remainder(a2 - a1, 2 * std::numbers::pi);
    cairo_move_to(cr, fx, fy);
    cairo_line_to(cr, fx, cy);
    if (turn > 0) cairo_arc(cr, cx, cy, f.size, a1, a2);
    else cairo_arc_negative(cr, cx, cy, f.size, a1, a2);
    cairo_close_path(cr);
}

}  // namespace

std::vector<MaskRect> outline_mask(const std::vector<platform::IslandOutline>& outlines, int width, int height) {
    std::vector<MaskRect> out;
    if (width <= 0 || height <= 0 || outlines.empty()) return out;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
    cairo_t* cr = cairo_create(surface);
    // Without antialiasing cairo fills exactly the pixels whose centres the path holds.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    for (const auto& o : outlines) {
        rounded_box(cr, o);
        for (const auto& f : o.fillets) fillet(cr, f);
    }
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_region_t* region = gdk_cairo_region_create_from_surface(surface);
    cairo_surface_destroy(surface);
    const int n = cairo_region_num_rectangles(region);
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, i, &r);
        out.push_back({r.x, r.y, r.width, r.height});
    }
    cairo_region_destroy(region);
    return out;
}

MaskRect outline_bounds(const std::vector<platform::IslandOutline>& outlines) {
    double left = std::numeric_limits<double>::infinity(), top = left;
    double right = -left, bottom = -left;
    const auto hold = [&](double x, double y, double w, double h) {
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) return;
        left = std::min(left, x), top = std::min(top, y);
        right = std::max(right, x + w), bottom = std::max(bottom, y + h);
    };
    for (const auto& o : outlines) {
        hold(o.x, o.y, o.width, o.height);
        for (const auto& f : o.fillets) hold(f.x, f.y, f.size, f.size);
    }
    if (!(left < right) || !(top < bottom)) return {};
    // Within what an int holds, whatever the page sent.
    constexpr double kLimit = 1 << 28;
    const auto whole = [&](double v, bool up) { return static_cast<int>(std::clamp(up ? std::ceil(v) : std::floor(v), -kLimit, kLimit)); };
    const int x = whole(left, false), y = whole(top, false);
    return {x, y, whole(right, true) - x, whole(bottom, true) - y};
}

bool covers(const MaskRect& outer, const MaskRect& inner) {
    if (inner.width <= 0 || inner.height <= 0) return true;
    return outer.width > 0 && outer.height > 0 && inner.x >= outer.x && inner.y >= outer.y &&
           static_cast<long long>(inner.x) + inner.width <= static_cast<long long>(outer.x) + outer.width &&
           static_cast<long long>(inner.y) + inner.height <= static_cast<long long>(outer.y) + outer.height;
}

}  // namespace brimvale::shell::gtk
