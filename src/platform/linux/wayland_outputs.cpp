#include "platform/linux/wayland_outputs.h"

#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "platform/linux/wayland_connection.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace brimvale::platform::wayland {

namespace {

constexpr std::chrono::milliseconds kRoundTrip{2000};
constexpr std::int32_t kLargestSide = 1 << 15;

bool quarter_turn(std::int32_t transform) { return transform % 2 == 1; }

void on_geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
                 const char*, const char*, std::int32_t transform) {
    auto* info = static_cast<OutputInfo*>(data);
    if (!info) return;
    // Without xdg_output the compositor's position stands.
    info->logical_x = x;
    info->logical_y = y;
    info->transform = (transform >= 0 && transform <= 7) ? transform : 0;
}

void on_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
    auto* info = static_cast<OutputInfo*>(data);
    if (!info || !(flags & WL_OUTPUT_MODE_CURRENT)) return;
    info->mode_width = width;
    info->mode_height = height;
    info->has_mode = width > 0 && height > 0 && width <= kLargestSide && height <= kLargestSide;
}

void on_done(void*, wl_output*) {}

void on_scale(void* data, wl_output*, std::int32_t factor) {
    if (data) static_cast<OutputInfo*>(data)->scale = std::clamp(factor, 1, 16);
}

void on_name(void*, wl_output*, const char*) {}
void on_description(void*, wl_output*, const char*) {}

constexpr wl_output_listener kOutputListener{on_geometry, on_mode, on_done, on_scale, on_name, on_description};

struct XdgSeen {
    OutputInfo* info;
    bool position = false;
    bool size = false;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

void on_logical_position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
    auto* seen = static_cast<XdgSeen*>(data);
    seen->x = x;
    seen->y = y;
    seen->position = true;
}

void on_logical_size(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
    auto* seen = static_cast<XdgSeen*>(data);
    seen->width = width;
    seen->height = height;
    seen->size = width > 0 && height > 0;
}

void on_xdg_done(void*, zxdg_output_v1*) {}
void on_xdg_name(void*, zxdg_output_v1*, const char*) {}
void on_xdg_description(void*, zxdg_output_v1*, const char*) {}

constexpr zxdg_output_v1_listener kXdgListener{on_logical_position, on_logical_size, on_xdg_done, on_xdg_name,
                                               on_xdg_description};

}  // namespace

std::int32_t shown_width(const OutputInfo& o) { return quarter_turn(o.transform) ? o.mode_height : o.mode_width; }
std::int32_t shown_height(const OutputInfo& o) { return quarter_turn(o.transform) ? o.mode_width : o.mode_height; }

MonitorEntry monitor_of(const OutputInfo& o) {
    MonitorEntry m;
    m.left = o.logical_x;
    m.top = o.logical_y;
    m.width = shown_width(o);
    m.height = shown_height(o);
    m.handle = o.global;
    const double ratio = o.logical_width > 0 ? static_cast<double>(m.width) / o.logical_width : o.scale;
    m.dpi = static_cast<std::uint32_t>(std::lround(96.0 * std::clamp(ratio, 0.25, 16.0)));
    return m;
}

std::vector<MonitorEntry> monitors_of(const std::vector<OutputInfo>& outputs) {
    std::vector<MonitorEntry> out;
    for (const auto& o : outputs) out.push_back(monitor_of(o));
    std::sort(out.begin(), out.end(), [](const MonitorEntry& a, const MonitorEntry& b) {
        if (a.left != b.left) return a.left < b.left;
        if (a.top != b.top) return a.top < b.top;
        return a.handle < b.handle;
    });
    return out;
}

