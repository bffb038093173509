#pragma once
// Whether the user's logind session is the one in front of its seat (org.freedesktop.login1
// Session.Active): false on the lock screen's VT switch away, or while another user's session has
// the seat. Followed on the `logind-session` thread through the session's PropertiesChanged.
#include <functional>
#include <memory>
#include <string>

namespace brimvale::platform {

class SessionActivity {
public:
    virtual ~SessionActivity() = default;
    // True until logind has said otherwise (and where it cannot be asked at all).
    virtual bool active() const = 0;
};

// Called on the watcher's thread each time the session turns active or inactive.
using SessionActivityChanged = std::function<void(bool active)>;

// The session named by $XDG_SESSION_ID, else the one logind gives as "auto" (the caller's, or the
// user's graphical one). Nothing here waits: the bus is asked on the thread; null only when no
// thread starts.
std::shared_ptr<SessionActivity> watch_logind_session(SessionActivityChanged changed);

}  // namespace brimvale::platform
