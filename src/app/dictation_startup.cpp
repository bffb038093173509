// Dictation's start-up steps: the dictation service (typer, speech recogniser, Gemini client and
// log) attached to the voice runtime, then the `dictation-shortcut` thread; at exit the thread
// cancels a dictation in progress and is joined before the voice runtime stops.
#include "app/event_sinks.h"
#include "app/startup.h"
#include "input/keyboard_hook.h"
#include "shell/quit_flag.h"
#include "store/secrets.h"
#include "voice/dictation_log.h"
#include "voice/dictation_service.h"
#include "voice/dictation_shortcut.h"
#include "voice/keyboard_typer.h"
#include "voice/voice_runtime.h"

namespace brimvale::app {

namespace {

class DictationPageEvents final : public voice::DictationEvents {
public:
    explicit DictationPageEvents(std::shared_ptr<AssistantEvents> sink) : m_sink(std::move(sink)) {}
    void emit_state_thinking() override { m_sink->emit_assistant_state(AssistantState::thinking); }
    void emit_state_idle() override { m_sink->emit_assistant_state(AssistantState::idle); }
    void emit_notice(std::string_view text) override { m_sink->emit_assistant_notice(text); }
    void emit_live(std::string_view text) override { m_sink->emit_dictation_live(text); }

private:
    std::shared_ptr<AssistantEvents> m_sink;
};

// The typing portal's restore token, sealed in the secrets table; a failure reads as none kept.
class SecretPermissionStore final : public platform::TypingPermissionStore {
public:
    explicit SecretPermissionStore(std::shared_ptr<store::SecretStore> secrets) : m_secrets(std::move(secrets)) {}
    std::optional<std::string> load() override {
        auto token = m_secrets->secrets_get_payload(store::SecretName::remote_desktop_token);
        return token ? std::move(*token) : std::nullopt;
    }
    void save(std::string_view token) override {
        (void)m_secrets->secrets_put(store::SecretName::remote_desktop_token, token, m_secrets->clock().now_utc());
    }

private:
    std::shared_ptr<store::SecretStore> m_secrets;
};

struct DictationParts {
    std::unique_ptr<voice::DictationShortcut> shortcut;
};

}  // namespace

void register_dictation_startup(StartupPlan& plan) {
    auto parts = std::make_shared<DictationParts>();

    plan.step({26}, "the dictation service", [](SetupContext& c) -> Result<void, SetupFailure> {
        auto runtime = c.carried.state<voice::VoiceRuntime>();
        const auto& f = c.facilities;
        voice::DictationServiceParts p;
        p.runtime = c.runtime;
        p.keys = c.states.state<store::SecretStore>();
        p.events = std::make_shared<DictationPageEvents>(
            new_assistant_events(app_event_emitter(c.app), c.states.state<AssistantStateCell>()));
        f.synthetic_input->keep_permission_in(std::make_shared<SecretPermissionStore>(c.states.state<store::SecretStore>()));
        p.typer = std::make_shared<voice::KeyboardTyper>(f.synthetic_input, f.key_state);
        p.speech = f.speech;
        p.tls = f.outside_services->tls;
        p.rest_base = f.outside_services->endpoints.gemini_rest;
        p.log = std::make_shared<voice::DictationLog>(c.carried.state<DataFolder>()->path / "logs", f.wall_clock);
        auto service = voice::DictationService::create(std::move(p));
        runtime->set_dictation_log([service](std::string_view line) { service->log(line); });
        runtime->dictation.set(std::move(service));
        return {};
    });
    plan.step({27}, "the dictation-shortcut thread", [parts](SetupContext& c) -> Result<void, SetupFailure> {
        auto quit = c.states.state<shell::QuitFlag>();
        voice::DictationShortcutEnv env{{c.facilities.keyboard_hook, std::make_shared<input::DroppedKeyEventCount>(),
                                         std::make_shared<SystemMonotonicClock>(), {}, c.quit},
                                        c.facilities.key_state,
                                        std::make_shared<SystemMonotonicClock>(),
                                        [quit] { return quit->is_set(); }};
        // Without the thread the program runs on, only without the chord.
        parts->shortcut = voice::spawn_dictation_shortcut(env, c.carried.state<voice::VoiceRuntime>());
        return {};
    });

    plan.on_exit({27}, "stopping the dictation-shortcut thread", [parts](ExitContext&) { parts->shortcut.reset(); });
}

}  // namespace brimvale::app
