// The assistant tools' start-up step: one tool host over the shared controls, media, launcher,
// opener, store, web search and its switch, the file tools' main folders, the window control and
// the memories, carried to the assistant service's step.
#include "app/startup.h"
#include "assistant/mcp_search.h"
#include "assistant/web_search_switch.h"
#include "controls/controls.h"
#include "controls/media.h"
#include "launcher/catalogue.h"
#include "store/memories.h"
#include "store/store_handle.h"
#include "tools/tool_host.h"

namespace brimvale::app {

void register_tools_startup(StartupPlan& plan) {
    plan.step({23}, "the tool host", [](SetupContext& c) -> Result<void, SetupFailure> {
        tools::ToolHostParts parts;
        parts.controls = *c.states.state<controls::Controls>();
        parts.media = c.states.state<controls::MediaControl>();
        parts.launcher = c.states.state<launcher::Launcher>();
        parts.opener = c.states.state<platform::ShellOpener>();
        parts.store = *c.states.state<store::StoreHandle>();
        parts.search = c.carried.state<assistant::WebSearch>();
        parts.search_switch = c.states.state<assistant::WebSearchSwitch>();
        parts.file_tools = std::make_shared<tools::files::FileToolState>(
            tools::files::build_file_tool_roots(c.facilities.user_folders()), c.facilities.file_ops);
        parts.windows = c.facilities.window_control;
        parts.memories = c.states.state<store::MemoryStore>();
        parts.runtime = c.runtime;
        // The limit runs on the outside services' clock, which the harness's test clock moves.
        parts.clocks = {c.facilities.outside_services->clock.clock, c.facilities.wall_clock};
        c.carried.manage<assistant::ToolHost>(std::make_shared<tools::AssistantToolHost>(std::move(parts)));
        return {};
    });
}

}  // namespace brimvale::app
