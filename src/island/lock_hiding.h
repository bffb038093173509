#pragma once
// While the session is locked nothing of the island shows above the lock screen: the open panel
// closes as a loss of focus closes it (the page hears "session-locked"), and the window hides.
// Unlocked, it shows again where it was, without taking the focus. The lock is told only when it
// turns, so what failed is tried again on a timer of its own, for as long as the state asks for it.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/island_host.h"
#include "platform/session_lock.h"

namespace brimvale::island {

// Its payload: {"locked": true} as the lock screen comes up, {"locked": false} once it has gone.
inline constexpr std::string_view k_session_locked_event = "session-locked";

class LockHiding : public std::enable_shared_from_this<LockHiding> {
public:
    // Carries a piece of work off the lock's thread to one that may wait on the window.
    using Post = std::function<void(std::function<void()>)>;
    // Runs a piece of work once the delay has passed, without waiting on the window itself;
    // false when it cannot.
    using After = std::function<bool(std::chrono::milliseconds, std::function<void()>)>;

    // How long after a failed request it is made again.
    static constexpr std::chrono::milliseconds k_retry_after{1000};

    // Follows `lock` from now on; a session already locked hides the island at once.
    static std::shared_ptr<LockHiding> start(platform::SessionLock& lock, std::shared_ptr<platform::IslandHost> island,
                                             Post post, After after);
    // No later turn or retry acts on the island.
    void stop();

    LockHiding(std::shared_ptr<platform::IslandHost> island, Post post, After after)
        : m_island(std::move(island)), m_post(std::move(post)), m_after(std::move(after)) {}

private:
    void turned(bool locked);
    void apply();
    void retry_later();

    const std::shared_ptr<platform::IslandHost> m_island;
    const Post m_post;
    const After m_after;
    std::mutex m_mutex;  // the wish, the retry and the following
    bool m_wanted = false;
    bool m_stopped = false;
    bool m_retry_armed = false;
    std::shared_ptr<void> m_following;
    std::mutex m_apply_mutex;  // one turn acts on the window at a time, the latest last
    bool m_window_hidden = false;
    bool m_page_told_locked = false;
};

}  // namespace brimvale::island
