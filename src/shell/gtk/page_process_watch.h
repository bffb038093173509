#pragma once
// The page's web process may end under it (a crash, its memory limit): the island would stay
// without its page for good. The view loads its page again, at once the first time, then later
// and later while the process keeps ending soon after each start.
#include <chrono>
#include <optional>

typedef struct _WebKitWebView WebKitWebView;

namespace brimvale::shell::gtk {

// When to load again after an end: at once, unless the page had been loaded again less than
// kSteady before (a load counts from when it starts, finished or not); then kFirst, and twice the
// last wait for each further such end, up to kLongest.
class ReloadBackoff {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kFirst{500};
    static constexpr std::chrono::milliseconds kLongest{30'000};
    static constexpr std::chrono::milliseconds kSteady{60'000};

    // The page was loaded again at `now`.
    void loaded(Clock::time_point now) { m_loaded = now; }
    // The process ended at `now`: how long to wait before loading again.
    std::chrono::milliseconds ended(Clock::time_point now);

private:
    std::optional<Clock::time_point> m_loaded;
    std::chrono::milliseconds m_wait{0};
};

// Main thread: `view` loads its page again whenever its web process ends other than by the host's
// own hand; each end and each new load is logged. Lives as long as the view.
void watch_page_process(WebKitWebView* view);

}  // namespace brimvale::shell::gtk
