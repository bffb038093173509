#include "voice/voice_runtime.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/thread.h"
#include "store/settings.h"
#include "voice/finishing.h"

namespace brimvale::voice {

VoiceRuntime::VoiceRuntime(VoiceRuntimeParts parts)
    : engine(std::move(parts.engine)),
      recorder(std::move(parts.recorder)),
      events(std::move(parts.events)),
      keys_note(std::move(parts.keys_note)),
      keys_everywhere(std::move(parts.keys_everywhere)),
      offline_speech(std::move(parts.offline_speech)),
      m_shortcuts(parts.shortcuts ? std::move(parts.shortcuts) : std::make_shared<input::HookShortcuts>()),
      m_spawner(std::move(parts.spawner)),
      m_start_timer(std::move(parts.start_timer)),
      m_dictation_log(parts.dictation_log
                          ? std::make_shared<const std::function<void(std::string_view)>>(std::move(parts.dictation_log))
                          : nullptr) {}

void VoiceRuntime::log_dictation(std::string_view line) const {
    std::shared_ptr<const std::function<void(std::string_view)>> log;
    {
        std::lock_guard lock(m_log_mutex);
        log = m_dictation_log;
    }
    if (log) (*log)(line);
}

void VoiceRuntime::set_dictation_log(std::function<void(std::string_view line)> log) {
    std::lock_guard lock(m_log_mutex);
    m_dictation_log = log ? std::make_shared<const std::function<void(std::string_view)>>(std::move(log)) : nullptr;
}

VoiceRuntime::~VoiceRuntime() {
    std::lock_guard lock(m_worker_mutex);
    m_worker.reset();
}

void VoiceRuntime::set_dictation_target(std::optional<std::int64_t> target) {
    std::lock_guard lock(m_target_mutex);
    m_dictation_target = target;
}

std::optional<std::int64_t> VoiceRuntime::take_dictation_target() {
    std::lock_guard lock(m_target_mutex);
    return std::exchange(m_dictation_target, std::nullopt);
}

bool VoiceRuntime::dictation_pending() const {
    std::lock_guard lock(m_target_mutex);
    return m_dictation_target.has_value();
}

bool VoiceRuntime::start_timer(std::function<void()> body) const {
    if (m_start_timer) return m_start_timer(std::move(body));
    try {
        NamedThread("voice-test", [body = std::move(body)](std::stop_token) { body(); }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

VoiceInputSettings VoiceRuntime::settings() const {
    std::lock_guard lock(m_settings_mutex);
    return m_settings;
}

void VoiceRuntime::set_input_settings(std::uint64_t hold_ms, std::uint32_t talk_vk) {
    std::lock_guard lock(m_settings_mutex);
    m_settings.hold_ms = hold_ms;
    m_settings.talk_vk = talk_vk;
}

void VoiceRuntime::set_hold_ms(std::uint64_t hold_ms) {
    std::lock_guard lock(m_settings_mutex);
    m_settings.hold_ms = hold_ms;
}

void VoiceRuntime::set_talk_vk(std::uint32_t talk_vk) {
    std::lock_guard lock(m_settings_mutex);
    m_settings.talk_vk = talk_vk;
}

bool VoiceRuntime::watcher_running() const {
    std::lock_guard lock(m_worker_mutex);
    return m_worker != nullptr && !m_worker->failed();
}

std::shared_ptr<VoiceRuntime> build_voice_runtime(VoiceRuntimeParts parts) {
    auto runtime = std::make_shared<VoiceRuntime>(std::move(parts));
    // Weak: the recorder outlives nothing it calls back into.
    std::weak_ptr<VoiceRuntime> weak = runtime;
    runtime->recorder->set_on_clip_finished([weak](const audio::CapturedClip& clip) {
        if (auto r = weak.lock()) on_clip_finished(*r, clip);
    });
    runtime->recorder->set_on_capture_started([weak] {
        if (auto r = weak.lock()) on_capture_started(*r);
    });
    return runtime;
}

void on_capture_started(VoiceRuntime& runtime) {
    runtime.engine->stop_playback();
    if (auto assistant = runtime.assistant.get()) assistant->interrupt_reply();
}

bool set_voice_input_running(VoiceRuntime& runtime, bool enabled) {
    const VoiceInputSettings settings = runtime.settings();
    std::unique_ptr<VoiceInputWorker> stopping;
    std::lock_guard lock(runtime.m_worker_mutex);
    if (!enabled) {
        stopping = std::move(runtime.m_worker);
        stopping.reset();  // joins under the worker lock, as a restart must not overlap it
        return false;
    }
    if (runtime.m_worker && !runtime.m_worker->failed()) return true;
    stopping = std::move(runtime.m_worker);
    stopping.reset();  // one that failed has ended or is ending
    if (runtime.m_spawner) runtime.m_worker = runtime.m_spawner(settings);
    return runtime.m_worker != nullptr;
}

bool voice_runtime_reconfigure(VoiceRuntime& runtime, bool enabled) {
    {
        std::lock_guard lock(runtime.m_worker_mutex);
        runtime.m_worker.reset();
    }
    return set_voice_input_running(runtime, enabled);
}

void voice_runtime_set_talk_key(VoiceRuntime& runtime, std::uint8_t talk_key) {
    if (talk_key >= input::talk_keys.size()) return;
    const bool running = runtime.watcher_running();
    runtime.set_talk_vk(input::talk_keys[talk_key].vk);
    voice_runtime_reconfigure(runtime, running);
}

void stop_voice_runtime(VoiceRuntime& runtime) {
    if (auto assistant = runtime.assistant.get()) assistant->close_session();
    std::unique_ptr<VoiceInputWorker> worker;
    {
        std::lock_guard lock(runtime.m_worker_mutex);
        worker = std::move(runtime.m_worker);
        worker.reset();
    }
    audio::stop_audio_engine(*runtime.engine);
}

Result<void, store::DatabaseError> apply_voice_settings(VoiceRuntime& runtime, const store::StoreHandle& store) {
    using store::flag_on_only_if_one;
    using store::flag_on_unless_zero;
    BRIMVALE_TRY(auto voice_enabled, store::settings_get_or(store, "voice_enabled", "1"));
    BRIMVALE_TRY(auto echo, store::settings_get_or(store, "voice_echo", "0"));
    runtime.echo.store(flag_on_only_if_one(echo));
    BRIMVALE_TRY(auto assistant, store::settings_get_or(store, "assistant_enabled", "1"));
    BRIMVALE_TRY(auto dictation, store::settings_get_or(store, "dictation_enabled", "1"));
    runtime.dictation_enabled.store(flag_on_unless_zero(dictation));
    runtime.assistant_enabled.store(flag_on_unless_zero(assistant));
    BRIMVALE_TRY(auto hold, store::settings_get_int_or(store, "voice_hold_ms", 300));

    const auto clamped = static_cast<std::uint64_t>(
        std::clamp<std::int64_t>(hold, static_cast<std::int64_t>(kMinHoldMs), static_cast<std::int64_t>(kMaxHoldMs)));
    {
        // Held from the reads to the stores, as a shortcut change holds it from its read to its store.
        auto serial = runtime.hook_shortcuts()->lock_changes();
        // A missing text, or one the database fails to hand back, takes that shortcut's default.
        auto read = [&store](const char* key) -> std::optional<std::string> {
            auto text = store::settings_get_value(store, key);
            return text ? std::move(*text) : std::nullopt;
        };
        const auto talk_text = read("shortcut_talk");
        const auto dictation_text = read("shortcut_dictation");
        const auto region_text = read("shortcut_region");
        auto view = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
            if (!text) return std::nullopt;
            return std::string_view(*text);
        };
        const input::ShortcutSelection selection =
            input::shortcut_selection_from_settings(view(talk_text), view(dictation_text), view(region_text));
        runtime.hook_shortcuts()->store(selection);
        runtime.set_input_settings(clamped, input::talk_keys[selection.talk].vk);
    }
    voice_runtime_reconfigure(runtime, flag_on_unless_zero(voice_enabled));
    return {};
}

Result<void, store::DatabaseError> load_voice_settings(VoiceRuntime& runtime, const store::StoreHandle& store) {
    return apply_voice_settings(runtime, store);
}

}  // namespace brimvale::voice
