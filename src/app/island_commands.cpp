// Commands of the island window: its clickable areas, expansion, placement and drag.
#include <optional>
#include <string>
#include <vector>

#include "app/command_modules.h"
#include "island/click_through.h"
#include "island/expansion.h"
#include "island/hit_area.h"
#include "island/island_mover.h"
#include "island/shell_island_host.h"

template <>
struct brimvale::app::ArgConvert<brimvale::island::HitRect> {
    static std::string type_name() { return "HitRect"; }
    static Result<island::HitRect> from_json(const json& v) { return island::hit_rect_from_json(v); }
};

namespace brimvale::app {

namespace {

Result<void, std::string> set_island_expanded_command(shell::AppHandle app, bool expanded) {
    auto window = app.window("island");
    if (!window) return island::set_island_expanded(nullptr, expanded);
    island::ShellIslandHost host(window, {});
    return island::set_island_expanded(&host, expanded);
}

// The island window takes its new hit areas at once, ahead of the frame the page painted with them.
Result<void, std::string> publish_hit_area_command(shell::AppHandle app, island::HitAreaStore& store,
                                                   std::uint64_t version, std::vector<island::HitRect> rects,
                                                   std::optional<std::vector<island::HitRect>> shown) {
    BRIMVALE_TRY_VOID(island::publish_hit_area(store, version, std::move(rects), shown ? std::move(*shown) : std::vector<island::HitRect>{}));
    auto window = app.window("island");
    if (!window) return {};
    const auto mover = app.registry().try_state<island::IslandMover>();
    island::ShellIslandHost host(window, {});
    island::shape_window_now(host, store, mover ? mover->placement() : island::IslandPlacement::initial());
    return {};
}

}  // namespace

void register_island_commands(CommandTable& table) {
    using island::HitAreaStore;
    using island::IslandMover;
    table.add(command("publish_hit_area", Mode::sync, &publish_hit_area_command, app_handle(),
                      state<HitAreaStore>("store"), arg<std::uint64_t>("version"),
                      arg<std::vector<island::HitRect>>("rects"), arg<std::optional<std::vector<island::HitRect>>>("shown")));
    table.add(command("set_island_expanded", Mode::sync, &set_island_expanded_command, app_handle(),
                      arg<bool>("expanded")));
    table.add(command("island_placement", Mode::sync, &island::island_placement, state<IslandMover>("mover")));
    table.add(command("island_drag_begin", Mode::sync, &island::island_drag_begin, state<IslandMover>("mover")));
}

}  // namespace brimvale::app
