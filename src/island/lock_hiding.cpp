#include "island/lock_hiding.h"

#include <string>
#include <utility>

namespace brimvale::island {

std::shared_ptr<LockHiding> LockHiding::start(platform::SessionLock& lock, std::shared_ptr<platform::IslandHost> island,
                                              Post post, After after) {
    auto hiding = std::make_shared<LockHiding>(std::move(island), std::move(post), std::move(after));
    std::weak_ptr<LockHiding> weak = hiding;
    bool now = false;
    auto following = lock.follow(
        [weak](bool locked) {
            if (auto h = weak.lock()) h->turned(locked);
        },
        now);
    {
        std::lock_guard guard(hiding->m_mutex);
        hiding->m_following = std::move(following);
    }
    if (now) hiding->turned(true);
    return hiding;
}

void LockHiding::stop() {
    std::shared_ptr<void> following;
    {
        std::lock_guard guard(m_mutex);
        m_stopped = true;
        following = std::move(m_following);
    }
    // Ends outside the lock: a turn being told waits for it.
}

// On the lock's thread, which must not wait on the window: the turn is carried elsewhere, and
// whichever runs there acts on the latest wish.
void LockHiding::turned(bool locked) {
    {
        std::lock_guard guard(m_mutex);
        if (m_stopped) return;
        m_wanted = locked;
    }
    m_post([self = shared_from_this()] { self->apply(); });
}

void LockHiding::apply() {
    std::lock_guard acting(m_apply_mutex);
    bool wanted = false;
    {
        std::lock_guard guard(m_mutex);
        if (m_stopped) return;
        wanted = m_wanted;
    }
    // The window is told the panel has closed at once, not after the page's closing motion, so
    // that an unlock coming sooner maps a window that takes no focus. The page hears of it after
    // the window was asked, whether or not that worked: the panel closes either way. What failed
    // is not marked done: the retry, or a turn before it, tries it again.
    if (wanted != m_window_hidden) {
        if (wanted) {
            const bool hidden = m_island->hide().has_value();
            (void)m_island->set_expanded(false);
            if (hidden) m_window_hidden = true;
        } else if (m_island->show()) {
            m_window_hidden = false;
        }
    }
    if (wanted != m_page_told_locked &&
        m_island->emit(k_session_locked_event, wanted ? R"({"locked":true})" : R"({"locked":false})"))
        m_page_told_locked = wanted;
    if (wanted != m_window_hidden || wanted != m_page_told_locked) retry_later();
}

// One retry armed at a time; it acts on the wish as it is then, and arms the next if that fails too.
void LockHiding::retry_later() {
    {
        std::lock_guard guard(m_mutex);
        if (m_stopped || m_retry_armed) return;
        m_retry_armed = true;
    }
    std::weak_ptr<LockHiding> weak = weak_from_this();
    const bool armed = m_after(k_retry_after, [weak] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard guard(self->m_mutex);
            self->m_retry_armed = false;
            if (self->m_stopped) return;
        }
        self->m_post([self] { self->apply(); });
    });
    if (!armed) {
        std::lock_guard guard(m_mutex);
        m_retry_armed = false;
    }
}

}  // namespace brimvale::island
