#include "platform/linux/randr_display_config.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

#include "platform/linux/randr_projection.h"

namespace brimvale::platform {

namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// The screen's root and the server's RandR outputs, read in one snapshot.
struct Screen {
    Connection connection;
    xcb_window_t root = 0;
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources;
    std::vector<RandrOutput> connected;
    std::vector<DisplayPath> paths;
};

std::optional<Screen> read_screen() {
    int preferred = 0;
    Connection c(xcb_connect(nullptr, &preferred));
    if (!c || xcb_connection_has_error(c.get())) return std::nullopt;
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c.get(), xcb_randr_query_version(c.get(), 1, 5), nullptr));
    // CRTCs and outputs arrived with RandR 1.2; current resources with 1.3.
    if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 3))
        return std::nullopt;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    for (int i = 0; i < preferred && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return std::nullopt;
    Screen s;
    s.root = it.data->root;
    s.resources.reset(xcb_randr_get_screen_resources_current_reply(
        c.get(), xcb_randr_get_screen_resources_current(c.get(), s.root), nullptr));
    if (!s.resources) return std::nullopt;
    const auto* res = s.resources.get();
    const xcb_randr_mode_info_t* mode_infos = xcb_randr_get_screen_resources_current_modes(res);
    const int mode_count = xcb_randr_get_screen_resources_current_modes_length(res);
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res);
    const int output_count = xcb_randr_get_screen_resources_current_outputs_length(res);
    for (int i = 0; i < output_count; ++i) {
        Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
            c.get(), xcb_randr_get_output_info(c.get(), outputs[i], res->config_timestamp), nullptr));
        if (!info) return std::nullopt;
        const bool connected = info->connection == XCB_RANDR_CONNECTION_CONNECTED;
        s.paths.push_back({0, outputs[i], connected});
        if (!connected) continue;
        RandrOutput o;
        o.id = outputs[i];
        o.name.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                      static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
        const xcb_randr_mode_t* modes = xcb_randr_get_output_info_modes(info.get());
        for (int m = 0; m < xcb_randr_get_output_info_modes_length(info.get()); ++m)
            for (int k = 0; k < mode_count; ++k)
                if (mode_infos[k].id == modes[m]) o.modes.push_back({modes[m], mode_infos[k].width, mode_infos[k].height});
        const xcb_randr_crtc_t* crtcs = xcb_randr_get_output_info_crtcs(info.get());
        o.crtcs.assign(crtcs, crtcs + xcb_randr_get_output_info_crtcs_length(info.get()));
        if (info->crtc != XCB_NONE) {
            Reply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
                c.get(), xcb_randr_get_crtc_info(c.get(), info->crtc, res->config_timestamp), nullptr));
            if (crtc && crtc->mode != XCB_NONE) {
                o.crtc = info->crtc;
                o.mode = crtc->mode;
                o.x = crtc->x;
                o.y = crtc->y;
            }
        }
        s.connected.push_back(std::move(o));
    }
    s.connection = std::move(c);
    return s;
}

bool crtc_config(Screen& s, xcb_randr_crtc_t crtc, std::int16_t x, std::int16_t y, xcb_randr_mode_t mode,
                 const xcb_randr_output_t* outputs, std::uint32_t output_count) {
    auto* c = s.connection.get();
    Reply<xcb_randr_set_crtc_config_reply_t> reply(xcb_randr_set_crtc_config_reply(
        c,
        xcb_randr_set_crtc_config(c, crtc, XCB_CURRENT_TIME, s.resources->config_timestamp, x, y, mode,
                                  XCB_RANDR_ROTATION_ROTATE_0, output_count, outputs),
        nullptr));
    return reply && reply->status == XCB_RANDR_SET_CONFIG_SUCCESS;
}

// Turns off what the layout does not keep, sizes the screen, then lights the layout's outputs.
bool apply(Screen& s, const ProjectionLayout& layout) {
    auto* c = s.connection.get();
    Reply<xcb_randr_get_screen_size_range_reply_t> range(
        xcb_randr_get_screen_size_range_reply(c, xcb_randr_get_screen_size_range(c, s.root), nullptr));
    if (!range || layout.width < range->min_width || layout.height < range->min_height ||
        layout.width > range->max_width || layout.height > range->max_height)
        return false;
    xcb_grab_server(c);
    bool ok = true;
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(s.resources.get());
    for (int i = 0; ok && i < xcb_randr_get_screen_resources_current_crtcs_length(s.resources.get()); ++i) {
        const auto crtc = crtcs[i];
        const bool unchanged = std::any_of(s.connected.begin(), s.connected.end(), [&](const RandrOutput& o) {
            return o.crtc == crtc && std::any_of(layout.lit.begin(), layout.lit.end(), [&](const CrtcPlacement& p) {
                       return p == CrtcPlacement{o.crtc, o.id, o.mode, o.x, o.y};
                   });
        });
        Reply<xcb_randr_get_crtc_info_reply_t> info(xcb_randr_get_crtc_info_reply(
            c, xcb_randr_get_crtc_info(c, crtc, s.resources->config_timestamp), nullptr));
        if (!unchanged && info && info->mode != XCB_NONE) ok = crtc_config(s, crtc, 0, 0, XCB_NONE, nullptr, 0);
    }
    if (ok) {
        // The physical size at 96 dots per inch; RandR wants one, nothing reads it back here.
        const auto mm = [](std::uint32_t px) { return static_cast<std::uint32_t>(px * 254 / 960); };
        auto cookie = xcb_randr_set_screen_size_checked(c, s.root, static_cast<std::uint16_t>(layout.width),
                                                        static_cast<std::uint16_t>(layout.height), mm(layout.width),
                                                        mm(layout.height));
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            std::free(error);
            ok = false;
        }
    }
    for (const auto& p : layout.lit) {
        if (!ok) break;
        const bool unchanged = std::any_of(s.connected.begin(), s.connected.end(), [&](const RandrOutput& o) {
            return p == CrtcPlacement{o.crtc, o.id, o.mode, o.x, o.y};
        });
        const xcb_randr_output_t output = p.output;
        if (!unchanged)
            ok = crtc_config(s, p.crtc, static_cast<std::int16_t>(p.x), static_cast<std::int16_t>(p.y), p.mode, &output, 1);
    }
    xcb_ungrab_server(c);
    xcb_flush(c);
    return ok;
}

class RandrDisplayConfig final : public DisplayConfig {
public:
    std::optional<std::uint32_t> current_topology() override {
        auto s = read_screen();
        if (!s) return std::nullopt;
        return topology_of(s->connected);
    }

    std::optional<std::vector<DisplayPath>> all_paths() override {
        auto s = read_screen();
        if (!s) return std::nullopt;
        return std::move(s->paths);
    }

    bool apply_topology(std::uint32_t topology) override {
        auto s = read_screen();
        if (!s) return false;
        auto layout = plan_projection(s->connected, topology);
        return layout && apply(*s, *layout);
    }
};

}  // namespace

std::shared_ptr<DisplayConfig> make_randr_display_config() { return std::make_shared<RandrDisplayConfig>(); }

}  // namespace brimvale::platform
