#pragma once
// Keeps the catalogue in step with the desktop's installed apps: each change the backend reports
// asks for one rebuild. Changes come in bursts (a package installs many entries), so requests made
// while a rebuild runs fold into one more rebuild after it, never a queue of them.
#include <functional>
#include <memory>
#include <mutex>

#include "platform/app_catalog.h"

namespace brimvale::launcher {

class Launcher;

class RebuildQueue : public std::enable_shared_from_this<RebuildQueue> {
public:
    // `start` runs a job on a thread that may block (the runtime's blocking pool); `rebuild` is the
    // rebuild itself.
    RebuildQueue(std::function<void(std::function<void()>)> start, std::function<void()> rebuild)
        : m_start(std::move(start)), m_rebuild(std::move(rebuild)) {}

    // Any thread.
    void request();

private:
    void run();

    std::function<void(std::function<void()>)> m_start;
    std::function<void()> m_rebuild;
    std::mutex m_mutex;
    bool m_running = false;
    bool m_again = false;
};

// Asks the launcher's backend to report changes of the installed apps, each one rebuilding the
// catalogue as `launcher_refresh` does. Call on the thread whose main loop delivers the reports.
void follow_installed_apps(const std::shared_ptr<Launcher>& launcher, platform::AppCatalogBackend& backend,
                           std::function<void(std::function<void()>)> start);

}  // namespace brimvale::launcher
