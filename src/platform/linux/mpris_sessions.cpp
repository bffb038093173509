// Media through MPRIS on the session bus: the current player is the first one playing, else the
// first one found, in name order.
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "platform/linux/dbus_call.h"
#include "platform/linux/status_backends.h"

namespace brimvale::platform {

namespace {

constexpr std::string_view kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;
constexpr std::size_t kMaxPlayers = 64;

using dbus::VariantPtr;

// A connection of the operation's own, made within its limit.
std::optional<dbus::ConnectionPtr> session_bus(const Deadline& deadline) {
    const int left = deadline.left_ms();
    if (left == 0) return std::nullopt;
    auto bus = dbus::connect(dbus::Bus::session, left);
    if (!bus) return std::nullopt;
    return std::move(*bus);
}

// Players are only asked while they run: one that just quit is not started again by the bus.
constexpr auto kCallFlags = G_DBUS_CALL_FLAGS_NO_AUTO_START;

VariantPtr call(GDBusConnection* bus, const Deadline& deadline, const char* name, const char* path, const char* iface,
                const char* method, GVariant* args, const GVariantType* reply) {
    const int left = deadline.left_ms();
    if (left == 0) {
        if (args) g_variant_unref(g_variant_ref_sink(args));
        return nullptr;
    }
    GError* error = nullptr;
    GVariant* out = g_dbus_connection_call_sync(bus, name, path, iface, method, args, reply, kCallFlags, left, nullptr,
                                                &error);
    if (error) g_error_free(error);
    return VariantPtr(out);
}

std::vector<std::string> players(GDBusConnection* bus, const Deadline& deadline) {
    std::vector<std::string> out;
    auto names = call(bus, deadline, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                      nullptr, G_VARIANT_TYPE("(as)"));
    if (!names) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(names.get(), "(as)", &iter);
    const gchar* name = nullptr;
    while (g_variant_iter_next(iter, "&s", &name))
        if (std::string_view(name).starts_with(kPrefix)) out.emplace_back(name);
    g_variant_iter_free(iter);
    std::ranges::sort(out);
    // Names cost nothing to take; a bus crowded with them is not asked all at once.
    if (out.size() > kMaxPlayers) out.resize(kMaxPlayers);
    return out;
}

struct ContextFree {
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
};

// Every player's Player properties, asked side by side on a context of this reading's own, each
// call with its own timer: a player that never answers costs only its own call, and the others'
// answers are there when it ends. Null where a player did not answer.
std::vector<VariantPtr> properties(GDBusConnection* bus, const Deadline& deadline, const std::vector<std::string>& names) {
    struct Slot {
        VariantPtr reply;
        std::size_t* pending;
    };
    std::vector<Slot> slots(names.size());
    std::vector<VariantPtr> out(names.size());
    const int left = deadline.left_ms();
    if (names.empty() || left == 0) return out;
    std::unique_ptr<GMainContext, ContextFree> context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    std::size_t pending = names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
        slots[i].pending = &pending;
        g_dbus_connection_call(
            bus, names[i].c_str(), kPath, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kPlayer),
            G_VARIANT_TYPE("(a{sv})"), kCallFlags, left, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* slot = static_cast<Slot*>(data);
                GError* error = nullptr;
                slot->reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
                if (error) g_error_free(error);
                --*slot->pending;
            },
            &slots[i]);
    }
    // Every call ends, answered, failed or timed out, so this loop ends by the limit.
    while (pending > 0) g_main_context_iteration(context.get(), TRUE);
    g_main_context_pop_thread_default(context.get());
    for (std::size_t i = 0; i < names.size(); ++i) out[i] = std::move(slots[i].reply);
    return out;
}

VariantPtr lookup(GVariant* all, const char* key) {
    VariantPtr dict(g_variant_get_child_value(all, 0));
    return VariantPtr(g_variant_lookup_value(dict.get(), key, nullptr));
}

std::string text_of(GVariant* v) {
    if (!v) return {};
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return g_variant_get_string(v, nullptr);
    // Artists travel as a list; they are shown joined.
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
        std::string out;
        gsize n = 0;
        const gchar** items = g_variant_get_strv(v, &n);
        for (gsize i = 0; i < n; ++i) out += (i ? ", " : "") + std::string(items[i]);
        g_free(items);
        return out;
    }
    return {};
}

