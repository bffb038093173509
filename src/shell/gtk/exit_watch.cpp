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

// SIGINT and SIGTERM end the program the way Quit does. A SIGINT ignored by whoever started us
// (a shell's background job) is taken back, and neither signal stays blocked on this thread.
void ExitWatch::watch_signals() {
    struct sigaction old{};
    if (sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) ::signal(SIGINT, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    // At the display's own priority, so that GDK's source is still checked in the turn that
    // ends the loop: one passed over keeps its Wayland read pending, and any later round trip
    // on the display (a window's end) waits on it until another thread reads. A compositor
    // that stops with the session is met first by its own watch.
    for (int sig : {SIGINT, SIGTERM}) {
        m_signal_sources.push_back(g_unix_signal_add_full(
            G_PRIORITY_DEFAULT, sig,
            [](gpointer data) -> gboolean {
                static_cast<ExitWatch*>(data)->m_quit();
                return G_SOURCE_CONTINUE;
            },
            this, nullptr));
    }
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
    for (guint source : m_signal_sources) g_source_remove(source);
    m_signal_sources.clear();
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
