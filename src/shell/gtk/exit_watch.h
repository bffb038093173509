#pragma once
// What ends the program from outside, as Quit ends it: SIGINT and SIGTERM, the Wayland compositor
// gone, the X display of the island's window lost.
#include <glib.h>

#include <functional>
#include <utility>
#include <vector>

#include "base/thread.h"
#include "shell/host.h"

typedef struct _GdkDisplay GdkDisplay;

namespace brimvale::shell::gtk {

// SIGINT and SIGTERM, heard for as long as this lives on a `quit-signals` thread of their own, from
// the program's first moments: the main thread may be busy (the probes of the session, the start's
// steps), and a quit asked meanwhile is known at once. `quit` runs on that thread, at each signal.
class QuitSignals {
public:
    explicit QuitSignals(std::function<void()> quit);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    std::function<void()> m_quit;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::vector<GSource*> m_sources;
    NamedThread m_thread;
};

// Main thread. `quit` ends the loop in the turn that heard the end.
class ExitWatch {
public:
    explicit ExitWatch(std::function<void()> quit) : m_quit(std::move(quit)) {}
    ~ExitWatch() { unwatch(); }
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;

    void watch_compositor_connection(GdkDisplay* display);
    void unwatch();

private:
    std::function<void()> m_quit;
    guint m_compositor_watch = 0;  // the Wayland connection's hang-up
};

// An X display of GDK's: its loss asks `host` to exit, where GDK would end the process.
void exit_with_x11_display(GdkDisplay* display, Host& host);
// GDK keeps its display after the host: a loss then has no host to end.
void forget_x11_display(GdkDisplay* display);

}  // namespace brimvale::shell::gtk
