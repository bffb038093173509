#include "voice/dictation_shortcut.h"

#include <system_error>
#include <thread>
#include <vector>

#include "base/text.h"
#include "input/chord_pace.h"
#include "voice/recorder.h"
#include "voice/voice_runtime.h"

namespace brimvale::voice {

namespace {

using Action = DictationChordAction;

constexpr const char* kSwitchedOffText = "Dictation is switched off in Settings.";
constexpr const char* kRecordingRunningText = "Finish the current recording first.";
constexpr const char* kNoMicrophoneText = "Dictation could not start the microphone.";

bool modifier_down(const platform::KeyStateReader& keys, std::uint8_t modifier) {
    if (modifier >= input::chord_modifiers.size()) return false;
    const auto& m = input::chord_modifiers[modifier];
    return keys.is_key_down(m.left_vk) || keys.is_key_down(m.right_vk);
}

void notice(VoiceDictation& dictation, std::string_view text) { dictation.emit_assistant_notice(text); }

void run_dictation_shortcut(DictationShortcutEnv env, std::shared_ptr<VoiceRuntime> runtime,
                            std::shared_ptr<std::atomic<bool>> stop, input::KeyEventSender tx,
                            input::KeyEventReceiver rx) {
    auto hook = input::spawn_keyboard_hook_thread(env.hook, std::move(tx));
    if (!hook) return;
    const MonoTime origin = env.clock->now();
    ChordWatch watch;
    auto quitting = [&] { return stop->load() || (env.quitting && env.quitting()); };
    input::ChordPace pace(kChordPassWait);
    while (!quitting()) {
        std::vector<Action> actions;
        auto take = [&](const input::KeyEvent& event) {
            if (auto a = watch.on_key(event, runtime->hook_shortcuts()->read().dictation)) actions.push_back(*a);
        };
        input::KeyEvent event;
        const RecvStatus status = rx.recv_for(pace.wait(), event);
        pace.waited(status == RecvStatus::value);
        if (status == RecvStatus::value) {
            take(event);
            while (auto more = rx.try_recv()) take(*more);
        } else if (status == RecvStatus::closed) {
            if (quitting()) break;
            // The hook ended on its own: keep polling at the same pace rather than spinning.
            std::this_thread::sleep_for(kChordPassWait);
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(env.clock->now() - origin).count();
        const std::uint64_t now_ms = elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
        const input::ShortcutChord chord = runtime->hook_shortcuts()->read().dictation;
        const bool first = modifier_down(*env.keys, chord.first);
        const bool second = modifier_down(*env.keys, chord.second);
        pace.keys_read(first || second);
        if (auto a = watch.poll(now_ms, chord, first, second)) actions.push_back(*a);
        for (auto a : actions) {
            switch (a) {
                case Action::start: start_dictation(*runtime); break;
                case Action::stop: stop_dictation(*runtime); break;
                case Action::cancel: cancel_dictation(*runtime); break;
            }
        }
    }
    cancel_dictation(*runtime);
    input::stop_keyboard_hook(*hook);
}

}  // namespace

std::optional<Action> ChordWatch::on_key(const input::KeyEvent& event, input::ShortcutChord chord) {
    if (event.injected) return std::nullopt;
    m_keys.on_key(event.vk, event.released);
    if (event.released) return std::nullopt;
    if (input::chord_modifier_code(event.vk, chord.first) || input::chord_modifier_code(event.vk, chord.second))
        return std::nullopt;
    if (event.vk == 0 || event.vk == 0xE8 || event.vk == 0xFF) return std::nullopt;
    if (!m_keys.held(chord)) return std::nullopt;
    std::optional<Action> out;
    if (m_fired) out = Action::cancel;
    m_spoiled = true;
    m_fired = false;
    m_timing = false;
    return out;
}

std::optional<Action> ChordWatch::poll(std::uint64_t now_ms, input::ShortcutChord chord, bool first_down,
                                       bool second_down) {
    m_keys.on_read(chord, first_down, second_down);
    if (!first_down || !second_down) {
        std::optional<Action> out;
        if (m_fired) out = Action::stop;
        m_spoiled = m_timing = m_fired = false;
        return out;
    }
    if (m_spoiled || m_fired) return std::nullopt;
    if (!m_timing) {
        m_held_since_ms = now_ms;
        m_timing = true;
        return std::nullopt;
    }
    const std::uint64_t held_ms = now_ms >= m_held_since_ms ? now_ms - m_held_since_ms : 0;
    if (held_ms < kChordHoldMs) return std::nullopt;
    m_fired = true;
    return Action::start;
}

bool chord_held(const platform::KeyStateReader& keys, input::ShortcutChord chord) {
    return modifier_down(keys, chord.first) && modifier_down(keys, chord.second);
}

std::string voice_state_log_form(const VoiceState& state) {
    switch (state.kind) {
        case VoiceState::Kind::idle: return "Idle";
        case VoiceState::Kind::listening: return "Listening";
        case VoiceState::Kind::error: return "Error { message: " + quoted_escaped(state.message) + " }";
    }
    return "Idle";
}

void start_dictation(VoiceRuntime& runtime) {
    runtime.log_dictation("shortcut start state=" + voice_state_log_form(runtime.events->current_voice_state()));
    auto dictation = runtime.dictation.get();
    if (!dictation) return;
    if (!runtime.dictation_enabled.load()) {
        notice(*dictation, kSwitchedOffText);
        return;
    }
    if (runtime.events->current_voice_state().kind == VoiceState::Kind::listening) {
        if (!runtime.take_dictation_target()) {
            notice(*dictation, kRecordingRunningText);
            return;
        }
        // An earlier dictation still recording gives way to this one.
        drive_voice_capture(*runtime.recorder, CaptureAction::cancel);
    }
    dictation->neutral_key();
    runtime.set_dictation_target(dictation->foreground_window());
    drive_voice_capture(*runtime.recorder, CaptureAction::start);
    if (runtime.events->current_voice_state().kind == VoiceState::Kind::listening) {
        dictation->begin_speech_recognition();
        return;
    }
    runtime.set_dictation_target(std::nullopt);
    notice(*dictation, kNoMicrophoneText);
}

void stop_dictation(VoiceRuntime& runtime) {
    const bool pending = runtime.dictation_pending();
    const VoiceState state = runtime.events->current_voice_state();
    runtime.log_dictation(std::string("shortcut stop pending=") + (pending ? "true" : "false") +
                          " state=" + voice_state_log_form(state));
    if (!pending) return;
    if (state.kind == VoiceState::Kind::listening) {
        drive_voice_capture(*runtime.recorder, CaptureAction::finish, false);
        return;
    }
    runtime.set_dictation_target(std::nullopt);
    // Nothing will finish this dictation: its recogniser stops here.
    if (auto dictation = runtime.dictation.get()) dictation->end_unfinished_dictation();
}

void cancel_dictation(VoiceRuntime& runtime) {
    if (!runtime.take_dictation_target()) return;
    if (auto dictation = runtime.dictation.get()) dictation->cancel_speech_recognition();
    if (runtime.events->current_voice_state().kind == VoiceState::Kind::listening)
        drive_voice_capture(*runtime.recorder, CaptureAction::cancel);
}

std::unique_ptr<DictationShortcut> spawn_dictation_shortcut(const DictationShortcutEnv& env,
                                                            std::shared_ptr<VoiceRuntime> runtime) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto [tx, rx] = input::key_event_channel(input::chord_key_slots);
    const input::KeyEventCloser closer = rx.closer();
    try {
        NamedThread thread("dictation-shortcut", [env, runtime = std::move(runtime), stop, tx = std::move(tx),
                                                  rx = std::move(rx)](std::stop_token) mutable {
            run_dictation_shortcut(env, runtime, stop, std::move(tx), std::move(rx));
        });
        return std::make_unique<DictationShortcut>(std::move(stop), std::move(thread), [closer] { closer.close(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
}

}  // namespace brimvale::voice
