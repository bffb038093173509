#include "platform/linux/session_keys.h"

#include "platform/key_fan_out.h"
#include "platform/linux/evdev_keys.h"
#include "platform/linux/portal_client.h"
#include "platform/linux/portal_shortcuts.h"
#include "platform/linux/x11_keys.h"

#include <optional>

namespace brimvale::platform {

namespace {

std::optional<SessionKeys> kernel_keyboards() {
    auto fan_out = std::make_shared<KeyFanOut>();
    // Not permitted (outside the `input` group) or no keyboard: quietly the next way.
    auto reader = EvdevKeyReader::start(make_dev_input_devices(), fan_out);
    if (!reader) return std::nullopt;
    return SessionKeys{make_fan_out_hook_system(fan_out, {KeyPath::kernel_keyboards, std::move(*reader), {}}),
                       make_fan_out_key_state(fan_out)};
}

}  // namespace

SessionKeys make_session_keys(const wayland::Session& session) {
    if (!session.wayland) {
        auto keys = make_x11_keys();
        return {keys.hook, keys.state};
    }
    // Only where a portal backend implements the shortcuts (KDE's) does the frontend offer them.
    if (portal::portal_offers(kGlobalShortcutsInterface)) {
        auto keys = make_portal_shortcut_keys();
        return {keys.hook, keys.state};
    }
    if (auto keys = kernel_keyboards()) return std::move(*keys);
    // XWayland's server, which hears keys only while an X11 window has the focus.
    auto keys = make_x11_keys(KeyPath::x11_windows_only);
    return {keys.hook, keys.state};
}

}  // namespace brimvale::platform
