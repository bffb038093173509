// The voice subsystem's start-up steps: the live shortcut configuration, the voice events and level
// sink, the audio-engine thread, the recorder, the voice runtime and its settings load (which starts
// the push-to-talk watcher); at exit the watcher stops, then the engine.
#include "app/event_sinks.h"
#include "app/startup.h"
#include "audio/engine.h"
#include "input/hook_shortcuts.h"
#include "input/keyboard_hook.h"
#include "platform/speech_recognizer.h"
#include "store/database_error.h"
#include "store/store_handle.h"
#include "voice/commands.h"
#include "voice/level_sink.h"
#include "voice/push_to_talk.h"
#include "voice/voice_events.h"
#include "voice/voice_runtime.h"

namespace brimvale::app {

namespace {

// What the voice steps build for each other; the exit steps stop what of it exists.
struct VoiceParts {
    std::shared_ptr<voice::VoiceEvents> events;
    std::shared_ptr<voice::VoiceLevelSink> level_sink;
    std::shared_ptr<audio::AudioEngine> engine;
    std::shared_ptr<voice::VoiceRecorder> recorder;
    std::shared_ptr<voice::VoiceRuntime> runtime;
};

AssistantState assistant_state_named(std::string_view name) {
    if (name == "listening") return AssistantState::listening;
    if (name == "error") return AssistantState::error;
    return AssistantState::idle;
}

}  // namespace

void register_voice_startup(StartupPlan& plan) {
    auto parts = std::make_shared<VoiceParts>();

    // The live shortcuts, which the voice runtime loads with its settings and the commands read.
    plan.step({20, 1}, "the live shortcuts", [](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage(std::make_shared<input::HookShortcuts>());
        return {};
    });
    plan.step({20, 2}, "the voice events and level sink", [parts](SetupContext& c) -> Result<void, SetupFailure> {
        auto emit = app_event_emitter(c.app);
        auto cell = c.states.state<AssistantStateCell>();
        parts->events = voice::new_voice_events(
            {emit, [cell](std::string_view name) {
                 const auto state = assistant_state_named(name);
                 return cell->exchange(state) != state;
             }});
        parts->level_sink = std::make_shared<voice::VoiceLevelSink>(emit);
        return {};
    });
    plan.step({20, 3}, "the audio-engine thread", [parts](SetupContext& c) -> Result<void, SetupFailure> {
        parts->engine = audio::spawn_audio_engine(c.facilities.audio_host, parts->level_sink);
        return {};
    });
    plan.step({20, 4}, "the voice recorder", [parts](SetupContext&) -> Result<void, SetupFailure> {
        parts->recorder = std::make_shared<voice::VoiceRecorder>(parts->engine, parts->events);
        parts->level_sink->set_recorder(parts->recorder);
        return {};
    });
    // The push-to-talk watchers use the host's keyboard hook and key state.
    plan.step({20, 5}, "the voice runtime", [parts](SetupContext& c) -> Result<void, SetupFailure> {
        voice::VoiceInputEnv env{{c.facilities.keyboard_hook, std::make_shared<input::DroppedKeyEventCount>(),
                                  std::make_shared<SystemMonotonicClock>(), {}, c.quit},
                                 c.facilities.key_state,
                                 std::make_shared<SystemMonotonicClock>(),
                                 // The watcher's hook is installed on its own thread: a Voice tab
                                 // that showed it on reads again once it is known that none could be.
                                 [emit = app_event_emitter(c.app)](bool installed) {
                                     if (!installed) emit(voice::kVoiceNoteChangedEvent, nullptr);
                                 }};
        voice::VoiceInputSpawner spawner = [env, recorder = parts->recorder](const voice::VoiceInputSettings& settings) {
            return voice::spawn_voice_input(env, recorder, settings);
        };
        // Read at each status: a key source may fall back once the shortcut portal says no.
        auto note = [hook = c.facilities.keyboard_hook, typing = c.facilities.synthetic_input] {
            std::string text = voice::keys_note_for(hook->key_path(), hook->portal_refusal());
            const std::string windows = typing ? typing->windows_note() : std::string();
            if (!text.empty() && !windows.empty()) text += " ";
            return text + windows;
        };
        parts->runtime = voice::build_voice_runtime({parts->engine, parts->recorder, parts->events,
                                                     c.states.state<input::HookShortcuts>(), std::move(spawner), {}, {},
                                                     std::move(note),
                                                     [hook = c.facilities.keyboard_hook] {
                                                         return hook->key_path() != platform::KeyPath::x11_windows_only;
                                                     },
                                                     [speech = c.facilities.speech] {
                                                         return speech && speech->speech_installed();
                                                     }});
        c.carried.manage(parts->runtime);
        return {};
    });
    plan.step({21}, "the voice settings", [parts](SetupContext& c) -> Result<void, SetupFailure> {
        auto loaded = voice::load_voice_settings(*parts->runtime, *c.states.state<store::StoreHandle>());
        if (!loaded) return fail(setup_failure(store::database_error_to_string(std::move(loaded).error())));
        // The Voice tab reads its note again when the keys' source changes, or typing learns why it refuses.
        auto changed = [emit = app_event_emitter(c.app)] { emit(voice::kVoiceNoteChangedEvent, nullptr); };
        c.facilities.keyboard_hook->on_path_changed(changed);
        if (c.facilities.synthetic_input) c.facilities.synthetic_input->on_note_changed(changed);
        // A key source of whole shortcuts binds them from the loaded choice, and maps each to its keys.
        c.facilities.keyboard_hook->watch_shortcuts(
            [live = c.states.state<input::HookShortcuts>()] { return input::shortcut_keys_of(live->read()); });
        return {};
    });
    plan.step({29, 2}, "VoiceRuntime", [parts](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage(parts->runtime);
        return {};
    });

    // The runtime's stop ends the session, the watcher and the engine, joining them; the engine's own
    // step covers a set-up that failed before the runtime was built.
    plan.on_exit({21}, "stopping the voice-input watcher", [parts](ExitContext&) {
        if (parts->runtime) voice::stop_voice_runtime(*parts->runtime);
    });
    plan.on_exit({20, 3}, "stopping the audio engine", [parts](ExitContext&) {
        if (parts->engine) audio::stop_audio_engine(*parts->engine);
    });
}

}  // namespace brimvale::app
