// The assistant's start-up steps: the service over the saved key, the tool host, the assistant's
// own event sink and the audio engine's playback; its attachment to the voice runtime; the saved
// voice; its registration. At exit its sessions are closed and waited for.
#include "app/event_sinks.h"
#include "app/startup.h"
#include "assistant/protocol.h"
#include "assistant/service.h"
#include "assistant/voice_link.h"
#include "store/settings.h"
#include "store/store_handle.h"
#include "voice/voice_runtime.h"

namespace brimvale::app {

namespace {

struct AssistantParts {
    std::shared_ptr<assistant::AssistantService> service;
};

}  // namespace

void register_assistant_startup(StartupPlan& plan) {
    auto parts = std::make_shared<AssistantParts>();
    plan.step({24}, "the assistant service", [parts](SetupContext& c) -> Result<void, SetupFailure> {
        const auto& services = c.facilities.outside_services;
        auto runtime = c.carried.state<voice::VoiceRuntime>();
        // The assistant tools install their host here once they exist; until then none is declared.
        std::shared_ptr<const assistant::ToolHost> tools = c.carried.try_state<assistant::ToolHost>();
        if (!tools) tools = assistant::new_empty_tool_host();
        assistant::AssistantServiceParts service_parts;
        service_parts.runtime = c.runtime;
        service_parts.endpoint = assistant::build_live_endpoint(services->endpoints.gemini_live);
        service_parts.key_source = c.states.state<store::SecretStore>();
        service_parts.tools = std::move(tools);
        service_parts.events = new_assistant_events(app_event_emitter(c.app), c.states.state<AssistantStateCell>());
        service_parts.playback = runtime->engine;
        service_parts.link = {services->tls, services->clock};
        service_parts.wall_clock = c.facilities.wall_clock;
        parts->service = std::make_shared<assistant::AssistantService>(std::move(service_parts));
        return {};
    });
    plan.step({25, 1}, "attaching the assistant to the voice runtime", [parts](SetupContext& c) -> Result<void, SetupFailure> {
        c.carried.state<voice::VoiceRuntime>()->assistant.set(assistant::voice_assistant_over(parts->service));
        return {};
    });
    // A voice that cannot be read or is not offered leaves the service's default voice.
    plan.step({28}, "the saved assistant voice", [parts](SetupContext& c) -> Result<void, SetupFailure> {
        auto voice = store::settings_get_at_startup(*c.states.state<store::StoreHandle>(), "assistant_voice", "");
        if (voice && !voice->empty() && assistant::find_prebuilt_voice(*voice)) parts->service->apply_assistant_voice(*voice);
        return {};
    });
    plan.step({29, 1}, "AssistantService", [parts](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage(parts->service);
        return {};
    });
    plan.on_exit({24}, "closing the assistant's sessions", [parts](ExitContext&) {
        if (parts->service) parts->service->shut_down(std::chrono::seconds(30));
    });
}

}  // namespace brimvale::app
