#pragma once
// What ends the program from outside, as Quit ends it: SIGINT and SIGTERM, the Wayland compositor
// gone, the X display of the island's window lost.
#include <glib.h>

#include <functional>
#include <utility>
#include <vector>

#include "shell/host.h"

typedef struct _GdkDisplay GdkDisplay;

namespace brimvale::shell::gtk {

// Main thread. `quit` ends the loop in the turn that heard the end.
class ExitWatch {
public:
    explicit ExitWatch(std::function<void()> quit) : m_quit(std::move(quit)) {}
    ~ExitWatch() { unwatch(); }
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;

    void watch_signals();
    void watch_compositor_connection(GdkDisplay* display);
    // Both watches end.
    void unwatch();

private:
    std::function<void()> m_quit;
    std::vector<guint> m_signal_sources;
    guint m_compositor_watch = 0;  // the Wayland connection's hang-up
};

// An X display of GDK's: its loss asks `host` to exit, where GDK would end the process.
void exit_with_x11_display(GdkDisplay* display, Host& host);
// GDK keeps its display after the host: a loss then has no host to end.
void forget_x11_display(GdkDisplay* display);

}  // namespace brimvale::shell::gtk
