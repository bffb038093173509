#include "platform/linux/portal_shortcuts.h"

#include <atomic>
#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "base/thread.h"
#include "platform/linux/dbus_values.h"
#include "platform/linux/portal_client.h"

namespace brimvale::platform {

namespace {

// The user may take a while over the portal's dialog.
constexpr std::chrono::minutes kBindLimit{5};
constexpr std::chrono::seconds kRequestLimit{10};
constexpr std::chrono::milliseconds kIdleWait{500};

struct Role {
    const char* id;
    const char* description;
    std::uint32_t first_key;  // the fan-out keys of its one or two keys
};
constexpr std::array<Role, 3> kRoles{{
    {kTalkShortcut, "Hold to talk", 1},
    {kDictationShortcut, "Hold to dictate", 3},
    {kRegionShortcut, "Hold to ask about a part of the screen", 5},
}};

const char* modifier_name(std::uint32_t vk) {
    switch (vk) {
        case 0xA2: case 0xA3: return "CTRL";
        case 0xA4: case 0xA5: return "ALT";
        case 0xA0: case 0xA1: return "SHIFT";
        case 0x5B: case 0x5C: return "LOGO";
        default: return nullptr;
    }
}

// The desktop keeps an app's shortcuts by its session token: the same token at every start lets it
// find them bound and ask nothing.
constexpr const char* kSessionToken = "brimvale_keys";

// "BindShortcuts: cancelled by the user" → "cancelled by the user".
std::string answer_of(const std::string& error) {
    const auto colon = error.find(": ");
    return colon == std::string::npos ? error : error.substr(colon + 2);
}

PortalAnswer answer_of(const portal::RequestError& error) {
    const bool said_no = error.failure == portal::RequestFailure::cancelled || error.failure == portal::RequestFailure::refused;
    return {answer_of(error.text), said_no};
}

class PortalShortcutSource final : public PortalShortcuts {
public:
    PortalShortcutSource(std::shared_ptr<KeyFanOut> fan_out, PortalRefused refused)
        : m_fan_out(std::move(fan_out)), m_refused(std::move(refused)) {}

    ~PortalShortcutSource() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            if (m_client_wake) m_client_wake();
        }
        m_thread.join();
    }

