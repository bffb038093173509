#include "platform/flag_followers.h"

#include <utility>

namespace brimvale::platform {

namespace {

struct FollowEnd {
    std::function<void()> end;
    ~FollowEnd() {
        if (end) end();
    }
};

}  // namespace

bool FlagFollowers::value() const {
    std::lock_guard lock(m_mutex);
    return m_value;
}

std::shared_ptr<void> FlagFollowers::follow(Changed changed, bool& now) {
    std::lock_guard lock(m_mutex);
    const auto id = m_next++;
    m_followers.emplace(id, std::move(changed));
    now = m_value;
    // The handle keeps the followers, so that it can always take itself off.
    auto handle = std::make_shared<FollowEnd>();
    handle->end = [self = shared_from_this(), id] {
        std::lock_guard end(self->m_mutex);
        self->m_followers.erase(id);
    };
    return handle;
}

bool FlagFollowers::set(bool value) {
    std::lock_guard lock(m_mutex);
    if (m_value == value) return false;
    m_value = value;
    for (auto& [id, changed] : m_followers) changed(value);
    return true;
}

}  // namespace brimvale::platform
