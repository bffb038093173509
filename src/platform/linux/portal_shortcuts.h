#pragma once
// The three shortcuts through the desktop's GlobalShortcuts portal, for a Wayland session that
// hands no keys to other programs. The portal reports a whole shortcut's press (Activated) and
// release (Deactivated); the `shortcut-portal` thread turns them into the presses and releases of
// the keys each shortcut stands for, so the watchers time holds exactly as with the keys.
#include <array>
#include <cstdint>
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

// Starts the thread; keys reach the returned hook system and key state. The shortcuts are bound
// once the live choice arrives through `watch_shortcuts`, and only when the portal does not list
// them already (the user is asked once).
struct PortalShortcutKeys {
    std::shared_ptr<KeyboardHookSystem> hook;
    std::shared_ptr<KeyStateReader> state;
};
PortalShortcutKeys make_portal_shortcut_keys();

}  // namespace brimvale::platform
