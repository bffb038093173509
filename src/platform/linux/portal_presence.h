#pragma once
// Which of the desktop portal's interfaces the session offers, followed on the `portal-watch`
// thread: read once at start and again each time the portal's name gets an owner on the session
// bus (NameOwnerChanged), so that a portal that starts late at login is taken up when it comes.
// Nothing here waits on the caller's thread but `wait_first`, and that only until its deadline.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/deadline.h"

namespace brimvale::platform {

struct PortalOffers {
    bool global_shortcuts = false;         // GlobalShortcuts, for the shortcut keys
    bool remote_desktop_keyboard = false;  // RemoteDesktop with a keyboard device, for typing
    friend bool operator==(const PortalOffers&, const PortalOffers&) = default;
};

class PortalPresence {
public:
    using Changed = std::function<void(const PortalOffers& offers)>;

    // Ends a `follow`: once it is gone, its callback is not called again (nor is it running).
    class Following {
    public:
        Following() = default;
        Following(std::shared_ptr<void> entry) : m_entry(std::move(entry)) {}
        Following(Following&&) noexcept = default;
        Following& operator=(Following&&) noexcept = default;
        ~Following();

    private:
        std::shared_ptr<void> m_entry;
    };

    virtual ~PortalPresence() = default;
    // What was last read; nothing offered until the first answer.
    virtual PortalOffers offers() const = 0;
    // What the first read found, waiting for it until `deadline`; nothing offered when it has not
    // come by then.
    virtual PortalOffers wait_first(const Deadline& deadline) const = 0;
    // `changed` is called on the watcher's thread after each read that differs from the one before;
    // `now` is told what holds at the moment of the call, so that no change falls between.
    virtual Following follow(Changed changed, PortalOffers& now) = 0;
};

// Reads the session bus of DBUS_SESSION_BUS_ADDRESS. Null only when no thread starts.
std::shared_ptr<PortalPresence> watch_portal_presence();

// A presence that stands still at `offers`, for sessions and tests without a bus to follow.
std::shared_ptr<PortalPresence> fixed_portal_presence(PortalOffers offers);

}  // namespace brimvale::platform
