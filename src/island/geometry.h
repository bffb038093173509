#pragma once
// Where the island docks: work areas, the eight docks, anchors and window origins. Everything here is
// in physical pixels of the virtual desktop and free of any window or system call.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brimvale::island {

// The order is fixed: every table of docks follows it.
enum class IslandDock : std::uint8_t { top, bottom, left, right, top_left, top_right, bottom_left, bottom_right };

inline constexpr std::array<IslandDock, 8> k_island_docks{
    IslandDock::top,      IslandDock::bottom,    IslandDock::left,        IslandDock::right,
    IslandDock::top_left, IslandDock::top_right, IslandDock::bottom_left, IslandDock::bottom_right};

std::string_view island_dock_text(IslandDock dock);
// Exact, case-sensitive match of one of the eight texts.
std::optional<IslandDock> island_dock_from_text(std::string_view text);

// The free part of one display; right = left + width, bottom = top + height.
struct WorkArea {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    double scale = 1.0;
    friend bool operator==(const WorkArea&, const WorkArea&) = default;
};

// A saved spot. Only the point matters: placement recomputes the dock from it.
struct IslandSpot {
    double x = 0;
    double y = 0;
    IslandDock dock = IslandDock::top;
    friend bool operator==(const IslandSpot&, const IslandSpot&) = default;
};

struct DockAnchor {
    IslandDock dock = IslandDock::top;
    double x = 0;
    double y = 0;
    friend bool operator==(const DockAnchor&, const DockAnchor&) = default;
};

struct WindowOrigin {
    double x = 0;
    double y = 0;
    friend bool operator==(const WindowOrigin&, const WindowOrigin&) = default;
};

// The window measures this many logical pixels; the page draws the pill inside it.
inline constexpr double k_island_width = 960;
inline constexpr double k_island_height = 760;

// Rounds halves away from zero.
double round_half_away(double value);
// Rounded and clamped to the signed 32-bit range; not-a-number becomes 0.
std::int32_t to_i32_pixels(double value);
// Rounded and clamped to the signed 64-bit range; not-a-number becomes 0.
std::int64_t to_i64_pixels(double value);

// "x,y,dock", each piece trimmed of white space; the numbers are whole signed 64-bit decimals.
std::optional<IslandSpot> parse_island_spot(std::string_view text);
// The saved form of an anchor: whole x and y and the dock's text, joined with ",".
std::string island_spot_text(double x, double y, IslandDock dock);

// The area holding the point (right and bottom edges outside), else the only area, else the nearest
// (the first of equally near ones). Nothing for an empty list.
std::optional<WorkArea> find_work_area(std::span<const WorkArea> areas, double x, double y);
// The dock and the anchor point (whole pixels) for a point, in the given area.
DockAnchor snap_to_dock(const WorkArea& area, double x, double y);
// The window's top-left corner (whole pixels) that puts the pill's anchor on `anchor`.
WindowOrigin window_origin_for_dock(const WorkArea& area, IslandDock dock, double anchor_x, double anchor_y,
                                    double scale);

}  // namespace brimvale::island
