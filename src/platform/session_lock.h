#pragma once
// Whether the user's session is locked: its lock screen is up, and nothing of the island may show
// above it. On the desktop logind's LockedHint and the desktop's screen saver say so; in the harness
// a control op does.
#include <functional>
#include <memory>

namespace brimvale::platform {

class SessionLock {
public:
    using Changed = std::function<void(bool locked)>;

    virtual ~SessionLock() = default;
    // False until something has said the session is locked, and where nothing can say.
    virtual bool locked() const = 0;
    // `changed` is told each turn, on the watcher's thread, and must not wait there; `now` is what
    // holds at the moment of the call, so that no turn falls between. Once the returned handle is
    // gone `changed` is not called again, nor is it running.
    virtual std::shared_ptr<void> follow(Changed changed, bool& now) = 0;
};

// A session that nothing can say is locked (no watcher could start): never locked.
std::shared_ptr<SessionLock> unknown_session_lock();

}  // namespace brimvale::platform
