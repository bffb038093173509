#pragma once
// The three shortcuts through the desktop's GlobalShortcuts portal, for a Wayland session that
// hands no keys to other programs. The portal reports a whole shortcut's press (Activated) and
// release (Deactivated); the `shortcut-portal` thread turns them into the presses and releases of
// the keys each shortcut stands for, so the watchers time holds exactly as with the keys.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/key_fan_out.h"
#include "platform/keyboard_hook.h"

namespace brimvale::platform {

inline constexpr const char* kGlobalShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";

// The shortcut ids bound at the portal.
inline constexpr const char* kTalkShortcut = "talk";
inline constexpr const char* kDictationShortcut = "dictation";
inline constexpr const char* kRegionShortcut = "region";

// The portal's `preferred_trigger` texts: a key alone ("Control_R"), or a chord as its first
// modifier and its second key ("CTRL+Super_L").
std::string shortcut_trigger_for_key(std::uint32_t vk);
std::string shortcut_trigger_for_chord(const std::array<std::uint32_t, 2>& vks);

class PortalShortcuts {
public:
    virtual ~PortalShortcuts() = default;
    // How to read the live choice: binding waits for it, and each activation reads it.
    virtual void watch(std::function<ShortcutKeys()> read) = 0;
    // The portal has gone, and its session with it: the source stops without closing that session
    // (a call would only start a new portal).
    virtual void portal_gone() = 0;
};

// Why the shortcuts will not come this way: the portal's answer ("cancelled by the user",
// "refused", "its answer listed none of them") or why it could not be asked ("the portal did not answer in
// time", a failed call). `said_no` when the portal itself answered no, which stands for the run.
struct PortalAnswer {
    std::string text;
    bool said_no = false;
};

// Called once on the source's thread when the shortcuts will not come this way; never after the
// source began to stop.
using PortalRefused = std::function<void(const PortalAnswer& answer)>;

// The source's thread, publishing the shortcuts' keys into `fan_out`; null when no thread starts.
std::shared_ptr<PortalShortcuts> start_portal_shortcuts(std::shared_ptr<KeyFanOut> fan_out, PortalRefused refused);

// Starts the thread; keys reach the returned hook system and key state. The shortcuts are bound
// once the live choice arrives through `watch_shortcuts`, and only when the portal does not list
// them already (the user is asked once). Only shortcuts the portal's answer lists count as bound.
struct PortalShortcutKeys {
    std::shared_ptr<KeyboardHookSystem> hook;
    std::shared_ptr<KeyStateReader> state;
};
PortalShortcutKeys make_portal_shortcut_keys();

}  // namespace brimvale::platform
