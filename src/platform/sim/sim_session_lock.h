#pragma once
// The simulated session's lock, turned by the harness's `session_lock` op.
#include <memory>
#include <utility>

#include "platform/flag_followers.h"
#include "platform/session_lock.h"

namespace brimvale::platform::sim {

class SimSessionLock final : public SessionLock {
public:
    bool locked() const override { return m_followers->value(); }
    std::shared_ptr<void> follow(Changed changed, bool& now) override {
        return m_followers->follow(std::move(changed), now);
    }

    // The lock screen comes up (true) or goes; the followers hear a real turn, on this thread.
    void set_locked(bool locked) { m_followers->set(locked); }

private:
    const std::shared_ptr<FlagFollowers> m_followers = std::make_shared<FlagFollowers>(false);
};

}  // namespace brimvale::platform::sim