    bool start() {
        try {
            m_thread = NamedThread("shortcut-portal", [this](std::stop_token) { run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void watch(std::function<ShortcutKeys()> read) override {
        {
            std::lock_guard lock(m_mutex);
            m_read = std::move(read);
            if (m_client_wake) m_client_wake();
        }
    }

    void portal_gone() override { m_gone.store(true); }

private:
    bool stopping() {
        std::lock_guard lock(m_mutex);
        return m_stop;
    }

    std::optional<ShortcutKeys> keys() {
        std::function<ShortcutKeys()> read;
        {
            std::lock_guard lock(m_mutex);
            read = m_read;
        }
        if (!read) return std::nullopt;
        return read();
    }

    std::vector<std::uint32_t> vks_of(const Role& role, const ShortcutKeys& keys) const {
        if (role.first_key == 1) return {keys.talk_vk};
        const auto& pair = role.first_key == 3 ? keys.dictation_vks : keys.region_vks;
        return {pair[0], pair[1]};
    }

    void activated(const std::string& id, bool down) {
        for (std::size_t r = 0; r < kRoles.size(); ++r) {
            if (id != kRoles[r].id) continue;
            if (down) {
                if (!m_pressed[r].empty()) return;  // still held: the portal's own repeat
                auto current = keys();
                if (!current) return;
                m_pressed[r] = vks_of(kRoles[r], *current);
                for (std::size_t k = 0; k < m_pressed[r].size(); ++k)
                    m_fan_out->publish({m_pressed[r][k], kRoles[r].first_key + static_cast<std::uint32_t>(k), false, false});
            } else {
                // The keys pressed for it go up, whatever the choice is now.
                for (std::size_t k = m_pressed[r].size(); k-- > 0;)
                    m_fan_out->publish({m_pressed[r][k], kRoles[r].first_key + static_cast<std::uint32_t>(k), true, false});
                m_pressed[r].clear();
            }
        }
    }

    GVariant* shortcuts_variant(const ShortcutKeys& keys) {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        for (const auto& role : kRoles) {
            GVariantBuilder info;
            g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&info, "{sv}", "description", g_variant_new_string(role.description));
            const auto vks = vks_of(role, keys);
            const std::string trigger = vks.size() == 1 ? shortcut_trigger_for_key(vks[0])
                                                        : shortcut_trigger_for_chord({vks[0], vks[1]});
            if (!trigger.empty())
                g_variant_builder_add(&info, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
            g_variant_builder_add(&list, "(s@a{sv})", role.id, g_variant_builder_end(&info));
        }
        return g_variant_builder_end(&list);
    }

    static std::set<std::string> listed_ids(GVariant* results) {
        std::set<std::string> ids;
        auto shortcuts = dbus::lookup(results, "shortcuts");
        if (!shortcuts || !g_variant_is_of_type(shortcuts.get(), G_VARIANT_TYPE("a(sa{sv})"))) return ids;
        GVariantIter iter;
        g_variant_iter_init(&iter, shortcuts.get());
        const gchar* id = nullptr;
        GVariant* info = nullptr;
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &info)) {
            ids.insert(id);
            g_variant_unref(info);
        }
        return ids;
    }

    // Creates the session and binds the shortcuts; the portal's answer when it would not.
    Result<void, PortalAnswer> set_up(portal::PortalClient& client) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(client.token("brimvale").c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(kSessionToken));
        auto created = client.ask(kGlobalShortcutsInterface, "CreateSession",
                                  g_variant_new("(a{sv})", &options), kRequestLimit);
        if (!created) return fail(answer_of(created.error()));
        auto session = dbus::text_member(created->get(), "session_handle");
        if (!session || !g_variant_is_object_path(session->c_str())) return fail(PortalAnswer{"no session given", true});
        m_session = *session;

        // Binding waits for the live choice, whose keys give the preferred triggers.
        std::optional<ShortcutKeys> current;
        while (!(current = keys())) {
            if (stopping()) return fail(PortalAnswer{"stopped", false});
            client.run_for(kIdleWait);
        }
        GVariantBuilder list_options;
        g_variant_builder_init(&list_options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&list_options, "{sv}", "handle_token", g_variant_new_string(client.token("brimvale").c_str()));
        auto listed = client.request(kGlobalShortcutsInterface, "ListShortcuts",
                                     g_variant_new("(oa{sv})", m_session.c_str(), &list_options), kRequestLimit);
        if (listed && lists_every_role(listed->get())) return {};
        GVariantBuilder bind_options;
        g_variant_builder_init(&bind_options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&bind_options, "{sv}", "handle_token", g_variant_new_string(client.token("brimvale").c_str()));
        auto bound = client.ask(kGlobalShortcutsInterface, "BindShortcuts",
                                g_variant_new("(o@a(sa{sv})sa{sv})", m_session.c_str(), shortcuts_variant(*current),
                                              "", &bind_options),
                                kBindLimit);
        if (!bound) return fail(answer_of(bound.error()));
        // A success that lists none of them (KDE's portal here) bound nothing: no key would come.
        if (listed_ids(bound->get()).empty()) return fail(PortalAnswer{"its answer listed none of them", true});
        if (!lists_every_role(bound->get())) return fail(PortalAnswer{"its answer listed only some of them", true});
        return {};
    }

    static bool lists_every_role(GVariant* results) {
        const auto ids = listed_ids(results);
        return std::ranges::all_of(kRoles, [&](const Role& r) { return ids.contains(r.id); });
    }

    // Once, on this thread, unless the source is stopping: the next source takes over.
    void refuse(const PortalAnswer& answer) {
        if (!stopping() && m_refused) m_refused(answer);
    }

    void run() {
        auto opened = portal::PortalClient::open();
        if (!opened) {
            refuse({opened.error(), false});
            return;
        }
        auto& client = **opened;
        {
            std::lock_guard lock(m_mutex);
            if (m_stop) return;
            m_client_wake = [&client] { client.wake(); };
        }
        client.stop_when([this] { return stopping(); });
        for (bool down : {true, false}) {
            client.on_signal(kGlobalShortcutsInterface, down ? "Activated" : "Deactivated",
                             [this, down](const std::string&, GVariant* parameters) {
                                 if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
                                 const gchar* session = nullptr;
                                 const gchar* id = nullptr;
                                 g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
                                 if (m_session.empty() || m_session != session) return;
                                 activated(id, down);
                             });
        }
        if (auto ready = set_up(client)) {
            while (!stopping()) client.run_for(kIdleWait);
        } else {
            refuse(ready.error());
        }
        m_fan_out->release_all();
        if (!m_session.empty() && !m_gone.load()) client.close_session(m_session);
        {
            std::lock_guard lock(m_mutex);
            m_client_wake = nullptr;
        }
    }

    std::shared_ptr<KeyFanOut> m_fan_out;
    const PortalRefused m_refused;
    std::mutex m_mutex;
    bool m_stop = false;
    std::function<ShortcutKeys()> m_read;
    std::function<void()> m_client_wake;
    std::atomic<bool> m_gone{false};
    // The thread's own.
    std::string m_session;
    std::array<std::vector<std::uint32_t>, 3> m_pressed;
    NamedThread m_thread;
};

}  // namespace

std::string shortcut_trigger_for_key(std::uint32_t vk) {
    switch (vk) {
        case 0xA0: return "Shift_L";
        case 0xA1: return "Shift_R";
        case 0xA2: return "Control_L";
        case 0xA3: return "Control_R";
        case 0xA4: return "Alt_L";
        case 0xA5: return "Alt_R";
        case 0x5B: return "Super_L";
        case 0x5C: return "Super_R";
        default: return {};
    }
}

std::string shortcut_trigger_for_chord(const std::array<std::uint32_t, 2>& vks) {
    const char* first = modifier_name(vks[0]);
    const std::string second = shortcut_trigger_for_key(vks[1]);
    if (!first || second.empty()) return {};
    return std::string(first) + "+" + second;
}

std::shared_ptr<PortalShortcuts> start_portal_shortcuts(std::shared_ptr<KeyFanOut> fan_out, PortalRefused refused) {
    auto source = std::make_shared<PortalShortcutSource>(std::move(fan_out), std::move(refused));
    if (!source->start()) return nullptr;
    return source;
}

PortalShortcutKeys make_portal_shortcut_keys() {
    auto fan_out = std::make_shared<KeyFanOut>();
    auto source = start_portal_shortcuts(fan_out, {});
    std::weak_ptr<PortalShortcuts> weak = source;
    FanOutHookOptions options{KeyPath::shortcut_portal, source, [weak](std::function<ShortcutKeys()> read) {
                                  if (auto s = weak.lock()) s->watch(std::move(read));
                              }};
    return {make_fan_out_hook_system(fan_out, std::move(options)), make_fan_out_key_state(fan_out)};
}

}  // namespace brimvale::platform
