#include "platform/linux/randr_display_config.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

#include "platform/linux/randr_projection.h"
#include "platform/linux/x11_connection.h"

namespace brimvale::platform {

namespace {

template <class T>
using Reply = XcbReply<T>;

// The screen's root and the server's RandR outputs, read in one snapshot.
struct Screen {
    std::unique_ptr<X11Connection> connection;
    xcb_window_t root = 0;
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources;
    // The physical size the server reports at connection, put back with the old layout.
    std::uint32_t width_mm = 0;
    std::uint32_t height_mm = 0;
    std::vector<RandrOutput> connected;
    std::vector<DisplayPath> paths;
};

// Every request is answered within the connection's bound: a display that does not answer reads as
// none.
std::optional<Screen> read_screen() {
    auto x = X11Connection::open_xcb();
    if (!x) return std::nullopt;
    xcb_connection_t* c = x->xcb();
    const int preferred = x->screen();
    if (!await_xcb_extension(c, &xcb_randr_id)) return std::nullopt;
    auto version = await_reply<xcb_randr_query_version_reply_t>(c, xcb_randr_query_version(c, 1, 5));
    // CRTCs and outputs arrived with RandR 1.2; current resources with 1.3.
    if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 3))
        return std::nullopt;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < preferred && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return std::nullopt;
    Screen s;
    s.root = it.data->root;
    s.width_mm = it.data->width_in_millimeters;
    s.height_mm = it.data->height_in_millimeters;
    s.resources = await_reply<xcb_randr_get_screen_resources_current_reply_t>(
        c, xcb_randr_get_screen_resources_current(c, s.root));
    if (!s.resources) return std::nullopt;
    const auto* res = s.resources.get();
    const xcb_randr_mode_info_t* mode_infos = xcb_randr_get_screen_resources_current_modes(res);
    const int mode_count = xcb_randr_get_screen_resources_current_modes_length(res);
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res);
    const int output_count = xcb_randr_get_screen_resources_current_outputs_length(res);
    for (int i = 0; i < output_count; ++i) {
        auto info = await_reply<xcb_randr_get_output_info_reply_t>(c, xcb_randr_get_output_info(c, outputs[i], res->config_timestamp));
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
            auto crtc = await_reply<xcb_randr_get_crtc_info_reply_t>(c, xcb_randr_get_crtc_info(c, info->crtc, res->config_timestamp));
            if (crtc && crtc->mode != XCB_NONE) {
                o.crtc = info->crtc;
                o.mode = crtc->mode;
                o.x = crtc->x;
                o.y = crtc->y;
            }
        }
        s.connected.push_back(std::move(o));
    }
    s.connection = std::move(x);
    return s;
}

// The RandR requests of a change on the screen's own connection.
class XcbRandrLayer final : public RandrLayer {
public:
    explicit XcbRandrLayer(Screen& s) : m_s(s), m_c(s.connection->xcb()) {}

    std::optional<RandrLayout> read_layout() override {
        RandrLayout out;
        const auto* res = m_s.resources.get();
        const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(res);
        for (int i = 0; i < xcb_randr_get_screen_resources_current_crtcs_length(res); ++i) {
            auto info = await_reply<xcb_randr_get_crtc_info_reply_t>(m_c, xcb_randr_get_crtc_info(m_c, crtcs[i], res->config_timestamp));
            if (!info) return std::nullopt;
            CrtcSetting c{crtcs[i], info->mode, info->x, info->y, info->rotation, {}};
            const xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(info.get());
            c.outputs.assign(outputs, outputs + xcb_randr_get_crtc_info_outputs_length(info.get()));
            out.crtcs.push_back(std::move(c));
        }
        auto geometry = await_reply<xcb_get_geometry_reply_t>(m_c, xcb_get_geometry(m_c, m_s.root));
        if (!geometry) return std::nullopt;
        out.size = {geometry->width, geometry->height, m_s.width_mm, m_s.height_mm};
        auto primary = await_reply<xcb_randr_get_output_primary_reply_t>(m_c, xcb_randr_get_output_primary(m_c, m_s.root));
        if (!primary) return std::nullopt;
        out.primary = primary->output;
        return out;
    }

    bool size_allowed(std::uint32_t width, std::uint32_t height) override {
        auto range = await_reply<xcb_randr_get_screen_size_range_reply_t>(m_c, xcb_randr_get_screen_size_range(m_c, m_s.root));
        return range && width >= range->min_width && height >= range->min_height && width <= range->max_width &&
               height <= range->max_height;
    }

    bool set_crtc(const CrtcSetting& c) override {
        auto reply = await_reply<xcb_randr_set_crtc_config_reply_t>(m_c, xcb_randr_set_crtc_config(m_c, c.crtc, XCB_CURRENT_TIME, m_s.resources->config_timestamp,
                                      static_cast<std::int16_t>(c.x), static_cast<std::int16_t>(c.y), c.mode, c.rotation,
                                      static_cast<std::uint32_t>(c.outputs.size()), c.outputs.data()));
        return reply && reply->status == XCB_RANDR_SET_CONFIG_SUCCESS;
    }

    bool set_screen_size(const ScreenSize& size) override {
        return checked(xcb_randr_set_screen_size_checked(m_c, m_s.root, static_cast<std::uint16_t>(size.width),
                                                         static_cast<std::uint16_t>(size.height), size.width_mm,
                                                         size.height_mm));
    }

    bool set_primary(std::uint32_t output) override {
        return checked(xcb_randr_set_output_primary_checked(m_c, m_s.root, output));
    }

private:
    bool checked(xcb_void_cookie_t cookie) { return await_xcb_check(m_c, cookie); }

    Screen& m_s;
    xcb_connection_t* m_c;
};

// The change under a server grab, so no other client sees the layout half made.
bool apply(Screen& s, const ProjectionLayout& layout) {
    auto* c = s.connection->xcb();
    XcbRandrLayer layer(s);
    xcb_grab_server(c);
    const bool ok = apply_projection(layer, layout);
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
