#pragma once
// The voice runtime's switches and push-to-talk settings, and the slot of the push-to-talk
// watcher. The watcher itself is started through a hook so the runtime does not depend on how
// key events reach it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "audio/engine.h"
#include "base/result.h"
#include "store/database_error.h"
#include "store/store_handle.h"
#include "input/hook_shortcuts.h"
#include "voice/recorder.h"
#include "voice/services.h"
#include "voice/set_once.h"
#include "voice/voice_events.h"

namespace brimvale::voice {

struct VoiceInputSettings {
    std::uint64_t hold_ms = 300;
    std::uint64_t max_ms = 60'000;
    std::uint32_t talk_vk = 0xA3;  // right Ctrl
};

inline constexpr std::uint64_t kMinHoldMs = 150;
inline constexpr std::uint64_t kMaxHoldMs = 1500;

// A started push-to-talk watcher; destroying it stops the watcher and waits for its threads.
class VoiceInputWorker {
public:
    virtual ~VoiceInputWorker() = default;
    // It found, after its start, that it cannot hear the keys (no hook could be installed): it
    // counts as not running, and a start makes a fresh one.
    virtual bool failed() const { return false; }
};

// Starts a watcher with the given settings, or gives nothing when it cannot be started.
using VoiceInputSpawner = std::function<std::unique_ptr<VoiceInputWorker>(const VoiceInputSettings&)>;

// Starts the short-lived thread of a test recording with its body; false when it cannot be started.
using TimerStarter = std::function<bool(std::function<void()> body)>;

struct VoiceRuntimeParts {
    std::shared_ptr<audio::AudioEngine> engine;
    std::shared_ptr<VoiceRecorder> recorder;
    std::shared_ptr<VoiceEvents> events;
    // The process's live shortcut configuration, shared with the key watchers and the shortcut
    // commands; the settings load and the erase store into it. A null one is replaced by a
    // configuration of the runtime's own, on the defaults.
    std::shared_ptr<input::HookShortcuts> shortcuts;
    VoiceInputSpawner spawner;
    // A detached thread named `voice-test` when empty.
    TimerStarter start_timer;
    // One line of the dictation log; nothing is logged when empty.
    std::function<void(std::string_view line)> dictation_log;
    // What the Voice tab says of where the shortcut keys come from and what typing can reach, read
    // afresh for each status (a key source may fall back later); empty or empty text when they
    // simply work.
    std::function<std::string()> keys_note;
    // Whether the talk key is heard whatever app is in front, read afresh for each status; yes when empty.
    std::function<bool()> keys_everywhere;
    // Whether dictation can be recognised on this computer without Gemini, read afresh for each
    // status; no when empty.
    std::function<bool()> offline_speech;
};

class VoiceRuntime {
public:
    // Never null: engine, recorder and events.
    explicit VoiceRuntime(VoiceRuntimeParts parts);
    ~VoiceRuntime();
    VoiceRuntime(const VoiceRuntime&) = delete;
    VoiceRuntime& operator=(const VoiceRuntime&) = delete;

    const std::shared_ptr<audio::AudioEngine> engine;
    const std::shared_ptr<VoiceRecorder> recorder;
    const std::shared_ptr<VoiceEvents> events;
    const std::function<std::string()> keys_note;
    const std::function<bool()> keys_everywhere;
    const std::function<bool()> offline_speech;

    std::atomic<bool> echo{false};
    std::atomic<bool> assistant_enabled{true};
    std::atomic<bool> dictation_enabled{true};
    SetOnce<VoiceAssistant> assistant;
    SetOnce<RegionPictures> region;
    SetOnce<VoiceDictation> dictation;

    // The pending dictation target, set before dictation starts a recording and taken when it ends.
    void set_dictation_target(std::optional<std::int64_t> target);
    std::optional<std::int64_t> take_dictation_target();
    bool dictation_pending() const;

    bool start_timer(std::function<void()> body) const;
    void log_dictation(std::string_view line) const;
    // Replaces the dictation log's writer (the set-up step that builds the log).
    void set_dictation_log(std::function<void(std::string_view line)> log);

    VoiceInputSettings settings() const;
    // Sets the hold time and the talk key's code together, under the settings lock.
    void set_input_settings(std::uint64_t hold_ms, std::uint32_t talk_vk);
    void set_hold_ms(std::uint64_t hold_ms);
    void set_talk_vk(std::uint32_t talk_vk);

    // A watcher is started and has not found that it cannot hear the keys.
    bool watcher_running() const;
    // Never null.
    const std::shared_ptr<input::HookShortcuts>& hook_shortcuts() const { return m_shortcuts; }

private:
    friend bool set_voice_input_running(VoiceRuntime& runtime, bool enabled);
    friend bool voice_runtime_reconfigure(VoiceRuntime& runtime, bool enabled);
    friend // Closes the assistant's session, stops the watcher and then the audio engine, joining both.
void stop_voice_runtime(VoiceRuntime& runtime);
// What happens when a capture has started: the speaker is silenced and a reply interrupted.
void on_capture_started(VoiceRuntime& runtime);

    std::shared_ptr<input::HookShortcuts> m_shortcuts;
    VoiceInputSpawner m_spawner;
    TimerStarter m_start_timer;
    mutable std::mutex m_log_mutex;
    std::shared_ptr<const std::function<void(std::string_view)>> m_dictation_log;
    mutable std::mutex m_target_mutex;
    std::optional<std::int64_t> m_dictation_target;
    mutable std::mutex m_settings_mutex;
    VoiceInputSettings m_settings;
    mutable std::mutex m_worker_mutex;
    std::unique_ptr<VoiceInputWorker> m_worker;
};

// Installs the recorder's callbacks: the clip-finished routing and, when a capture starts, the
// speaker stopped and the assistant's reply interrupted. Starts no thread.
std::shared_ptr<VoiceRuntime> build_voice_runtime(VoiceRuntimeParts parts);

// True exactly when a watcher is started afterwards (one whose hook then fails says so later, as
// `failed()`); an existing watcher that has not failed is kept.
bool set_voice_input_running(VoiceRuntime& runtime, bool enabled);
// Stops the watcher (if any), then starts a fresh one with the current settings when enabled.
bool voice_runtime_reconfigure(VoiceRuntime& runtime, bool enabled);
// Stores the code of the talk key at `talk_key` (an index of input::talk_keys) and restarts the
// watcher only if it was running. An index outside the table changes nothing.
void voice_runtime_set_talk_key(VoiceRuntime& runtime, std::uint8_t talk_key);
// Closes the assistant's session, stops the watcher and then the audio engine, joining both.
void stop_voice_runtime(VoiceRuntime& runtime);
// What happens when a capture has started: the speaker is silenced and a reply interrupted.
void on_capture_started(VoiceRuntime& runtime);

// Reads the voice and shortcut settings in their fixed order and applies them: echo at once,
// dictation then assistant, the live shortcuts, hold time and talk key, then the watcher. The
// shortcuts are read and stored, with the talk key's code, under the live configuration's change
// lock, so a shortcut change cannot land in between and be overwritten by older values.
// A database failure of any read ends it with that failure.
Result<void, store::DatabaseError> apply_voice_settings(VoiceRuntime& runtime, const store::StoreHandle& store);
// The settings load of start-up; set-up fails with its database failure.
Result<void, store::DatabaseError> load_voice_settings(VoiceRuntime& runtime, const store::StoreHandle& store);

}  // namespace brimvale::voice