BufferPixel buffer_pixel(std::int32_t transform, std::int32_t w, std::int32_t h, std::int32_t x, std::int32_t y) {
    // The inverse of the output's transform, which turns the buffer into what is shown.
    switch (transform) {
        case WL_OUTPUT_TRANSFORM_90: return {y, w - 1 - x};
        case WL_OUTPUT_TRANSFORM_180: return {w - 1 - x, h - 1 - y};
        case WL_OUTPUT_TRANSFORM_270: return {h - 1 - y, x};
        case WL_OUTPUT_TRANSFORM_FLIPPED: return {w - 1 - x, y};
        case WL_OUTPUT_TRANSFORM_FLIPPED_90: return {y, x};
        case WL_OUTPUT_TRANSFORM_FLIPPED_180: return {x, h - 1 - y};
        case WL_OUTPUT_TRANSFORM_FLIPPED_270: return {h - 1 - y, w - 1 - x};
        default: return {x, y};
    }
}

OutputSet::OutputSet(OutputSet&& other) noexcept : m_list(std::move(other.m_list)) { other.m_list.clear(); }

OutputSet& OutputSet::operator=(OutputSet&& other) noexcept {
    if (this != &other) {
        release();
        m_list = std::move(other.m_list);
        other.m_list.clear();
    }
    return *this;
}

OutputSet::~OutputSet() { release(); }

void OutputSet::release() {
    for (auto& o : m_list) {
        if (!o.output) continue;
        if (wl_output_get_version(o.output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(o.output);
        else
            wl_output_destroy(o.output);
    }
    m_list.clear();
}

Result<OutputSet, ScreenFailure> read_outputs(Connection& connection) {
    OutputSet set;
    std::vector<std::uint32_t> names;
    for (const auto& g : connection.globals())
        if (g.interface == wl_output_interface.name) names.push_back(g.name);
    auto bound = connection.bind_all(&wl_output_interface, 1, 4);
    if (bound.empty() || bound.size() != names.size()) {
        for (void* p : bound) wl_output_destroy(static_cast<wl_output*>(p));
        return fail(ScreenFailure::unavailable);
    }
    // Stable addresses for the listeners until the list is filled in.
    std::vector<std::unique_ptr<OutputInfo>> infos;
    for (std::size_t i = 0; i < bound.size(); ++i) {
        auto info = std::make_unique<OutputInfo>();
        info->output = static_cast<wl_output*>(bound[i]);
        info->global = names[i];
        wl_output_add_listener(info->output, &kOutputListener, info.get());
        infos.push_back(std::move(info));
    }
    std::vector<std::unique_ptr<XdgSeen>> seen;
    std::vector<zxdg_output_v1*> xdg_outputs;
    auto* manager = static_cast<zxdg_output_manager_v1*>(connection.bind(&zxdg_output_manager_v1_interface, 1, 3));
    if (manager) {
        for (auto& info : infos) {
            auto s = std::make_unique<XdgSeen>(XdgSeen{info.get()});
            zxdg_output_v1* x = zxdg_output_manager_v1_get_xdg_output(manager, info->output);
            zxdg_output_v1_add_listener(x, &kXdgListener, s.get());
            xdg_outputs.push_back(x);
            seen.push_back(std::move(s));
        }
    }
    const bool answered = connection.roundtrip(kRoundTrip) && connection.roundtrip(kRoundTrip);
    if (manager) zxdg_output_manager_v1_destroy(manager);
    for (auto& s : seen) {
        if (s->position) {
            s->info->logical_x = s->x;
            s->info->logical_y = s->y;
        }
        if (s->size) {
            s->info->logical_width = s->width;
            s->info->logical_height = s->height;
        }
    }
    for (auto* x : xdg_outputs) zxdg_output_v1_destroy(x);
    bool complete = true;
    for (auto& info : infos) {
        complete = complete && info->has_mode;
        if (info->logical_width <= 0) {
            info->logical_width = shown_width(*info) / info->scale;
            info->logical_height = shown_height(*info) / info->scale;
        }
        // Later events (a mode change while a frame is awaited) find no info to write to.
        wl_proxy_set_user_data(reinterpret_cast<wl_proxy*>(info->output), nullptr);
        set.m_list.push_back(*info);
    }
    if (!answered) return fail(ScreenFailure::failed);
    if (!complete) return fail(ScreenFailure::unavailable);
    return set;
}

}  // namespace brimvale::platform::wayland
