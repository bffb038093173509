#include "platform/linux/portal_typing.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <xkbcommon/xkbcommon.h>

#include "platform/linux/dbus_values.h"
#include "platform/linux/portal_client.h"
#include "platform/linux/session_keymap.h"

namespace brimvale::platform {

namespace {

constexpr std::uint32_t kTypingKeyboardDevice = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr std::chrono::seconds kTypingRequestLimit{10};
// Start shows the user a dialog the first time.
constexpr std::chrono::minutes kStartLimit{2};

GVariant* options_with_token(portal::PortalClient& client) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(client.token("brimvale").c_str()));
    return g_variant_builder_end(&options);
}

class RemoteDesktopTyper final : public StepTyper {
public:
    RemoteDesktopTyper(std::shared_ptr<TypingPermissionStore> store, SessionKeymapReader keymap)
        : m_store(std::move(store)), m_keymap(std::move(keymap)) {}

    // The compositor drops a keysym the layout in use lacks while the call succeeds: a text with
    // one is refused whole. Where the keymap cannot be read, nothing is claimed.
    bool can_type(std::span<const TypingStep> steps) override {
        const auto keymap = m_keymap ? m_keymap() : std::nullopt;
        const auto keysyms = keymap ? keysyms_of_keymap(keymap->text, keymap->layout) : std::nullopt;
        if (!keysyms) return false;
        bool unsure = false;
        const bool all = std::ranges::all_of(steps, [&](const TypingStep& step) {
            const xkb_keysym_t sym = step.kind == TypingStep::Kind::key
                                         ? (step.vk == 0x0D ? XKB_KEY_Return : XKB_KEY_Shift_L)
                                         : xkb_utf32_to_keysym(step.c);
            if (sym != XKB_KEY_NoSymbol && keysyms->typable.contains(sym)) return true;
            unsure = sym != XKB_KEY_NoSymbol && keysyms->unsure.contains(sym);
            return false;
        });
        // A refusal that knowing the layout might have spared is said once; one layout, or the
        // layout in use told, leaves nothing to say.
        std::lock_guard lock(m_note_mutex);
        if (keysyms->unsure.empty()) m_note.clear();
        else if (!all && unsure) m_note = kUntoldLayoutNote;
        return all;
    }
    std::string note() const override {
        std::lock_guard lock(m_note_mutex);
        return m_note;
    }
    ~RemoteDesktopTyper() override {
        if (m_client && !m_session.empty()) m_client->close_session(m_session);
    }

    bool type(std::span<const TypingStep> steps) override {
        if (m_session.empty() && !start()) return false;
        for (const auto& step : steps) {
            if (step.kind == TypingStep::Kind::key) {
                if (!keysym(step.vk == 0x0D ? XKB_KEY_Return : XKB_KEY_Shift_L, !step.up)) return failed();
                continue;
            }
            const xkb_keysym_t sym = xkb_utf32_to_keysym(step.c);
            if (sym == XKB_KEY_NoSymbol) return false;
            if (!keysym(sym, true) || !keysym(sym, false)) return failed();
        }
        return true;
    }

private:
    // A session that stopped answering is started afresh with the next text.
    bool failed() {
        m_session.clear();
        m_client.reset();
        return false;
    }

    bool keysym(xkb_keysym_t sym, bool pressed) {
        auto sent = m_client->call(kRemoteDesktopInterface, "NotifyKeyboardKeysym",
                                   g_variant_new("(oa{sv}iu)", m_session.c_str(), nullptr, static_cast<gint32>(sym),
                                                 pressed ? 1u : 0u));
        return sent.has_value();
    }

    bool start() {
        auto opened = portal::PortalClient::open();
        if (!opened) return false;
        m_client = std::move(*opened);
        auto& client = *m_client;

        GVariantBuilder create;
        g_variant_builder_init(&create, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&create, "{sv}", "handle_token", g_variant_new_string(client.token("brimvale").c_str()));
        g_variant_builder_add(&create, "{sv}", "session_handle_token",
                              g_variant_new_string(client.token("brimvale_typing").c_str()));
        auto created = client.request(kRemoteDesktopInterface, "CreateSession", g_variant_new("(a{sv})", &create),
                                      kTypingRequestLimit);
        if (!created) return failed();
        auto session = dbus::text_member(created->get(), "session_handle");
        if (!session || !g_variant_is_object_path(session->c_str())) return failed();

        GVariantBuilder select;
        g_variant_builder_init(&select, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&select, "{sv}", "handle_token", g_variant_new_string(client.token("brimvale").c_str()));
        g_variant_builder_add(&select, "{sv}", "types", g_variant_new_uint32(kTypingKeyboardDevice));
        g_variant_builder_add(&select, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
        if (m_store)
            if (auto token = m_store->load(); token && plausible_restore_token(*token))
                g_variant_builder_add(&select, "{sv}", "restore_token", g_variant_new_string(token->c_str()));
        if (!client.request(kRemoteDesktopInterface, "SelectDevices",
                            g_variant_new("(oa{sv})", session->c_str(), &select), kTypingRequestLimit))
            return failed();

        auto started = client.request(kRemoteDesktopInterface, "Start",
                                      g_variant_new("(os@a{sv})", session->c_str(), "", options_with_token(client)),
                                      kStartLimit);
        if (!started) return failed();
        const auto devices = dbus::uint_member(started->get(), "devices");
        if (!devices || (*devices & kTypingKeyboardDevice) == 0) return failed();
        // The token is single-use: each start hands out the next one.
        if (auto token = dbus::text_member(started->get(), "restore_token"); token && m_store && plausible_restore_token(*token))
            m_store->save(*token);
        m_session = *session;
        return true;
    }

    std::shared_ptr<TypingPermissionStore> m_store;
    const SessionKeymapReader m_keymap;
    std::unique_ptr<portal::PortalClient> m_client;
    std::string m_session;
    mutable std::mutex m_note_mutex;
    std::string m_note;
};

}  // namespace

bool portal_offers_remote_desktop() {
    auto bus = dbus::connect(dbus::Bus::session, 1000);
    if (!bus) return false;
    auto types = portal::portal_property(bus->get(), kRemoteDesktopInterface, "AvailableDeviceTypes", 1000);
    return types && g_variant_is_of_type(types.get(), G_VARIANT_TYPE_UINT32) &&
           (g_variant_get_uint32(types.get()) & kTypingKeyboardDevice) != 0;
}

bool plausible_restore_token(std::string_view token) {
    return !token.empty() && token.size() <= 256 &&
           std::ranges::all_of(token, [](char c) { return c > 0x20 && c < 0x7F; });
}

std::unique_ptr<StepTyper> make_remote_desktop_typer(std::shared_ptr<TypingPermissionStore> store,
                                                     SessionKeymapReader keymap) {
    return std::make_unique<RemoteDesktopTyper>(std::move(store), std::move(keymap));
}

}  // namespace brimvale::platform
