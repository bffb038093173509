#pragma once
// Push-to-talk: the `voice-input` thread holds the talk key's phase. A hold of at least `hold_ms`
// starts listening, the release sends, any other key cancels, 60 s is the longest recording and a
// stall of more than 2000 ms between key-state checks cancels. With the talk key up the thread
// sleeps on its hook until a key event, or the hook's word that the keys changed unheard.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "input/key_event.h"
#include "input/keyboard_hook.h"
#include "platform/key_state.h"
#include "voice/recorder.h"
#include "voice/voice_runtime.h"

namespace brimvale::voice {

enum class PushToTalkPhase { idle, pressed, listening, suppressed };

enum class PushToTalkAction { none, start, finish, finish_truncated, cancel };

inline constexpr std::uint64_t kKeyCheckMs = 25;
inline constexpr std::uint64_t kStallMs = 2000;
inline constexpr std::uint64_t kTapMs = 99;

// The phase and its times, in milliseconds of a clock started with the watcher. No waiting, no
// clock reading: the thread feeds it events and key-state checks.
class PushToTalkMachine {
public:
    explicit PushToTalkMachine(const VoiceInputSettings& settings) : m_settings(settings) {}

    // An injected event is ignored by the caller before this.
    PushToTalkAction on_key(const input::KeyEvent& event, std::uint64_t now_ms);
    // A check is due when none happened yet or 25 ms have passed since the last.
    bool check_due(std::uint64_t now_ms) const { return !m_checked || now_ms - m_last_check >= kKeyCheckMs; }
    PushToTalkAction on_check(std::uint64_t now_ms, bool talk_key_down);

    PushToTalkPhase phase() const { return m_phase; }

private:
    VoiceInputSettings m_settings;
    PushToTalkPhase m_phase = PushToTalkPhase::idle;
    std::uint64_t m_press = 0;
    std::uint64_t m_listen_start = 0;
    std::uint64_t m_last_check = 0;
    // A stall is a gap between checks while the key is held: measured from the press when the
    // watcher slept at rest before it.
    std::uint64_t m_stall_from = 0;
    bool m_checked = false;
};

// What every watcher shares: how key events and the key state are read, and the clock.
struct VoiceInputEnv {
    input::KeyboardHookEnv hook;
    std::shared_ptr<platform::KeyStateReader> keys;
    std::shared_ptr<const MonotonicClock> clock;
    // Told on the watcher's thread once its hook is in place (true) or none could be installed
    // (false); a watcher stopped, or a program quitting, before then tells nothing.
    std::function<void(bool installed)> on_hook_report;
};

// Starts the `voice-input` thread and returns at once; the thread starts the keyboard hook and
// waits for it itself. None when the thread cannot start; a watcher whose hook could not be
// installed says so through `failed()` and `on_hook_report`.
std::unique_ptr<VoiceInputWorker> spawn_voice_input(const VoiceInputEnv& env, std::shared_ptr<VoiceRecorder> recorder,
                                                    const VoiceInputSettings& settings);

}  // namespace brimvale::voice
