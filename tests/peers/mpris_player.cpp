#include "peers/mpris_player.h"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>

extern char** environ;

namespace brimvale::peers {

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <property name="Identity" type="s" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Play"/><method name="Pause"/><method name="PlayPause"/>
    <method name="Next"/><method name="Previous"/><method name="Stop"/>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
  </interface>
</node>)";

}  // namespace

struct MprisPlayer::Impl {
    MprisTrack track;
    mutable std::mutex mutex;
    std::vector<std::string> calls;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    bool ready = false;
    std::thread thread;

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        {
            std::lock_guard lock(self->mutex);
            self->calls.emplace_back(method);
            if (std::string_view(method) == "Play") self->track.status = "Playing";
            if (std::string_view(method) == "Pause") self->track.status = "Paused";
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                            gpointer data) {
        auto* self = static_cast<Impl*>(data);
        std::lock_guard lock(self->mutex);
        const std::string_view p(property);
        const auto& t = self->track;
        if (p == "Identity") return g_variant_new_string("Test Player");
        if (p == "PlaybackStatus") return g_variant_new_string(t.status.c_str());
        if (p == "Position") return g_variant_new_int64(t.position_us);
        if (p == "CanGoNext") return g_variant_new_boolean(t.can_go_next);
        if (p == "CanPlay" || p == "CanPause" || p == "CanGoPrevious") return g_variant_new_boolean(TRUE);
        if (p == "Metadata") {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(t.title.c_str()));
            std::vector<const gchar*> artists;
            for (const auto& a : t.artists) artists.push_back(a.c_str());
            g_variant_builder_add(&b, "{sv}", "xesam:artist",
                                  g_variant_new_strv(artists.data(), static_cast<gssize>(artists.size())));
            g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(t.length_us));
            return g_variant_builder_end(&b);
        }
        return nullptr;
    }
};

MprisPlayer::MprisPlayer(const std::string& bus_address, const std::string& name, MprisTrack track)
    : m_impl(std::make_unique<Impl>()) {
    auto& d = *m_impl;
    d.track = std::move(track);
    d.context = g_main_context_new();
    d.loop = g_main_loop_new(d.context, FALSE);
    g_main_context_push_thread_default(d.context);
    GError* error = nullptr;
    d.bus = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error) g_clear_error(&error);
    if (d.bus) {
        d.node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {&Impl::on_call, &Impl::on_get, nullptr, {}};
        bool ok = true;
        for (int i = 0; i < 2; ++i)
            ok = ok && g_dbus_connection_register_object(d.bus, "/org/mpris/MediaPlayer2", d.node->interfaces[i], &vtable,
                                                         &d, nullptr, nullptr) != 0;
        const std::string full = "org.mpris.MediaPlayer2." + name;
        GVariant* reply = g_dbus_connection_call_sync(d.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", full.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
            d.ready = ok && result == 1;
        }
    }
    g_main_context_pop_thread_default(d.context);
    // Nothing runs the player's context: every call to it stays unanswered.
    if (!d.track.answers) return;
    d.thread = std::thread([&d] {
        g_main_context_push_thread_default(d.context);
        g_main_loop_run(d.loop);
        g_main_context_pop_thread_default(d.context);
    });
}

MprisPlayer::~MprisPlayer() {
    auto& d = *m_impl;
    g_main_loop_quit(d.loop);
    // Wake the loop in case it sits in poll before seeing the quit.
    g_main_context_wakeup(d.context);
    if (d.thread.joinable()) d.thread.join();
    if (d.bus) {
        g_dbus_connection_close_sync(d.bus, nullptr, nullptr);
        g_object_unref(d.bus);
    }
    if (d.node) g_dbus_node_info_unref(d.node);
    g_main_loop_unref(d.loop);
    g_main_context_unref(d.context);
}

bool MprisPlayer::ready() const { return m_impl->ready; }

std::vector<std::string> MprisPlayer::calls() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->calls;
}

PrivateBus::PrivateBus() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"), const_cast<char*>("--nofork"),
                    const_cast<char*>("--print-address=1"), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, argv, environ) == 0) m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') m_address.push_back(c);
    close(out[0]);
}

PrivateBus::~PrivateBus() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

}  // namespace brimvale::peers
