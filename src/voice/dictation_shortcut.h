#pragma once
// The dictation chord: the `dictation-shortcut` thread watches two modifiers held together. A hold
// of 300 ms starts a dictation into the window in front, letting go of either key finishes it,
// and any other key pressed while it runs cancels it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/thread.h"
#include "input/chord_keys.h"
#include "input/key_event.h"
#include "input/keyboard_hook.h"
#include "input/shortcut_keys.h"
#include "platform/key_state.h"
#include "voice/voice_events.h"

namespace brimvale::voice {

class VoiceRuntime;

inline constexpr std::uint64_t kChordHoldMs = 300;
inline constexpr std::chrono::milliseconds kChordPassWait{15};

enum class DictationChordAction { start, stop, cancel };

// The thread's state between passes; fed key events and polls, it answers the actions to run.
// Another key spoils the chord when the chord is down as the events taken so far tell it, so a key
// taken in the same batch as the chord's last key counts though no poll saw the chord yet.
class ChordWatch {
public:
    std::optional<DictationChordAction> on_key(const input::KeyEvent& event, input::ShortcutChord chord);
    // A read of the keys: whether each of the chord's modifiers is down now.
    std::optional<DictationChordAction> poll(std::uint64_t now_ms, input::ShortcutChord chord, bool first_down,
                                             bool second_down);
    bool fired() const { return m_fired; }

private:
    input::ChordKeys m_keys;
    bool m_spoiled = false;
    bool m_timing = false;
    bool m_fired = false;
    std::uint64_t m_held_since_ms = 0;
};

// Both modifiers down now, each by its left or right key.
bool chord_held(const platform::KeyStateReader& keys, input::ShortcutChord chord);

// "Idle", "Listening" or "Error{message}".
std::string voice_state_log_form(const VoiceState& state);

void start_dictation(VoiceRuntime& runtime);
void stop_dictation(VoiceRuntime& runtime);
void cancel_dictation(VoiceRuntime& runtime);

struct DictationShortcutEnv {
    input::KeyboardHookEnv hook;
    std::shared_ptr<platform::KeyStateReader> keys;
    std::shared_ptr<const MonotonicClock> clock;
    // The program's quit flag, read at the top of every pass.
    std::function<bool()> quitting;
};

// The running thread; destroying it cancels a dictation in progress and joins the thread.
using DictationShortcut = FlagStoppedThread;

// None when the thread cannot be started; the program then runs without the chord.
std::unique_ptr<DictationShortcut> spawn_dictation_shortcut(const DictationShortcutEnv& env,
                                                            std::shared_ptr<VoiceRuntime> runtime);

}  // namespace brimvale::voice