std::int64_t int_of(GVariant* v) {
    if (!v) return 0;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(v);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT64)) return static_cast<std::int64_t>(std::min<guint64>(g_variant_get_uint64(v), INT64_MAX));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v);
    return 0;
}

bool flag_of(GVariant* all, const char* key) {
    auto v = lookup(all, key);
    return v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v.get());
}

PlaybackStatus status_of(GVariant* all) {
    const std::string s = text_of(lookup(all, "PlaybackStatus").get());
    if (s == "Playing") return PlaybackStatus::playing;
    if (s == "Paused") return PlaybackStatus::paused;
    if (s == "Stopped") return PlaybackStatus::stopped;
    return PlaybackStatus::closed;
}

std::int64_t now_ticks() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return ns <= 0 ? kUnixEpochTicks : ns / 100 + kUnixEpochTicks;
}

// Microseconds to ticks, saturating.
std::int64_t ticks_of_us(std::int64_t us) {
    if (us > INT64_MAX / 10) return INT64_MAX;
    if (us < INT64_MIN / 10) return INT64_MIN;
    return us * 10;
}

struct Current {
    std::string name;
    VariantPtr all;
};

// `reading` bounds the players' answers, within the operation's own deadline.
std::optional<Current> current_player(GDBusConnection* bus, const Deadline& reading) {
    const auto names = players(bus, reading);
    auto all = properties(bus, reading, names);
    std::optional<Current> first;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!all[i]) continue;
        if (status_of(all[i].get()) == PlaybackStatus::playing) return Current{names[i], std::move(all[i])};
        if (!first) first = Current{names[i], std::move(all[i])};
    }
    return first;
}

class MprisSessions final : public MediaSessions {
public:
    explicit MprisSessions(std::chrono::milliseconds limit) : m_limit(limit) {}

    Result<std::optional<MediaSnapshot>, NoMediaManager> current() override {
        const Deadline deadline(m_limit);
        auto bus = session_bus(deadline);
        if (!bus) return fail(NoMediaManager{});
        auto player = current_player(bus->get(), deadline);
        if (!player) return std::optional<MediaSnapshot>();
        GVariant* all = player->all.get();
        MediaSnapshot s;
        auto metadata = lookup(all, "Metadata");
        if (metadata && g_variant_is_of_type(metadata.get(), G_VARIANT_TYPE_VARDICT)) {
            s.title = text_of(VariantPtr(g_variant_lookup_value(metadata.get(), "xesam:title", nullptr)).get());
            s.artist = text_of(VariantPtr(g_variant_lookup_value(metadata.get(), "xesam:artist", nullptr)).get());
            s.end_ticks = ticks_of_us(int_of(VariantPtr(g_variant_lookup_value(metadata.get(), "mpris:length", nullptr)).get()));
        }
        s.app = player->name.substr(kPrefix.size());
        s.status = status_of(all);
        // Position is not signalled; it is read now, so it is true now.
        s.position_ticks = ticks_of_us(int_of(lookup(all, "Position").get()));
        s.last_updated_ticks = now_ticks();
        return std::optional(std::move(s));
    }

    bool send(MediaRequest request) override {
        const Deadline deadline(m_limit);
        auto bus = session_bus(deadline);
        if (!bus) return false;
        // A player that never answers holds the reading to its end: the reading gets half the
        // limit, so the request to the player chosen still has the rest.
        const Deadline reading(std::min(m_limit / 2, std::chrono::milliseconds(deadline.left_ms())));
        auto player = current_player(bus->get(), reading);
        if (!player) return false;
        const char* method = "Next";
        const char* allowed = "CanGoNext";
        switch (request) {
            case MediaRequest::play: method = "Play"; allowed = "CanPlay"; break;
            case MediaRequest::pause: method = "Pause"; allowed = "CanPause"; break;
            case MediaRequest::next: method = "Next"; allowed = "CanGoNext"; break;
            case MediaRequest::previous: method = "Previous"; allowed = "CanGoPrevious"; break;
        }
        // A player ignores a request it cannot carry out; it says so beforehand in its Can* flags.
        if (!flag_of(player->all.get(), allowed)) return false;
        return call(bus->get(), deadline, player->name.c_str(), kPath, kPlayer, method, nullptr, nullptr) != nullptr;
    }

private:
    std::chrono::milliseconds m_limit;
};

}  // namespace

std::shared_ptr<MediaSessions> make_mpris_sessions(std::chrono::milliseconds limit) {
    return std::make_shared<MprisSessions>(limit);
}

}  // namespace brimvale::platform
