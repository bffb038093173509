// Clicks and keys through KWin's fake input, for tests whose own process KWin will not offer it to
// (it is offered to the compositor's user): run as that user, it reads one command a line on stdin,
//   click X Y     the pointer to (X, Y) of the screen, then a left press and release
//   key CODE      a press and release of the evdev key CODE
// and prints "ok" once the compositor has taken each, "ready" first, "no fake input" if there is none.
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "kde-fake-input-client-protocol.h"

int main() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::puts("no fake input");
        return 1;
    }
    org_kde_kwin_fake_input* input = nullptr;
    wl_registry* registry = wl_display_get_registry(display);
    static const wl_registry_listener listener{
        .global =
            [](void* data, wl_registry* r, std::uint32_t name, const char* interface, std::uint32_t version) {
                if (std::string(interface) == org_kde_kwin_fake_input_interface.name && version >= 4)
                    *static_cast<org_kde_kwin_fake_input**>(data) = static_cast<org_kde_kwin_fake_input*>(
                        wl_registry_bind(r, name, &org_kde_kwin_fake_input_interface, 4));
            },
        .global_remove = [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry_add_listener(registry, &listener, &input);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    if (!input) {
        std::puts("no fake input");
        wl_display_disconnect(display);
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(input, "brimvale tests", "clicks and keys of a test");
    wl_display_roundtrip(display);
    std::puts("ready");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "click") {
            int x = 0, y = 0;
            words >> x >> y;
            org_kde_kwin_fake_input_pointer_motion_absolute(input, wl_fixed_from_int(x), wl_fixed_from_int(y));
            wl_display_roundtrip(display);
            // The surface's pointer frames arrive before the press, as a hand's would.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            for (std::uint32_t state : {1u, 0u}) {
                org_kde_kwin_fake_input_button(input, BTN_LEFT, state);
                wl_display_roundtrip(display);
            }
        } else if (verb == "key") {
            std::uint32_t code = 0;
            words >> code;
            for (std::uint32_t state : {1u, 0u}) {
                org_kde_kwin_fake_input_keyboard_key(input, code, state);
                wl_display_roundtrip(display);
            }
        }
        std::puts("ok");
        std::fflush(stdout);
    }
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(input));
    wl_display_disconnect(display);
    return 0;
}
