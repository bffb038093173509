#pragma once
// The voice runtime's switches and push-to-talk settings, and the slot of the push-to-talk
// watcher. The watcher itself is started through a hook so the runtime does not depend on how
// key events reach it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/result.h"
#include "store/database_error.h"
#include "store/store_handle.h"
#include "input/hook_shortcuts.h"

namespace brimvale::voice {

struct VoiceInputSettings {
    std::uint64_t hold_ms = 300;
    std::uint64_t max_ms = 60'000;
    std::uint32_t talk_vk = 0xA3;  // right Ctrl
};

inline constexpr std::uint64_t kMinHoldMs = 150;
inline constexpr std::uint64_t kMaxHoldMs = 1500;

// A running push-to-talk watcher; destroying it stops the watcher and waits for its threads.
class VoiceInputWorker {
public:
    virtual ~VoiceInputWorker() = default;
};

// Starts a watcher with the given settings, or gives nothing when it cannot be started.
using VoiceInputSpawner = std::function<std::unique_ptr<VoiceInputWorker>(const VoiceInputSettings&)>;

class VoiceRuntime {
public:
    // `shortcuts` is the process's live shortcut configuration, shared with the key watchers and
    // the shortcut commands; the settings load and the erase store into it. A null one is replaced
    // by a configuration of the runtime's own, on the defaults.
    VoiceRuntime(std::shared_ptr<input::HookShortcuts> shortcuts, VoiceInputSpawner spawner);
    ~VoiceRuntime();
    VoiceRuntime(const VoiceRuntime&) = delete;
    VoiceRuntime& operator=(const VoiceRuntime&) = delete;

    std::atomic<bool> echo{false};
    std::atomic<bool> assistant_enabled{true};
    std::atomic<bool> dictation_enabled{true};

    VoiceInputSettings settings() const;
    // Sets the hold time and the talk key's code together, under the settings lock.
    void set_input_settings(std::uint64_t hold_ms, std::uint32_t talk_vk);
    void set_hold_ms(std::uint64_t hold_ms);
    void set_talk_vk(std::uint32_t talk_vk);

    bool watcher_running() const;
    // Never null.
    const std::shared_ptr<input::HookShortcuts>& hook_shortcuts() const { return m_shortcuts; }

private:
    friend bool set_voice_input_running(VoiceRuntime& runtime, bool enabled);
    friend bool voice_runtime_reconfigure(VoiceRuntime& runtime, bool enabled);
    friend void stop_voice_runtime(VoiceRuntime& runtime);

    std::shared_ptr<input::HookShortcuts> m_shortcuts;
    VoiceInputSpawner m_spawner;
    mutable std::mutex m_settings_mutex;
    VoiceInputSettings m_settings;
    mutable std::mutex m_worker_mutex;
    std::unique_ptr<VoiceInputWorker> m_worker;
};

std::shared_ptr<VoiceRuntime> build_voice_runtime(std::shared_ptr<input::HookShortcuts> shortcuts,
                                                  VoiceInputSpawner spawner);

// True exactly when a watcher runs afterwards; an existing watcher is kept.
bool set_voice_input_running(VoiceRuntime& runtime, bool enabled);
// Stops the watcher (if any), then starts a fresh one with the current settings when enabled.
bool voice_runtime_reconfigure(VoiceRuntime& runtime, bool enabled);
// Stores the code of the talk key at `talk_key` (an index of input::talk_keys) and restarts the
// watcher only if it was running. An index outside the table changes nothing.
void voice_runtime_set_talk_key(VoiceRuntime& runtime, std::uint8_t talk_key);
void stop_voice_runtime(VoiceRuntime& runtime);

// Reads the voice and shortcut settings in their fixed order and applies them: echo at once,
// dictation then assistant, the live shortcuts, hold time and talk key, then the watcher. The
// shortcuts are read and stored, with the talk key's code, under the live configuration's change
// lock, so a shortcut change cannot land in between and be overwritten by older values.
// A database failure of any read ends it with that failure.
Result<void, store::DatabaseError> apply_voice_settings(VoiceRuntime& runtime, const store::StoreHandle& store);
// The settings load of start-up; set-up fails with its database failure.
Result<void, store::DatabaseError> load_voice_settings(VoiceRuntime& runtime, const store::StoreHandle& store);

}  // namespace brimvale::voice
