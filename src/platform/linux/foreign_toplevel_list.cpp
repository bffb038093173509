#include "platform/linux/foreign_toplevel_list.h"

#include <wayland-client.h>

#include <cstdint>
#include <cstring>

#include "platform/linux/wayland_connection.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace brimvale::platform {

namespace {

// A hostile compositor's strings are cut here before they are kept.
constexpr std::size_t kMaxStringBytes = 4096;

std::string kept_text(const char* text) {
    if (!text) return {};
    return std::string(text, strnlen(text, kMaxStringBytes));
}

ToplevelStates read_states(const wl_array* states) {
    ToplevelStates out;
    const std::size_t count = states ? states->size / sizeof(std::uint32_t) : 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t value = 0;
        std::memcpy(&value, static_cast<const char*>(states->data) + i * sizeof value, sizeof value);
        if (value == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MAXIMIZED) out.maximized = true;
        if (value == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED) out.minimized = true;
        if (value == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) out.activated = true;
    }
    return out;
}

ToplevelListener& listener_of(void* data) { return *static_cast<ToplevelListener*>(data); }

constexpr zwlr_foreign_toplevel_handle_v1_listener kHandleListener{
    .title = [](void* data, zwlr_foreign_toplevel_handle_v1* proxy,
                const char* title) { listener_of(data).toplevel_title(proxy, kept_text(title)); },
    .app_id = [](void* data, zwlr_foreign_toplevel_handle_v1* proxy,
                 const char* id) { listener_of(data).toplevel_app_id(proxy, kept_text(id)); },
    .output_enter = [](void* data, zwlr_foreign_toplevel_handle_v1* proxy,
                       wl_output* output) { listener_of(data).toplevel_output_entered(proxy, output); },
    .output_leave = [](void* data, zwlr_foreign_toplevel_handle_v1* proxy,
                       wl_output* output) { listener_of(data).toplevel_output_left(proxy, output); },
    .state = [](void* data, zwlr_foreign_toplevel_handle_v1* proxy,
                wl_array* states) { listener_of(data).toplevel_states(proxy, read_states(states)); },
    .done = [](void* data, zwlr_foreign_toplevel_handle_v1* proxy) { listener_of(data).toplevel_done(proxy); },
    .closed =
        [](void* data, zwlr_foreign_toplevel_handle_v1* proxy) {
            listener_of(data).toplevel_closed(proxy);
            zwlr_foreign_toplevel_handle_v1_destroy(proxy);
        },
    .parent = [](void* data, zwlr_foreign_toplevel_handle_v1* proxy,
                 zwlr_foreign_toplevel_handle_v1* parent) { listener_of(data).toplevel_parent(proxy, parent); },
};

}  // namespace

bool ToplevelListReader::bind(wayland::Connection& conn) {
    static constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener{
        .toplevel = [](void* data, zwlr_foreign_toplevel_manager_v1*,
                       zwlr_foreign_toplevel_handle_v1* proxy) { self(data)->on_toplevel(proxy); },
        .finished = [](void* data, zwlr_foreign_toplevel_manager_v1*) { self(data)->on_finished(); },
    };
    m_manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(conn.bind(&zwlr_foreign_toplevel_manager_v1_interface, 1, 3));
    if (!m_manager) return false;
    zwlr_foreign_toplevel_manager_v1_add_listener(m_manager, &kManagerListener, this);
    return true;
}

void ToplevelListReader::unbind() {
    if (m_manager) zwlr_foreign_toplevel_manager_v1_destroy(m_manager);
    m_manager = nullptr;
}

void ToplevelListReader::on_toplevel(zwlr_foreign_toplevel_handle_v1* toplevel) {
    if (!m_listener.toplevel_added(toplevel)) {
        zwlr_foreign_toplevel_handle_v1_destroy(toplevel);
        return;
    }
    zwlr_foreign_toplevel_handle_v1_add_listener(toplevel, &kHandleListener, &m_listener);
}

void ToplevelListReader::on_finished() {
    // The compositor destroys the manager itself after this.
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(m_manager));
    m_manager = nullptr;
}

}  // namespace brimvale::platform
