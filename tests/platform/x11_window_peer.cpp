// Another application for the window tests: top-level windows of its own process, named on the
// command line as kind:title (kind normal, utility or dialog; a dialog belongs to the first
// window). Prints "ready" and the window ids once they are mapped, "closed <id>" when the window
// manager asks a window to close (it then goes), and ends when its stdin closes.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return a;
}

void set(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, int format, const void* data,
         std::size_t count) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, prop, type, static_cast<std::uint8_t>(format),
                        static_cast<std::uint32_t>(count), data);
}

}  // namespace

int main(int argc, char** argv) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING"), net_name = atom(c, "_NET_WM_NAME"), pid_atom = atom(c, "_NET_WM_PID");
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS"), delete_window = atom(c, "WM_DELETE_WINDOW");
    const xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t type_utility = atom(c, "_NET_WM_WINDOW_TYPE_UTILITY"), type_dialog = atom(c, "_NET_WM_WINDOW_TYPE_DIALOG");
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());

    std::vector<xcb_window_t> windows;
    for (int i = 1; i < argc; ++i) {
        const std::string spec = argv[i];
        const auto colon = spec.find(':');
        const std::string kind = spec.substr(0, colon), title = spec.substr(colon + 1);
        const xcb_window_t w = xcb_generate_id(c);
        const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<std::int16_t>(60 + 50 * i),
                          static_cast<std::int16_t>(40 + 30 * i), 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        set(c, w, net_name, utf8, 8, title.data(), title.size());
        set(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title.data(), title.size());
        set(c, w, pid_atom, XCB_ATOM_CARDINAL, 32, &pid, 1);
        set(c, w, protocols, XCB_ATOM_ATOM, 32, &delete_window, 1);
        const char wm_class[] = "peer\0Peer";
        set(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wm_class, sizeof wm_class);
        if (kind == "utility") set(c, w, type, XCB_ATOM_ATOM, 32, &type_utility, 1);
        if (kind == "dialog" && !windows.empty()) {
            set(c, w, type, XCB_ATOM_ATOM, 32, &type_dialog, 1);
            set(c, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, &windows.front(), 1);
        }
        xcb_map_window(c, w);
        windows.push_back(w);
    }
    xcb_flush(c);
    std::printf("ready");
    for (auto w : windows) std::printf(" %u", w);
    std::printf("\n");
    std::fflush(stdout);

    pollfd fds[2] = {{0, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
    while (true) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->type == protocols && m->data.data32[0] == delete_window) {
                    xcb_destroy_window(c, m->window);
                    xcb_flush(c);
                    std::printf("closed %u\n", m->window);
                    std::fflush(stdout);
                }
            }
            std::free(e);
        }
        if (xcb_connection_has_error(c)) break;
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buffer[64];
            if (::read(0, buffer, sizeof buffer) <= 0) break;
        }
    }
    xcb_disconnect(c);
    return 0;
}
