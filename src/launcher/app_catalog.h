#pragma once
// The launcher's handle on the "app-catalog" thread: the desktop's apps-folder listing and icon
// drawing run there one job at a time, and every caller waits at most 20 seconds for its answer.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/app_catalog.h"

namespace brimvale::launcher {

using platform::ShellApp;
using PngBytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kCatalogQueueCapacity = 256;
inline constexpr std::chrono::seconds kCatalogReplyWait{20};

class AppCatalog {
public:
    virtual ~AppCatalog() = default;
    // Both block; nothing when the worker is gone, the job failed or no answer came in time.
    virtual std::optional<std::vector<ShellApp>> list_shell_apps() = 0;
    virtual std::optional<PngBytes> render_icon(const std::string& target, std::uint32_t size) = 0;
};

struct CatalogWorkerOptions {
    // Measures the reply wait; tests move it instead of waiting.
    std::shared_ptr<const MonotonicClock> clock = std::make_shared<SystemMonotonicClock>();
    // How often a waiter looks at the clock again.
    std::chrono::milliseconds poll = std::chrono::milliseconds(10);
    // For tests: act as if the thread could not be started.
    bool fail_to_start = false;
};

// Starts the "app-catalog" thread over `backend`; it runs while any handle lives and is never
// joined. When the thread cannot start, every operation answers nothing at once.
std::shared_ptr<AppCatalog> spawn_app_catalog(std::shared_ptr<platform::AppCatalogBackend> backend,
                                              CatalogWorkerOptions options = {});

}  // namespace brimvale::launcher
