#include "voice/commands.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "store/database_error.h"
#include "store/settings.h"
#include "voice/finishing.h"
#include "voice/recorder.h"

namespace brimvale::voice {

void to_json(nlohmann::ordered_json& out, const VoiceSettingsView& view) {
    out = nlohmann::ordered_json::object();
    out["enabled"] = view.enabled;
    out["echo"] = view.echo;
    out["hotkey"] = view.hotkey;
    out["hold_ms"] = view.hold_ms;
    out["max_seconds"] = view.max_seconds;
    out["input_device"] = view.input_device ? nlohmann::ordered_json(*view.input_device) : nlohmann::ordered_json(nullptr);
    out["state"] = voice_state_json(view.state);
    out["last_clip"] = view.last_clip ? clip_summary_json(*view.last_clip) : nlohmann::ordered_json(nullptr);
    out["keys_note"] = view.keys_note ? nlohmann::ordered_json(*view.keys_note) : nlohmann::ordered_json(nullptr);
    out["keys_everywhere"] = view.keys_everywhere;
    out["output_device"] = view.output_device ? nlohmann::ordered_json(*view.output_device) : nlohmann::ordered_json(nullptr);
}

std::string keys_note_for(platform::KeyPath path, const std::string& refusal) {
    const std::string why = refusal == platform::kShortcutPortalStopped
                                ? "The desktop's shortcut portal stopped, so the voice shortcuts "
                                : "The desktop did not bind the voice shortcuts (" + refusal + "), so they ";
    switch (path) {
        case platform::KeyPath::x11_windows_only:
            return refusal.empty() ? kX11OnlyKeysNote : why + "work only while an X11 app is in front.";
        case platform::KeyPath::kernel_keyboards:
            return refusal.empty() ? "" : why + "are read from the keyboards directly and work everywhere.";
        case platform::KeyPath::desktop:
        case platform::KeyPath::shortcut_portal: break;
    }
    return {};
}

std::string voice_setting_error_to_string(VoiceSettingError error) {
    switch (error) {
        case VoiceSettingError::hold_out_of_range: return "the hold time must be between 0.15 and 1.5 seconds";
        case VoiceSettingError::database: return "database error";
    }
    return "database error";
}

VoiceSettingsView voice_status_snapshot(VoiceRuntime& runtime) {
    VoiceSettingsView view;
    const VoiceInputSettings settings = runtime.settings();
    view.hold_ms = settings.hold_ms;
    view.max_seconds = static_cast<std::uint32_t>(settings.max_ms / 1000);
    view.enabled = runtime.watcher_running();
    view.echo = runtime.echo.load();
    const auto talk = runtime.hook_shortcuts()->read().talk;
    view.hotkey = std::string(input::talk_keys[talk < input::talk_keys.size() ? talk : 0].label);
    if (auto name = runtime.engine->input_device_name()) view.input_device = std::move(*name);
    if (auto name = runtime.engine->output_device_name()) view.output_device = std::move(*name);
    // A microphone is back (the sound server returned, one was plugged in): its error goes.
    if (view.input_device) clear_microphone_error(*runtime.recorder);
    view.state = runtime.events->current_voice_state();
    view.last_clip = runtime.events->last_clip_summary();
    if (runtime.keys_note)
        if (auto note = runtime.keys_note(); !note.empty()) view.keys_note = std::move(note);
    if (runtime.keys_everywhere) view.keys_everywhere = runtime.keys_everywhere();
    return view;
}

Result<VoiceSettingsView, std::string> voice_status(Runtime& async, std::shared_ptr<VoiceRuntime> runtime) {
    auto view = async.run_blocking([runtime] { return voice_status_snapshot(*runtime); });
    if (!view) return fail(runtime_error_to_string(std::move(view).error()));
    return std::move(*view);
}

Result<bool, std::string> voice_set_enabled(const store::StoreHandle& pool, VoiceRuntime& runtime, bool enabled) {
    const bool watching = set_voice_input_running(runtime, enabled);
    auto stored = store::settings_set_value(pool, "voice_enabled", enabled ? "1" : "0");
    if (!stored) return fail(store::database_error_to_string(std::move(stored).error()));
    return watching;
}

Result<void, std::string> voice_set_echo(const store::StoreHandle& pool, VoiceRuntime& runtime, bool echo) {
    runtime.echo.store(echo);
    auto stored = store::settings_set_value(pool, "voice_echo", echo ? "1" : "0");
    if (!stored) return fail(store::database_error_to_string(std::move(stored).error()));
    return {};
}

Result<std::uint64_t, VoiceSettingError> voice_set_hold(const store::StoreHandle& pool, VoiceRuntime& runtime,
                                                        std::uint64_t hold_ms) {
    if (hold_ms < kMinHoldMs || hold_ms > kMaxHoldMs) return fail(VoiceSettingError::hold_out_of_range);
    const bool running = runtime.watcher_running();
    runtime.set_hold_ms(hold_ms);
    if (!store::settings_set_value(pool, "voice_hold_ms", std::to_string(hold_ms))) return fail(VoiceSettingError::database);
    voice_runtime_reconfigure(runtime, running);
    return hold_ms;
}

bool voice_play_last(VoiceRuntime& runtime) { return play_last_clip(runtime); }

void voice_stop_playback(VoiceRuntime& runtime) { runtime.engine->stop_playback(); }

std::uint64_t clamp_test_duration(std::uint64_t duration_ms) { return std::clamp<std::uint64_t>(duration_ms, 500, 10'000); }

void run_voice_test_timer(std::shared_ptr<VoiceRecorder> recorder, CaptureToken token, std::uint64_t duration_ms,
                          const std::function<void(std::chrono::milliseconds)>& sleep) {
    sleep(std::chrono::milliseconds(clamp_test_duration(duration_ms)));
    // A recording that replaced this one (push-to-talk, dictation) is not this timer's to end.
    finish_voice_capture_if(*recorder, token);
}

bool start_voice_test_recording(VoiceRuntime& runtime, std::uint64_t duration_ms) {
    if (runtime.events->current_voice_state().kind == VoiceState::Kind::listening) return false;
    drive_voice_capture(*runtime.recorder, CaptureAction::start);
    const auto token = runtime.recorder->running_capture();
    if (runtime.events->current_voice_state().kind != VoiceState::Kind::listening || !token) return false;
    const bool timed = runtime.start_timer([recorder = runtime.recorder, token = *token, duration_ms] {
        run_voice_test_timer(recorder, token, duration_ms,
                             [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    });
    if (!timed) {
        drive_voice_capture(*runtime.recorder, CaptureAction::cancel);
        return false;
    }
    return true;
}

bool voice_test_record(VoiceRuntime& runtime) { return start_voice_test_recording(runtime, kTestRecordingMs); }

std::vector<std::int16_t> make_test_tone() {
    constexpr int n = 9600;
    std::vector<std::int16_t> out(n);
    for (int i = 0; i < n; ++i) {
        const float envelope = std::min(static_cast<float>(std::min(i, n - 1 - i)) / 288.0f, 1.0f);
        float x = envelope * 0.05f * std::sin(440.0f * 6.2831855f * static_cast<float>(i) / 24000.0f);
        if (std::isnan(x)) x = 0.0f;
        x = std::clamp(x, -1.0f, 1.0f);
        out[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(std::clamp(std::round(x * 32767.0f), -32768.0f, 32767.0f));
    }
    return out;
}

void voice_test_tone(VoiceRuntime& runtime) {
    runtime.engine->play(make_test_tone());
    runtime.engine->flush_playback();
}

}  // namespace brimvale::voice
