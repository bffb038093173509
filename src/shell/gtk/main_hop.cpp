#include "shell/gtk/main_hop.h"

namespace brimvale::shell::gtk {

void MainHop::post(std::function<void()> fn, int priority) {
    struct Job {
        std::shared_ptr<MainHop> hop;
        std::uint64_t id;
        std::function<void()> run;
    };
    std::lock_guard lock(m_mutex);
    if (m_closed) return;
    const std::uint64_t id = m_next_id++;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, priority);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* job = static_cast<Job*>(data);
            if (job->hop->dispatched(job->id)) job->run();
            return G_SOURCE_REMOVE;
        },
        new Job{shared_from_this(), id, std::move(fn)}, [](gpointer data) { delete static_cast<Job*>(data); });
    m_sources.emplace(id, source);  // keeps the reference until it runs or is dropped
    g_source_attach(source, nullptr);
}

bool MainHop::closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

void MainHop::close() {
    std::map<std::uint64_t, std::function<void()>> waiting;
    std::map<std::uint64_t, GSource*> queued;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        waiting.swap(m_pending);
        queued.swap(m_sources);
    }
    for (auto& [id, fail_call] : waiting) fail_call();
    for (auto& [id, source] : queued) {
        g_source_destroy(source);
        g_source_unref(source);
    }
}

bool MainHop::take(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    return m_pending.erase(id) == 1;
}

bool MainHop::dispatched(std::uint64_t id) {
    GSource* source = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_sources.find(id);
        if (it == m_sources.end()) return false;
        source = it->second;
        m_sources.erase(it);
    }
    g_source_unref(source);  // the loop holds its own while it dispatches
    return true;
}

}  // namespace brimvale::shell::gtk
