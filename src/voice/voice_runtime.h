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
#include "voice/shortcut_keys.h"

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
    VoiceRuntime(StoreHookShortcuts store_shortcuts, VoiceInputSpawner spawner)
        : m_store_shortcuts(std::move(store_shortcuts)), m_spawner(std::move(spawner)) {}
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
    void store_hook_shortcuts(const HookShortcutValues& values) const {
        if (m_store_shortcuts) m_store_shortcuts(values);
    }

private:
    friend bool set_voice_input_running(VoiceRuntime& runtime, bool enabled);
    friend bool voice_runtime_reconfigure(VoiceRuntime& runtime, bool enabled);
    friend void stop_voice_runtime(VoiceRuntime& runtime);

    StoreHookShortcuts m_store_shortcuts;
    VoiceInputSpawner m_spawner;
    mutable std::mutex m_settings_mutex;
    VoiceInputSettings m_settings;
    mutable std::mutex m_worker_mutex;
    std::unique_ptr<VoiceInputWorker> m_worker;
};

std::shared_ptr<VoiceRuntime> build_voice_runtime(StoreHookShortcuts store_shortcuts, VoiceInputSpawner spawner);

// True exactly when a watcher runs afterwards; an existing watcher is kept.
bool set_voice_input_running(VoiceRuntime& runtime, bool enabled);
// Stops the watcher (if any), then starts a fresh one with the current settings when enabled.
bool voice_runtime_reconfigure(VoiceRuntime& runtime, bool enabled);
// Stores the key's code and restarts the watcher only if it was running.
void voice_runtime_set_talk_key(VoiceRuntime& runtime, TalkKey key);
void stop_voice_runtime(VoiceRuntime& runtime);

// What a failed shortcut read means: set-up takes the default, the erase reports the failure.
enum class ShortcutReadFailure { use_default, report };

// Reads the voice and shortcut settings in their fixed order and applies them: echo at once,
// dictation then assistant, the live shortcuts, hold time and talk key, then the watcher.
Result<void, store::DatabaseError> apply_voice_settings(VoiceRuntime& runtime, const store::StoreHandle& store,
                                                        ShortcutReadFailure on_shortcut_failure);
// The settings load of start-up.
Result<void, store::DatabaseError> load_voice_settings(VoiceRuntime& runtime, const store::StoreHandle& store);

}  // namespace brimvale::voice
