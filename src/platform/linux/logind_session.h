#pragma once
// The user's session as logind and the desktop tell of it, all followed on the one `logind-session`
// thread:
//   - logind's Active on the session (org.freedesktop.login1.Session): false on the lock screen's
//     VT switch away, or while another user's session has the seat;
//   - whether it is locked: logind's LockedHint on the session, or the desktop's screen saver
//     active (ActiveChanged of org.freedesktop.ScreenSaver or org.gnome.ScreenSaver on the session
//     bus, taken up whenever either name gets an owner).
// Both through signals (PropertiesChanged, ActiveChanged); nothing is polled.
#include <functional>
#include <memory>

#include "platform/session_lock.h"

namespace brimvale::platform {

class SessionActivity {
public:
    virtual ~SessionActivity() = default;
    // True until logind has said otherwise (and where it cannot be asked at all).
    virtual bool active() const = 0;
};

// Called on the watcher's thread each time the session turns active or inactive.
using SessionActivityChanged = std::function<void(bool active)>;

class SessionWatch : public SessionLock {
public:
    // True until logind has said otherwise (and where it cannot be asked at all).
    virtual bool active() const = 0;
    // `changed` hears each turn of Active until the returned activity ends.
    virtual std::shared_ptr<SessionActivity> follow_activity(SessionActivityChanged changed) = 0;
};

// The session named by $XDG_SESSION_ID, else the one logind gives as "auto" (the caller's, or the
// user's graphical one). Nothing here waits: the buses are asked on the thread; null only when no
// thread starts.
std::shared_ptr<SessionWatch> watch_user_session();

// A watch of its own, for one follower of Active.
std::shared_ptr<SessionActivity> watch_logind_session(SessionActivityChanged changed);

}  // namespace brimvale::platform
