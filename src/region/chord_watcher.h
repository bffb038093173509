#pragma once
// The region chord: two modifiers (Ctrl+Shift unless chosen otherwise) held 350 ms with nothing else
// pressed and no mouse button down start one selection per hold. The "region-shortcut" thread also
// drops a picture that waited too long and cancels the service after a pause of over 2 s; with no
// selection running, no picture waiting and no key of the chord down it sleeps until a key event or
// a change of the service.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "base/clock.h"
#include "base/thread.h"
#include "input/hook_shortcuts.h"
#include "input/key_event.h"
#include "input/keyboard_hook.h"
#include "platform/cursor_source.h"
#include "platform/key_state.h"

namespace brimvale::region {

class RegionService;

inline constexpr std::uint64_t kRegionChordHoldMs = 350;
inline constexpr std::chrono::milliseconds kRegionPassWait{25};
inline constexpr std::chrono::milliseconds kRegionNoHookSleep{100};
inline constexpr std::chrono::seconds kRegionLongPause{2};
// The longest wait while a selection runs or a picture waits, well inside the pause and the expiry.
inline constexpr std::chrono::milliseconds kRegionPendingWait{500};

struct ChordState {
    bool complete = false;
    std::uint64_t complete_since = 0;
    std::set<std::uint32_t> held;
    bool foreign = false;
    bool fired = false;
    void clear() { *this = ChordState{}; }
};

void update_chord_state(ChordState& state, const input::KeyEvent& event, std::uint64_t now_ms,
                        input::ShortcutChord chord);

// One pass's physical test and firing: true when a selection is to start now.
bool chord_pass(ChordState& state, std::uint64_t now_ms, bool first_down, bool second_down, bool mouse_down);

// Keys the events left held that a read of the keys finds up: their releases went unheard.
void forget_released_keys(ChordState& state, const platform::KeyStateReader& keys, std::uint64_t now_ms,
                          input::ShortcutChord chord);

// Keys held down before the hook could see them (a late install) count as pressed at `now_ms`.
void seed_held_keys(ChordState& state, const platform::KeyStateReader& keys, input::ShortcutChord chord,
                    std::uint64_t now_ms);

struct RegionShortcutEnv {
    input::KeyboardHookEnv hook;
    std::shared_ptr<platform::KeyStateReader> keys;
    std::shared_ptr<platform::CursorSource> mouse;
    std::shared_ptr<const MonotonicClock> clock;
    std::function<input::ShortcutChord()> chord;
    std::function<bool()> quitting;
};

// The running thread; stop() ends it after its last cancel of the service and joins it.
using RegionShortcut = FlagStoppedThread;

// Builds nothing itself; marks the shortcut unavailable when the thread cannot start.
std::unique_ptr<RegionShortcut> spawn_region_shortcut(RegionShortcutEnv env, std::shared_ptr<RegionService> service);

}  // namespace brimvale::region
