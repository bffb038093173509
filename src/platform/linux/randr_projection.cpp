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

namespace {

// The physical size at 96 dots per inch; RandR wants one, nothing reads it back here.
std::uint32_t millimetres(std::uint32_t px) { return static_cast<std::uint32_t>(std::uint64_t(px) * 254 / 960); }

CrtcSetting lit_setting(const CrtcPlacement& p) { return {p.crtc, p.mode, p.x, p.y, 1, {p.output}}; }

const CrtcSetting* setting_of(const RandrLayout& layout, std::uint32_t crtc) {
    auto it = std::find_if(layout.crtcs.begin(), layout.crtcs.end(), [&](const CrtcSetting& c) { return c.crtc == crtc; });
    return it == layout.crtcs.end() ? nullptr : &*it;
}

// A CRTC that already shows this placement is left alone.
bool shows(const CrtcSetting& current, const CrtcPlacement& p) {
    return current.crtc == p.crtc && current.mode == p.mode && current.x == p.x && current.y == p.y &&
           current.outputs == std::vector<std::uint32_t>{p.output};
}

// Puts `found` back over whatever a failed change left: first off every CRTC that differs, so the
// screen may shrink to its old size, then the old settings and the old primary. Each step is
// tried even when one before it failed: as much of the old layout as the server takes.
void restore(RandrLayer& layer, const RandrLayout& found) {
    const auto now = layer.read_layout();
    const auto differs = [&](const CrtcSetting& old) {
        const auto* current = now ? setting_of(*now, old.crtc) : nullptr;
        return !current || !(*current == old);
    };
    if (now)
        for (const auto& current : now->crtcs) {
            const auto* old = setting_of(found, current.crtc);
            if (current.mode != 0 && (!old || !(*old == current))) (void)layer.set_crtc({current.crtc, 0, 0, 0, 1, {}});
        }
    (void)layer.set_screen_size(found.size);
    for (const auto& old : found.crtcs)
        if (old.mode != 0 && differs(old)) (void)layer.set_crtc(old);
    if (!now || now->primary != found.primary) (void)layer.set_primary(found.primary);
}

}  // namespace

bool apply_projection(RandrLayer& layer, const ProjectionLayout& layout) {
    const auto found = layer.read_layout();
    if (!found || !layer.size_allowed(layout.width, layout.height)) return false;
    const auto kept = [&](const CrtcSetting& c) {
        return std::any_of(layout.lit.begin(), layout.lit.end(), [&](const CrtcPlacement& p) { return shows(c, p); });
    };
    bool ok = true;
    for (const auto& c : found->crtcs)
        if (ok && c.mode != 0 && !kept(c)) ok = layer.set_crtc({c.crtc, 0, 0, 0, 1, {}});
    if (ok) ok = layer.set_screen_size({layout.width, layout.height, millimetres(layout.width), millimetres(layout.height)});
    for (const auto& p : layout.lit) {
        if (!ok) break;
        const auto* current = setting_of(*found, p.crtc);
        if (!current || !shows(*current, p)) ok = layer.set_crtc(lit_setting(p));
    }
    if (!ok) restore(layer, *found);
    return ok;
}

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
