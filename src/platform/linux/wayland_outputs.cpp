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
    if (data) output_geometry(*static_cast<OutputInfo*>(data), x, y, transform);
}

void on_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
    if (data) output_mode(*static_cast<OutputInfo*>(data), flags, width, height);
}

void on_done(void*, wl_output*) {}

void on_scale(void* data, wl_output*, std::int32_t factor) {
    if (data) output_scale(*static_cast<OutputInfo*>(data), factor);
}

void on_name(void*, wl_output*, const char*) {}
void on_description(void*, wl_output*, const char*) {}

constexpr wl_output_listener kOutputListener{on_geometry, on_mode, on_done, on_scale, on_name, on_description};

void on_logical_position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
    output_logical_position(*static_cast<OutputInfo*>(data), x, y);
}

void on_logical_size(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
    output_logical_size(*static_cast<OutputInfo*>(data), width, height);
}

void on_xdg_done(void*, zxdg_output_v1*) {}
void on_xdg_name(void*, zxdg_output_v1*, const char*) {}
void on_xdg_description(void*, zxdg_output_v1*, const char*) {}

constexpr zxdg_output_v1_listener kXdgListener{on_logical_position, on_logical_size, on_xdg_done, on_xdg_name,
                                               on_xdg_description};

std::int32_t clamped(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

void output_geometry(OutputInfo& o, std::int32_t x, std::int32_t y, std::int32_t transform) {
    o.x = x;
    o.y = y;
    o.transform = (transform >= 0 && transform <= 7) ? transform : 0;
}

void output_mode(OutputInfo& o, std::uint32_t flags, std::int32_t width, std::int32_t height) {
    if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
    o.has_mode = width > 0 && height > 0 && width <= kLargestSide && height <= kLargestSide;
    o.mode_width = o.has_mode ? width : 0;
    o.mode_height = o.has_mode ? height : 0;
}

void output_scale(OutputInfo& o, std::int32_t factor) { o.scale = std::clamp(factor, 1, 16); }

void output_logical_position(OutputInfo& o, std::int32_t x, std::int32_t y) {
    o.logical_x = x;
    o.logical_y = y;
    o.xdg_position = true;
}

void output_logical_size(OutputInfo& o, std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return;
    o.logical_width = width;
    o.logical_height = height;
    o.xdg_size = true;
}

ScreenRect logical_area(const OutputInfo& o) {
    const std::int64_t left = o.xdg_position ? o.logical_x : o.x;
    const std::int64_t top = o.xdg_position ? o.logical_y : o.y;
    const std::int64_t width = o.xdg_size ? o.logical_width : shown_width(o) / o.scale;
    const std::int64_t height = o.xdg_size ? o.logical_height : shown_height(o) / o.scale;
    return ScreenRect{clamped(left), clamped(top), clamped(left + width), clamped(top + height)};
}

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
    std::vector<zxdg_output_v1*> xdg_outputs;
    auto* manager = static_cast<zxdg_output_manager_v1*>(connection.bind(&zxdg_output_manager_v1_interface, 1, 3));
    if (manager) {
        for (auto& info : infos) {
            zxdg_output_v1* x = zxdg_output_manager_v1_get_xdg_output(manager, info->output);
            zxdg_output_v1_add_listener(x, &kXdgListener, info.get());
            xdg_outputs.push_back(x);
        }
    }
    const bool answered = connection.roundtrip(kRoundTrip) && connection.roundtrip(kRoundTrip);
    if (manager) zxdg_output_manager_v1_destroy(manager);
    for (auto* x : xdg_outputs) zxdg_output_v1_destroy(x);
    bool complete = true;
    for (auto& info : infos) {
        complete = complete && info->has_mode;
        const ScreenRect place = logical_area(*info);
        info->logical_x = place.left;
        info->logical_y = place.top;
        info->logical_width = place.right - place.left;
        info->logical_height = place.bottom - place.top;
        // Later events (a mode change while a frame is awaited) find no info to write to.
        wl_proxy_set_user_data(reinterpret_cast<wl_proxy*>(info->output), nullptr);
        set.m_list.push_back(*info);
    }
    if (!answered) return fail(ScreenFailure::failed);
    if (!complete) return fail(ScreenFailure::unavailable);
    return set;
}

}  // namespace brimvale::platform::wayland
