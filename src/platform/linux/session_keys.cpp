#include "platform/linux/session_keys.h"

#include "platform/key_fan_out.h"
#include "platform/linux/evdev_keys.h"
#include "platform/linux/portal_client.h"
#include "platform/linux/portal_shortcuts.h"

#include <optional>

namespace brimvale::platform {

namespace {

// XWayland's hook: the X11 one, saying that it only hears keys while an X11 window has the focus.
class X11WindowsOnlyHook final : public KeyboardHookSystem {
public:
    explicit X11WindowsOnlyHook(std::shared_ptr<KeyboardHookSystem> inner) : m_inner(std::move(inner)) {}
    KeyPath key_path() const override { return KeyPath::x11_windows_only; }
    std::unique_ptr<KeyHookQueue> open_queue() override { return m_inner->open_queue(); }
    bool post(std::uint32_t thread_id, ThreadMessage message) override { return m_inner->post(thread_id, message); }

private:
    std::shared_ptr<KeyboardHookSystem> m_inner;
};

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
    if (!session.wayland) return {make_x11_keyboard_hook_system(), make_x11_key_state_reader()};
    // Only where a portal backend implements the shortcuts (KDE's) does the frontend offer them.
    if (portal::portal_offers(kGlobalShortcutsInterface)) {
        auto keys = make_portal_shortcut_keys();
        return {keys.hook, keys.state};
    }
    if (auto keys = kernel_keyboards()) return std::move(*keys);
    return {std::make_shared<X11WindowsOnlyHook>(make_x11_keyboard_hook_system()), make_x11_key_state_reader()};
}

}  // namespace brimvale::platform
