#include "shell/gtk/exit_watch.h"

#include <glib-unix.h>
#include <X11/Xlib.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <wayland-client.h>

#include <cstdio>
#include <utility>

namespace brimvale::shell::gtk {

namespace {

// The island's window went with its X server: the program says so and ends as Quit ends it.
// Xlib returns into the call that met the loss, which then fails, as every later one on it does.
void toolkit_display_lost(Display*, void* data) {
    std::fprintf(stderr, "brimvale: the island's window has gone with its X display; quitting\n");
    static_cast<Host*>(data)->request_exit(0);
}

}  // namespace

// A SIGINT ignored by whoever started us (a shell's background job) is taken back, and neither
// signal stays blocked on the thread that makes this, nor on the threads it starts later. GLib's
// handler wakes every context that watches the signal, this thread's own among them.
QuitSignals::QuitSignals(std::function<void()> quit)
    : m_quit(std::move(quit)), m_context(g_main_context_new()), m_loop(g_main_loop_new(m_context, FALSE)) {
    struct sigaction old{};
    if (sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) ::signal(SIGINT, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    for (int sig : {SIGINT, SIGTERM}) {
        GSource* source = g_unix_signal_source_new(sig);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                static_cast<QuitSignals*>(data)->m_quit();
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
        g_source_attach(source, m_context);
        m_sources.push_back(source);
    }
    m_thread = NamedThread("quit-signals", [this](std::stop_token) {
        g_main_context_push_thread_default(m_context);
        g_main_loop_run(m_loop);
        g_main_context_pop_thread_default(m_context);
    });
}

QuitSignals::~QuitSignals() {
    // A job on the thread's context ends its loop, whether or not the loop has begun to run (a
    // quit asked before it runs would be forgotten as it starts).
    g_main_context_invoke(m_context, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, m_loop);
    m_thread.join();
    for (GSource* source : m_sources) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

// GDK ends the process (exit 1, the store left open) on the first read from a compositor that
// has gone. Its hang-up is heard first, at a higher priority than GDK's events, and the loop
// ends in that same turn, before GDK reads again: the program ends as Quit ends it.
void ExitWatch::watch_compositor_connection(GdkDisplay* display) {
    const int fd = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
    m_compositor_watch = g_unix_fd_add_full(
        G_PRIORITY_HIGH, fd, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer data) -> gboolean {
            std::fprintf(stderr, "brimvale: the Wayland compositor has gone; quitting\n");
            auto* watch = static_cast<ExitWatch*>(data);
            watch->m_compositor_watch = 0;
            watch->m_quit();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void ExitWatch::unwatch() {
    if (m_compositor_watch) g_source_remove(m_compositor_watch);
    m_compositor_watch = 0;
}

void exit_with_x11_display(GdkDisplay* display, Host& host) {
    XSetIOErrorExitHandler(GDK_DISPLAY_XDISPLAY(display), &toolkit_display_lost, &host);
}

void forget_x11_display(GdkDisplay* display) {
    XSetIOErrorExitHandler(GDK_DISPLAY_XDISPLAY(display), +[](Display*, void*) {}, nullptr);
}

}  // namespace brimvale::shell::gtk
