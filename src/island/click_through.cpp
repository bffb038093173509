#include "island/click_through.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "island/geometry.h"
#include "island/outline.h"

namespace brimvale::island {
namespace {

std::int32_t saturate_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
}

double coarse(double v) { return round_half_away(v / k_coarse_cell) * k_coarse_cell; }

}  // namespace

std::optional<IslandRect> island_rect(const platform::IslandHost& window) {
    const auto position = window.inner_position();
    const auto scale = window.scale_factor();
    const auto size = window.inner_size();
    if (!position || !scale || !size) return std::nullopt;
    constexpr auto max = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    if (size->width > max || size->height > max) return std::nullopt;
    return IslandRect{position->x, position->y, *scale, static_cast<std::int32_t>(size->width),
                      static_cast<std::int32_t>(size->height)};
}

nlohmann::ordered_json cursor_frame_json(const CursorFrame& frame) {
    nlohmann::ordered_json out;
    out["present"] = frame.present;
    out["inside"] = frame.inside;
    out["x"] = frame.x;
    out["y"] = frame.y;
    return out;
}

CursorFrame cursor_frame_for(std::int32_t lx, std::int32_t ly, const IslandRect& rect, bool inside) {
    const double s = rect.scale;
    if (!(s > 0)) return {};
    const bool present = 0 <= lx && lx < rect.width && 0 <= ly && ly < rect.height;
    if (present) return {true, inside, lx / s, ly / s};
    return {false, false, coarse(lx / s), coarse(ly / s)};
}

ClickThroughActions click_through_decide(ClickThroughState& state, std::optional<platform::ScreenPoint> cursor,
                                         std::optional<IslandRect> rect, const HitAreaStore& hit_areas) {
    ClickThroughActions actions;
    if (!cursor && state.sent && state.sent->present) {
        // The pointer can no longer be read (on Wayland it has left the surface): the page's last
        // frame must not go on saying it is over the window.
        const CursorFrame gone{false, false, coarse(state.sent->x), coarse(state.sent->y)};
        actions.emit_frame = gone;
        state.sent = gone;
    }
    if (!cursor || !rect) return actions;
    const std::int32_t lx = saturate_i32(static_cast<std::int64_t>(cursor->x) - rect->x);
    const std::int32_t ly = saturate_i32(static_cast<std::int64_t>(cursor->y) - rect->y);
    const bool inside = hit_areas.contains(lx, ly);

    const bool click_through = !inside;
    if (state.applied != click_through) {
        actions.set_click_through = click_through;
        state.applied = click_through;
    }
    const CursorFrame frame = cursor_frame_for(lx, ly, *rect, inside);
    if (state.sent != frame) {
        actions.emit_frame = frame;
        state.sent = frame;
    }
    return actions;
}

std::vector<platform::IslandOutline> visible_shape_of(const std::vector<HitRect>& rects,
                                                      const IslandPlacement& placement, double scale,
                                                      const std::vector<HitRect>& shown) {
    std::vector<platform::IslandOutline> out;
    for (const auto& r : rects) {
        if (!(r.width > 0) || !(r.height > 0)) continue;
        out.push_back(outline_of(r, placement, scale));
    }
    for (const auto& r : shown) {
        if (!(r.width > 0) || !(r.height > 0)) continue;
        out.push_back(shown_outline_of(r, scale));
    }
    return out;
}

std::vector<platform::PixelRect> input_region_of(const std::vector<HitRect>& rects) {
    std::vector<platform::PixelRect> out;
    for (const auto& r : rects) {
        if (!(r.width > 0) || !(r.height > 0)) continue;
        const std::int64_t left = static_cast<std::int64_t>(std::floor(r.x));
        const std::int64_t top = static_cast<std::int64_t>(std::floor(r.y));
        const std::int64_t right = static_cast<std::int64_t>(std::ceil(r.x + r.width));
        const std::int64_t bottom = static_cast<std::int64_t>(std::ceil(r.y + r.height));
        out.push_back({saturate_i32(left), saturate_i32(top), static_cast<std::uint32_t>(right - left),
                       static_cast<std::uint32_t>(bottom - top)});
    }
    return out;
}

void shape_window_now(platform::IslandHost& window, const HitAreaStore& hit_areas, const IslandPlacement& placement) {
    const auto rects = hit_areas.rects();
    (void)window.set_input_region(input_region_of(rects));
    if (const auto scale = window.scale_factor())
        (void)window.set_visible_shape(visible_shape_of(rects, placement, *scale, hit_areas.shown()));
}

void click_through_step(ClickThroughState& state, const platform::CursorSource& cursor,
                        platform::IslandHost& window, const HitAreaStore& hit_areas, const PlacementSource& placement) {
    const auto rect = island_rect(window);
    // Where the compositor lets clicks through, the window takes the pointer exactly on the hit area.
    if (auto region = input_region_of(hit_areas.rects()); state.input_region != region) {
        (void)window.set_input_region(region);
        state.input_region = std::move(region);
    }
    // The island is what the page makes hittable: a window that cannot be see-through is cut to it.
    if (rect) {
        auto outlines = visible_shape_of(hit_areas.rects(), placement ? placement() : IslandPlacement::initial(),
                                         rect->scale, hit_areas.shown());
        if (state.shaped != outlines) {
            (void)window.set_visible_shape(outlines);
            state.shaped = std::move(outlines);
        }
    }
    const auto actions = click_through_decide(state, cursor.cursor_position(), rect, hit_areas);
    if (actions.set_click_through) (void)window.set_ignore_cursor_events(*actions.set_click_through);
    if (actions.emit_frame) (void)window.emit(k_cursor_frame_event, cursor_frame_json(*actions.emit_frame).dump());
}

Result<NamedThread, std::string> start_click_through(ClickThroughParts parts) {
    if (!parts.sleeper) parts.sleeper = std::make_shared<RealSleeper>();
    if (!parts.quit_requested) parts.quit_requested = [] { return false; };
    try {
        return NamedThread("click-through", [parts = std::move(parts)](std::stop_token stop) {
            // Moved on by every pointer event, every change of the hit area and every event of the
            // window itself (a window moving under a still pointer, a pointer warped onto it, which
            // makes no pointer event). Nothing else changes what a pass decides, so between them
            // the thread sleeps, however long.
            auto wake = std::make_shared<WakeSignal>();
            // The window's own events also tell of a pointer that moved without a pointer event:
            // the next pass reads it afresh.
            auto window_events = std::make_shared<WakeSignal>();
            const bool evented = parts.cursor->watch_input(wake);
            if (evented) {
                parts.hit_areas->watch_changes(wake);
                // Listeners hear in the order they were added: the window's event is counted before
                // it wakes the pass that must see it.
                parts.window->watch_window_events(window_events);
                parts.window->watch_window_events(wake);
            }
            ClickThroughState state;
            std::uint64_t window_seen = window_events->count();
            while (!stop.stop_requested() && !parts.quit_requested()) {
                const std::uint64_t seen = wake->count();
                if (const auto now = window_events->count(); now != window_seen) {
                    window_seen = now;
                    parts.cursor->forget_kept();
                }
                click_through_step(state, *parts.cursor, *parts.window, *parts.hit_areas, parts.placement);
                // At most one pass per 16 ms however fast the events come.
                parts.sleeper->sleep_for(k_click_through_poll, stop);
                if (evented) (void)wake->wait_past(seen, stop);
            }
        });
    } catch (const std::system_error& error) {
        return fail(std::string(error.what()));
    }
}

}  // namespace brimvale::island
