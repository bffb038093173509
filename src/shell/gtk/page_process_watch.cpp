#include "shell/gtk/page_process_watch.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>

namespace brimvale::shell::gtk {

std::chrono::milliseconds ReloadBackoff::ended(Clock::time_point now) {
    if (!m_loaded || now - *m_loaded >= kSteady) m_wait = std::chrono::milliseconds(0);
    else m_wait = std::min(kLongest, m_wait.count() == 0 ? kFirst : m_wait * 2);
    // The load starts once the wait is over: a page whose process ends again before that load
    // finishes has ended soon after its load too, and must not be loaded again at once for ever.
    m_loaded = now + m_wait;
    return m_wait;
}

namespace {

struct Watch {
    ReloadBackoff backoff;
    guint timer = 0;
    bool reloading = false;
};

constexpr const char* kWatchKey = "brimvale-page-process-watch";

const char* why(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "went over its memory limit";
        default: return "ended";
    }
}

gboolean reload_now(gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    auto* watch = static_cast<Watch*>(g_object_get_data(G_OBJECT(view), kWatchKey));
    watch->timer = 0;
    watch->reloading = true;
    webkit_web_view_reload(view);
    return G_SOURCE_REMOVE;
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    // The host ends the process itself only as it closes the view.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto* watch = static_cast<Watch*>(g_object_get_data(G_OBJECT(view), kWatchKey));
    if (watch->timer) return;
    const auto wait = watch->backoff.ended(ReloadBackoff::Clock::now());
    std::fprintf(stderr, "brimvale: the page's process %s; loading the page again in %lld ms\n", why(reason),
                 static_cast<long long>(wait.count()));
    watch->timer = g_timeout_add(static_cast<guint>(wait.count()), &reload_now, view);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* watch = static_cast<Watch*>(g_object_get_data(G_OBJECT(view), kWatchKey));
    if (!watch->reloading) return;
    watch->reloading = false;
    watch->backoff.loaded(ReloadBackoff::Clock::now());
    std::fprintf(stderr, "brimvale: the page is loaded again\n");
}

}  // namespace

void watch_page_process(WebKitWebView* view) {
    // Freed with the view, its timer first: no reload is left to reach a view that has gone.
    g_object_set_data_full(G_OBJECT(view), kWatchKey, new Watch, [](gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        if (watch->timer) g_source_remove(watch->timer);
        delete watch;
    });
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_terminated), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), nullptr);
}

}  // namespace brimvale::shell::gtk
