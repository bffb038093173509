#include "island/geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "base/text.h"

namespace brimvale::island {
namespace {

constexpr std::array<std::string_view, 8> k_dock_texts{"top",      "bottom",    "left",        "right",
                                                       "top_left", "top_right", "bottom_left", "bottom_right"};

// Unlike std::clamp, well defined when hi < lo (lo wins).
double clamp_to(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

// An optional "+" or "-" and at least one ASCII digit, nothing else, within 64 bits.
std::optional<std::int64_t> parse_whole_number(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

double distance_outside(const WorkArea& a, double x, double y) {
    const double dx = std::max({a.left - x, 0.0, x - a.right});
    const double dy = std::max({a.top - y, 0.0, y - a.bottom});
    return std::hypot(dx, dy);
}

}  // namespace

std::string_view island_dock_text(IslandDock dock) { return k_dock_texts[static_cast<std::size_t>(dock)]; }

std::optional<IslandDock> island_dock_from_text(std::string_view text) {
    for (IslandDock dock : k_island_docks)
        if (island_dock_text(dock) == text) return dock;
    return std::nullopt;
}

double round_half_away(double value) { return std::round(value); }

std::int32_t to_i32_pixels(double value) {
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    if (r <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (r >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

std::int64_t to_i64_pixels(double value) {
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (r >= limit) return std::numeric_limits<std::int64_t>::max();
    if (r <= -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

std::optional<IslandSpot> parse_island_spot(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const auto comma = text.find(',', start);
        pieces.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (pieces.size() != 3) return std::nullopt;
    const auto x = parse_whole_number(trim_white_space(pieces[0]));
    const auto y = parse_whole_number(trim_white_space(pieces[1]));
    const auto dock = island_dock_from_text(trim_white_space(pieces[2]));
    if (!x || !y || !dock) return std::nullopt;
    return IslandSpot{static_cast<double>(*x), static_cast<double>(*y), *dock};
}

std::string island_spot_text(double x, double y, IslandDock dock) {
    std::string text = std::to_string(to_i64_pixels(x));
    text += ',';
    text += std::to_string(to_i64_pixels(y));
    text += ',';
    text += island_dock_text(dock);
    return text;
}

std::optional<WorkArea> find_work_area(std::span<const WorkArea> areas, double x, double y) {
    if (areas.empty()) return std::nullopt;
    for (const auto& a : areas)
        if (a.left <= x && x < a.right && a.top <= y && y < a.bottom) return a;
    if (areas.size() == 1) return areas.front();
    const WorkArea* best = &areas.front();
    double best_distance = distance_outside(*best, x, y);
    for (const auto& a : areas.subspan(1)) {
        const double d = distance_outside(a, x, y);
        if (d < best_distance) {
            best = &a;
            best_distance = d;
        }
    }
    return *best;
}

DockAnchor snap_to_dock(const WorkArea& area, double x, double y) {
    const double s = area.scale;
    const double cx = clamp_to(x, area.left, area.right);
    const double cy = clamp_to(y, area.top, area.bottom);
    const double dl = cx - area.left, dr = area.right - cx, dt = cy - area.top, db = area.bottom - cy;
    const double reach = 170 * s;
    const bool near_l = dl < reach, near_r = dr < reach, near_t = dt < reach, near_b = db < reach;

    auto corner = [](IslandDock dock, double ax, double ay) {
        return DockAnchor{dock, round_half_away(ax), round_half_away(ay)};
    };
    if (near_t) {
        if (near_l) return corner(IslandDock::top_left, area.left, area.top);
        if (near_r) return corner(IslandDock::top_right, area.right, area.top);
    } else if (near_b) {
        if (near_l) return corner(IslandDock::bottom_left, area.left, area.bottom);
        if (near_r) return corner(IslandDock::bottom_right, area.right, area.bottom);
    }

    // Ties go to the earlier edge in the order top, bottom, left, right.
    IslandDock edge = IslandDock::top;
    double best = dt;
    if (db < best) edge = IslandDock::bottom, best = db;
    if (dl < best) edge = IslandDock::left, best = dl;
    if (dr < best) edge = IslandDock::right, best = dr;

    const double margin = 150 * s;
    const double middle_reach = 40 * s;
    if (edge == IslandDock::top || edge == IslandDock::bottom) {
        double ax = clamp_to(x, area.left + margin, std::max(area.right - margin, area.left + margin));
        const double middle = (area.left + area.right) / 2;
        if (std::abs(ax - middle) < middle_reach) ax = middle;
        const double ay = edge == IslandDock::top ? area.top : area.bottom;
        return {edge, round_half_away(ax), round_half_away(ay)};
    }
    double ay = clamp_to(y, area.top + margin, std::max(area.bottom - margin, area.top + margin));
    const double middle = (area.top + area.bottom) / 2;
    if (std::abs(ay - middle) < middle_reach) ay = middle;
    const double ax = edge == IslandDock::left ? area.left : area.right;
    return {edge, round_half_away(ax), round_half_away(ay)};
}

WindowOrigin window_origin_for_dock(const WorkArea& area, IslandDock dock, double ax, double ay, double s) {
    const double w = k_island_width * s, h = k_island_height * s;
    const double area_width = area.right - area.left, area_height = area.bottom - area.top;
    auto centred_x = [&] {
        if (area_width <= w) return area.left + (area_width - w) / 2;
        return clamp_to(ax - w / 2, area.left, area.right - w);
    };
    auto centred_y = [&] {
        if (area_height <= h) return area.top + (area_height - h) / 2;
        return clamp_to(ay - h / 2, area.top, area.bottom - h);
    };
    double x = 0, y = 0;
    switch (dock) {
        case IslandDock::top: x = centred_x(), y = ay; break;
        case IslandDock::bottom: x = centred_x(), y = ay - h; break;
        case IslandDock::left: x = ax, y = centred_y(); break;
        case IslandDock::right: x = ax - w, y = centred_y(); break;
        case IslandDock::top_left: x = ax, y = ay; break;
        case IslandDock::top_right: x = ax - w, y = ay; break;
        case IslandDock::bottom_left: x = ax, y = ay - h; break;
        case IslandDock::bottom_right: x = ax - w, y = ay - h; break;
    }
    return {round_half_away(x), round_half_away(y)};
}

}  // namespace brimvale::island
