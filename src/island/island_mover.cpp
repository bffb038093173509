#include "island/island_mover.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/thread.h"
#include "island/drag_motion.h"

namespace brimvale::island {
namespace {

std::int32_t saturating_difference(std::int32_t a, std::int32_t b) {
    const std::int64_t d = static_cast<std::int64_t>(a) - b;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(d, std::numeric_limits<std::int32_t>::min(),
                                                                std::numeric_limits<std::int32_t>::max()));
}

bool holds_with_edges(const WorkArea& a, double x, double y) {
    return a.left <= x && x <= a.right && a.top <= y && y <= a.bottom;
}

}  // namespace

DragLauncher detached_drag_launcher() {
    return [](std::function<void(std::stop_token)> body) {
        try {
            NamedThread thread("island-drag", std::move(body));
            thread.detach();
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    };
}

std::shared_ptr<IslandMover> IslandMover::create(IslandMoverParts parts) {
    if (!parts.clock) parts.clock = std::make_shared<SystemMonotonicClock>();
    if (!parts.sleeper) parts.sleeper = std::make_shared<RealSleeper>();
    if (!parts.launcher) parts.launcher = detached_drag_launcher();
    return std::shared_ptr<IslandMover>(new IslandMover(std::move(parts)));
}

IslandMover::IslandMover(IslandMoverParts parts) : m_parts(std::move(parts)) {}

IslandMover::~IslandMover() { m_stop.request_stop(); }

IslandPlacement IslandMover::placement() const {
    std::lock_guard lock(m_mutex);
    return m_placement;
}

void IslandMover::store_placement(const IslandPlacement& placement) {
    std::lock_guard lock(m_mutex);
    m_placement = placement;
}

void IslandMover::docked_in(const WorkArea& area, const DockAnchor& anchor) {
    std::lock_guard lock(m_mutex);
    m_docked = std::pair(area, anchor);
}

bool IslandMover::overtaken(std::uint64_t generation, std::stop_token stop) const {
    return m_generation.load() != generation || stop.stop_requested() || m_stop.stop_requested();
}

void IslandMover::sleep_poll() { m_parts.sleeper->sleep_for(k_drag_poll, m_stop.get_token()); }

void IslandMover::place(std::optional<IslandSpot> spot) {
    auto& window = *m_parts.window;
    const auto areas = list_work_areas(window);

    double x = 0, y = 0;
    const bool spot_on_a_display =
        spot && std::ranges::any_of(areas, [&](const WorkArea& a) { return holds_with_edges(a, spot->x, spot->y); });
    if (spot_on_a_display) {
        x = spot->x, y = spot->y;
    } else {
        auto primary = window.primary_display();
        if (!primary || !*primary) return;
        const auto& wa = (*primary)->work_area;
        x = wa.x + wa.width * 0.5;
        y = wa.y;
    }

    const auto area = find_work_area(areas, x, y);
    if (!area) return;
    const auto anchor = snap_to_dock(*area, x, y);
    const auto origin = window_origin_for_dock(*area, anchor.dock, anchor.x, anchor.y, area->scale);
    (void)window.move_to(to_screen_point(origin.x, origin.y));

    const auto placement = placement_for(*area, anchor, origin);
    store_placement(placement);
    docked_in(*area, anchor);
    emit_island_placement(window, placement);
}

void IslandMover::keep_on_a_display() {
    if (m_drag_active.load()) return;
    std::optional<std::pair<WorkArea, DockAnchor>> docked;
    {
        std::lock_guard lock(m_mutex);
        docked = m_docked;
    }
    if (docked) {
        const auto& [was, anchor] = *docked;
        const auto areas = list_work_areas(*m_parts.window);
        if (std::ranges::find(areas, was) != areas.end()) return place(IslandSpot{anchor.x, anchor.y, anchor.dock});
        // The same display, changed: as far along each axis as before.
        const auto changed = std::ranges::find_if(areas, [&](const WorkArea& a) {
            return a.left == was.left && a.top == was.top;
        });
        const double was_width = was.right - was.left, was_height = was.bottom - was.top;
        if (changed != areas.end() && was_width > 0 && was_height > 0) {
            const double fx = std::clamp((anchor.x - was.left) / was_width, 0.0, 1.0);
            const double fy = std::clamp((anchor.y - was.top) / was_height, 0.0, 1.0);
            const WorkArea& now = *changed;
            return place(IslandSpot{now.left + fx * (now.right - now.left), now.top + fy * (now.bottom - now.top),
                                    anchor.dock});
        }
    }
    const auto outer = m_parts.window->outer_position();
    if (!outer) return place(std::nullopt);
    double scale = m_parts.window->scale_factor().value_or(1.0);
    if (!std::isfinite(scale) || scale <= 0) scale = 1.0;
    const auto current = placement();
    place(IslandSpot{outer->x + current.pill.x * scale, outer->y + current.pill.y * scale, current.dock});
}

bool IslandMover::begin_drag() {
    if (!m_parts.cursor->mouse_buttons().any()) return false;
    if (m_drag_active.exchange(true)) return false;
    const std::uint64_t generation = ++m_generation;
    auto self = shared_from_this();
    const bool started =
        m_parts.launcher([self, generation](std::stop_token stop) { self->run_drag(generation, stop); });
    if (!started) {
        m_drag_active.store(false);
        return false;
    }
    return true;
}

void IslandMover::run_drag(std::uint64_t generation, std::stop_token stop) {
    auto& window = *m_parts.window;
    auto& cursor = *m_parts.cursor;
    const auto& clock = *m_parts.clock;

    const auto press = cursor.cursor_position();
    const auto outer = window.outer_position();
    if (!press || !outer) {
        m_drag_active.store(false);
        return;
    }
    double scale = window.scale_factor().value_or(1.0);
    if (!std::isfinite(scale) || scale <= 0) scale = 1.0;

    IslandPlacement lifted;
    {
        std::lock_guard lock(m_mutex);
        m_placement.dragging = true;
        lifted = m_placement;
    }
    emit_island_placement(window, lifted);

    const platform::ScreenPoint grab{saturating_difference(press->x, outer->x),
                                     saturating_difference(press->y, outer->y)};
    const double pill_x = lifted.pill.x * scale, pill_y = lifted.pill.y * scale;
    const auto areas = list_work_areas(window);
    double target_x = outer->x, target_y = outer->y;
    DragSamples samples;

    // Follow the cursor until both buttons are up.
    while (cursor.mouse_buttons().any()) {
        if (overtaken(generation, stop)) {
            m_drag_active.store(false);
            return;
        }
        if (const auto at = cursor.cursor_position()) {
            const double x = static_cast<double>(at->x) - grab.x;
            const double y = static_cast<double>(at->y) - grab.y;
            if (x != target_x || y != target_y) {
                (void)window.move_to(to_screen_point(x, y));
                target_x = x, target_y = y;
            }
            samples.add(clock.now(), target_x, target_y);
        }
        sleep_poll();
    }
    m_drag_active.store(false);

    // Throw and dock.
    const Velocity velocity = samples.velocity();
    const double drop_x = target_x + pill_x + throw_distance(velocity.x, scale);
    const double drop_y = target_y + pill_y + throw_distance(velocity.y, scale);
    if (overtaken(generation, stop)) return;
    const auto area = find_work_area(areas, drop_x, drop_y);
    if (!area) {
        // Nowhere to dock: the window stays where it was dropped, but the page must not be left
        // showing a drag that has ended.
        IslandPlacement dropped;
        {
            std::lock_guard lock(m_mutex);
            m_placement.dragging = false;
            dropped = m_placement;
            m_docked.reset();
        }
        emit_island_placement(window, dropped);
        return;
    }
    const auto anchor = snap_to_dock(*area, drop_x, drop_y);
    const auto origin = window_origin_for_dock(*area, anchor.dock, anchor.x, anchor.y, area->scale);
    const auto docked = placement_for(*area, anchor, origin);
    store_placement(docked);
    docked_in(*area, anchor);
    emit_island_placement(window, docked);

    // Glide into place.
    SpringAxis ax{target_x, velocity.x}, ay{target_y, velocity.y};
    const MonoTime settle_start = clock.now();
    MonoTime previous = settle_start;
    for (;;) {
        if (spring_settled(ax, origin.x) && spring_settled(ay, origin.y)) break;
        if (clock.now() - settle_start >= k_longest_settle) break;
        if (overtaken(generation, stop)) return;
        sleep_poll();
        const MonoTime now = clock.now();
        const double step = std::min(std::chrono::duration<double>(now - previous).count(), k_longest_settle_step);
        previous = now;
        spring_advance(ax, origin.x, step);
        spring_advance(ay, origin.y, step);
        (void)window.move_to(to_screen_point(ax.position, ay.position));
    }
    (void)window.move_to(to_screen_point(origin.x, origin.y));
    m_parts.store->save_island_spot(island_spot_text(anchor.x, anchor.y, anchor.dock));
}

void place_island(IslandMover& mover, std::optional<IslandSpot> spot) { mover.place(spot); }

Result<IslandPlacement, std::string> island_placement(const IslandMover& mover) { return mover.placement(); }

Result<bool, std::string> island_drag_begin(IslandMover& mover) { return mover.begin_drag(); }

}  // namespace brimvale::island
