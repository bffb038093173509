#include "launcher/catalogue_follow.h"

#include "launcher/catalogue.h"

namespace brimvale::launcher {

void RebuildQueue::request() {
    {
        std::lock_guard lock(m_mutex);
        if (m_running) {
            m_again = true;
            return;
        }
        m_running = true;
    }
    m_start([self = shared_from_this()] { self->run(); });
}

void RebuildQueue::run() {
    for (;;) {
        m_rebuild();
        std::lock_guard lock(m_mutex);
        if (!m_again) {
            m_running = false;
            return;
        }
        m_again = false;
    }
}

void follow_installed_apps(const std::shared_ptr<Launcher>& launcher, platform::AppCatalogBackend& backend,
                           std::function<void(std::function<void()>)> start) {
    std::weak_ptr<Launcher> weak = launcher;
    auto queue = std::make_shared<RebuildQueue>(std::move(start), [weak] {
        if (auto l = weak.lock()) build_launcher_index(*l);
    });
    backend.watch_changes([queue] { queue->request(); });
}

}  // namespace brimvale::launcher
