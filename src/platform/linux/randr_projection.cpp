#include "platform/linux/randr_projection.h"

#include <algorithm>

namespace brimvale::platform {

namespace {

bool is_builtin_panel(const std::string& name) {
    return name.starts_with("eDP") || name.starts_with("LVDS") || name.starts_with("DSI");
}

// The connected outputs with the PC's own screen first, the others in the server's order.
std::vector<const RandrOutput*> pc_first(const std::vector<RandrOutput>& connected) {
    std::vector<const RandrOutput*> order;
    for (const auto& o : connected) order.push_back(&o);
    auto panel = std::find_if(order.begin(), order.end(), [](const RandrOutput* o) { return is_builtin_panel(o->name); });
    if (panel != order.end()) std::rotate(order.begin(), panel, panel + 1);
    return order;
}

const RandrMode* find_mode(const RandrOutput& o, std::uint32_t id) {
    auto it = std::find_if(o.modes.begin(), o.modes.end(), [id](const RandrMode& m) { return m.id == id; });
    return it == o.modes.end() ? nullptr : &*it;
}

// The mode an output keeps when it stays as it is: its current one, else its preferred one.
const RandrMode* natural_mode(const RandrOutput& o) {
    if (o.crtc != 0)
        if (const auto* current = find_mode(o, o.mode)) return current;
    return o.modes.empty() ? nullptr : &o.modes.front();
}

const RandrMode* mode_of_size(const RandrOutput& o, std::uint32_t width, std::uint32_t height) {
    const auto* natural = natural_mode(o);
    if (natural && natural->width == width && natural->height == height) return natural;
    auto it = std::find_if(o.modes.begin(), o.modes.end(),
                           [&](const RandrMode& m) { return m.width == width && m.height == height; });
    return it == o.modes.end() ? nullptr : &*it;
}

struct Placement {
    const RandrOutput* output;
    const RandrMode* mode;
    std::int32_t x;
};

// Gives each output a CRTC that can drive it, keeping the one it has where possible.
std::optional<ProjectionLayout> assign(const std::vector<Placement>& placements) {
    ProjectionLayout layout;
    std::vector<std::uint32_t> taken;
    auto free = [&](std::uint32_t c) { return c != 0 && std::find(taken.begin(), taken.end(), c) == taken.end(); };
    for (const auto& p : placements) {
        const auto& o = *p.output;
        std::uint32_t crtc = 0;
        const bool can_keep = std::find(o.crtcs.begin(), o.crtcs.end(), o.crtc) != o.crtcs.end();
        if (can_keep && free(o.crtc)) crtc = o.crtc;
        // Another output's current CRTC only when that output does not keep it.
        for (std::uint32_t c : o.crtcs) {
            if (crtc != 0) break;
            const bool kept_by_other = std::any_of(placements.begin(), placements.end(), [&](const Placement& q) {
                return q.output != p.output && q.output->crtc == c;
            });
            if (free(c) && !kept_by_other) crtc = c;
        }
        if (crtc == 0) return std::nullopt;
        taken.push_back(crtc);
        layout.lit.push_back({crtc, o.id, p.mode->id, p.x, 0});
        layout.width = std::max(layout.width, static_cast<std::uint32_t>(p.x) + p.mode->width);
        layout.height = std::max(layout.height, p.mode->height);
    }
    return layout;
}

}  // namespace

std::optional<std::uint32_t> topology_of(const std::vector<RandrOutput>& connected) {
    const auto order = pc_first(connected);
    std::vector<const RandrOutput*> lit;
    for (const auto* o : order)
        if (o->crtc != 0) lit.push_back(o);
    if (lit.empty()) return std::nullopt;
    if (lit.size() == 1) return lit.front() == order.front() ? 1u : 8u;
    const bool same_origin = std::all_of(lit.begin(), lit.end(), [&](const RandrOutput* o) {
        return o->x == lit.front()->x && o->y == lit.front()->y;
    });
    return same_origin ? 2u : 4u;
}

std::optional<ProjectionLayout> plan_projection(const std::vector<RandrOutput>& connected, std::uint32_t topology) {
    const auto order = pc_first(connected);
    if (order.empty()) return std::nullopt;
    std::vector<Placement> placements;
    switch (topology) {
        case 1:
        case 8: {
            if (topology == 8 && order.size() < 2) return std::nullopt;
            const auto* o = order[topology == 1 ? 0 : 1];
            const auto* mode = natural_mode(*o);
            if (!mode) return std::nullopt;
            placements.push_back({o, mode, 0});
            break;
        }
        case 2: {
            if (order.size() < 2) return std::nullopt;
            // The largest size of the PC's screen that every other output also has.
            const RandrMode* best = nullptr;
            for (const auto& m : order.front()->modes) {
                const bool common = std::all_of(order.begin() + 1, order.end(), [&](const RandrOutput* o) {
                    return mode_of_size(*o, m.width, m.height) != nullptr;
                });
                if (common && (!best || std::uint64_t(m.width) * m.height > std::uint64_t(best->width) * best->height))
                    best = &m;
            }
            if (!best) return std::nullopt;
            for (const auto* o : order) placements.push_back({o, mode_of_size(*o, best->width, best->height), 0});
            break;
        }
        case 4: {
            if (order.size() < 2) return std::nullopt;
            std::int32_t x = 0;
            for (const auto* o : order) {
                const auto* mode = natural_mode(*o);
                if (!mode) return std::nullopt;
                placements.push_back({o, mode, x});
                x += static_cast<std::int32_t>(mode->width);
            }
            break;
        }
        default: return std::nullopt;
    }
    return assign(placements);
}

}  // namespace brimvale::platform
