// A Wayland client that owns the clipboard through data control with offers wl-copy cannot make:
//   wayland_clipboard_peer secret TEXT   the text beside a password manager's "secret" hint
//   wayland_clipboard_peer stall TEXT    promises the text, then never writes it nor closes the pipe
//   wayland_clipboard_peer endless TEXT  writes the text over and over, never ending
//   wayland_clipboard_peer plain TEXT    the text alone
//   wayland_clipboard_peer secret-once TEXT  as secret, but the text goes to one reader only, as
//                                        a password manager's paste-once copy does
// It prints "owned" once the compositor has its selection, and ends when another client takes it.
//   wayland_clipboard_peer hold TYPE     asks the current selection for TYPE and never reads it;
//                                        prints "holding" once asked, and waits to be ended
//   wayland_clipboard_peer trickle TYPE  the same, but takes one byte every 2 s until the pipe ends

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

struct Peer {
    std::string mode;
    std::string text;
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    bool cancelled = false;
    std::vector<int> held;  // the stalled readers' pipes, kept open
    wl_display* display = nullptr;
    bool asked = false;
    bool served = false;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* peer = static_cast<Peer*>(data);
    if (std::strcmp(interface, "wl_seat") == 0 && !peer->seat)
        peer->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    if (std::strcmp(interface, "zwlr_data_control_manager_v1") == 0)
        peer->manager = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry{on_global, on_global_remove};

void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void on_send(void* data, zwlr_data_control_source_v1*, const char* type, std::int32_t fd) {
    auto* peer = static_cast<Peer*>(data);
    if (peer->mode == "stall") {
        peer->held.push_back(fd);
        return;
    }
    if (std::strcmp(type, "x-kde-passwordManagerHint") == 0) {
        write_all(fd, "secret");
    } else if (peer->mode == "secret-once") {
        if (!peer->served) write_all(fd, peer->text);
        peer->served = true;
    } else if (peer->mode == "endless") {
        const std::string block(64 * 1024, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
    } else {
        write_all(fd, peer->text);
    }
    ::close(fd);
}
void on_cancelled(void* data, zwlr_data_control_source_v1*) { static_cast<Peer*>(data)->cancelled = true; }
const zwlr_data_control_source_v1_listener kSource{on_send, on_cancelled};

void on_offer_type(void*, zwlr_data_control_offer_v1*, const char*) {}
const zwlr_data_control_offer_v1_listener kOffer{on_offer_type};

void on_data_offer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    zwlr_data_control_offer_v1_add_listener(offer, &kOffer, nullptr);
}
void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* peer = static_cast<Peer*>(data);
    if ((peer->mode != "hold" && peer->mode != "trickle") || peer->asked || !offer) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    zwlr_data_control_offer_v1_receive(offer, peer->text.c_str(), fds[1]);
    wl_display_flush(peer->display);
    ::close(fds[1]);
    peer->held.push_back(fds[0]);
    peer->asked = true;
    std::printf("holding\n");
    std::fflush(stdout);
}
void on_finished(void*, zwlr_data_control_device_v1*) {}
const zwlr_data_control_device_v1_listener kDevice{on_data_offer, on_selection, on_finished, nullptr};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    ::signal(SIGPIPE, SIG_IGN);
    Peer peer{argv[1], argv[2]};
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return 1;
    peer.display = display;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistry, &peer);
    wl_display_roundtrip(display);
    if (!peer.seat || !peer.manager) return 1;
    auto* device = zwlr_data_control_manager_v1_get_data_device(peer.manager, peer.seat);
    if (peer.mode == "hold") {
        zwlr_data_control_device_v1_add_listener(device, &kDevice, &peer);
        while (wl_display_dispatch(display) >= 0) {
        }
        return 0;
    }
    if (peer.mode == "trickle") {
        zwlr_data_control_device_v1_add_listener(device, &kDevice, &peer);
        while (true) {
            wl_display_flush(display);
            pollfd events{wl_display_get_fd(display), POLLIN, 0};
            const int ready = ::poll(&events, 1, 2000);
            if (ready > 0) {
                if (wl_display_dispatch(display) < 0) return 0;
                continue;
            }
            for (int fd : peer.held) {
                char byte = 0;
                if (::read(fd, &byte, 1) == 0) return 0;
            }
        }
    }
    auto* source = zwlr_data_control_manager_v1_create_data_source(peer.manager);
    zwlr_data_control_source_v1_add_listener(source, &kSource, &peer);
    for (const char* type : {"text/plain;charset=utf-8", "UTF8_STRING"}) zwlr_data_control_source_v1_offer(source, type);
    if (peer.mode == "secret" || peer.mode == "secret-once") zwlr_data_control_source_v1_offer(source, "x-kde-passwordManagerHint");
    zwlr_data_control_device_v1_set_selection(device, source);
    wl_display_roundtrip(display);
    std::printf("owned\n");
    std::fflush(stdout);
    while (!peer.cancelled && wl_display_dispatch(display) >= 0) {
    }
    for (int fd : peer.held) ::close(fd);
    wl_display_disconnect(display);
    return 0;
}
