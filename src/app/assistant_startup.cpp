// The assistant's start-up steps: the web-search switch, the memory store, the web-search client
// (carried for the assistant's tools) and the key check's target; the service over the saved key,
// the tool host, the assistant's own event sink and the audio engine's playback; its attachment to
// the voice runtime; the saved voice; its registration, with the commands' view of it. At exit its
// sessions are closed and waited for.
#include "app/event_sinks.h"
#include "app/startup.h"
#include "assistant/api_key_check.h"
#include "assistant/assistant_control.h"
#include "assistant/mcp_search.h"
#include "assistant/protocol.h"
#include "assistant/service.h"
#include "assistant/voice_link.h"
#include "assistant/web_search_switch.h"
#include "store/memories.h"
#include "store/protector.h"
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
    plan.step({22, 1}, "WebSearchSwitch", [](SetupContext& c) -> Result<void, SetupFailure> {
        const auto& pool = *c.states.state<store::StoreHandle>();
        c.states.manage(std::make_shared<assistant::WebSearchSwitch>(assistant::web_search_enabled_at_startup(pool)));
        return {};
    });
    plan.step({22, 2}, "MemoryStore", [](SetupContext& c) -> Result<void, SetupFailure> {
        const auto& pool = *c.states.state<store::StoreHandle>();
        c.states.manage(std::make_shared<store::MemoryStore>(pool, store::make_user_protector(), c.facilities.wall_clock,
                                                             store::memory_enabled_at_startup(pool)));
        return {};
    });
    plan.step({22, 3}, "the web-search client", [](SetupContext& c) -> Result<void, SetupFailure> {
        const auto& services = *c.facilities.outside_services;
        c.carried.manage<assistant::WebSearch>(
            assistant::new_web_search_client(services.endpoints.web_search, {services.tls, services.clock}));
        return {};
    });
    plan.step({22, 4}, "the key check", [](SetupContext& c) -> Result<void, SetupFailure> {
        const auto& services = *c.facilities.outside_services;
        c.states.manage(std::make_shared<assistant::KeyCheckTarget>(
            assistant::KeyCheckTarget{services.endpoints.gemini_rest, services.tls, services.clock}));
        return {};
    });
    plan.step({24}, "the assistant service", [parts](SetupContext& c) -> Result<void, SetupFailure> {
        const auto& services = c.facilities.outside_services;
        auto runtime = c.carried.state<voice::VoiceRuntime>();
        // The tool host built at the step before; a plan without it declares no tool.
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
        if (!voice || voice->empty()) return {};
        // Stored in the table's spelling, as the settings would store it.
        if (auto row = assistant::find_prebuilt_voice(*voice)) parts->service->apply_assistant_voice(std::string(row->name));
        return {};
    });
    plan.step({29, 1}, "AssistantService", [parts](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage(parts->service);
        c.states.manage(assistant::make_assistant_control(parts->service));
        return {};
    });
    plan.on_exit({24}, "closing the assistant's sessions", [parts](ExitContext&) {
        if (parts->service) parts->service->shut_down(std::chrono::seconds(30));
    });
}

}  // namespace brimvale::app
