#include "platform/session_lock.h"

namespace brimvale::platform {

namespace {

class UnknownSessionLock final : public SessionLock {
public:
    bool locked() const override { return false; }
    std::shared_ptr<void> follow(Changed, bool& now) override {
        now = false;
        return nullptr;
    }
};

}  // namespace

std::shared_ptr<SessionLock> unknown_session_lock() { return std::make_shared<UnknownSessionLock>(); }

}  // namespace brimvale::platform
