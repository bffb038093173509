#pragma once
// The assistant's tool host: the declarations it offers, the answer to one function call (its
// arguments read first, then the action run on the blocking pool under a 15-second limit) and the
// saved-memories block. Built once at start-up from shared handles; never changes afterwards.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "assistant/mcp_search.h"
#include "assistant/tool_host.h"
#include "assistant/web_search_switch.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/runtime.h"
#include "controls/controls.h"
#include "controls/media.h"
#include "launcher/catalogue.h"
#include "platform/shell_opener.h"
#include "platform/window_control.h"
#include "store/memories.h"
#include "store/store_handle.h"
#include "tasks/zone.h"
#include "tools/files/file_tool_state.h"
#include "tools/tool_action.h"

namespace brimvale::tools {

inline constexpr std::chrono::seconds kToolTimeLimit{15};
inline constexpr std::string_view kTookTooLong = "the action took too long";
inline constexpr std::string_view kDidNotFinish = "the action did not finish";

struct ToolHostParts {
    controls::Controls controls;
    std::shared_ptr<controls::MediaControl> media;
    std::shared_ptr<launcher::Launcher> launcher;
    std::shared_ptr<platform::ShellOpener> opener;
    store::StoreHandle store;
    std::shared_ptr<assistant::WebSearch> search;
    std::shared_ptr<assistant::WebSearchSwitch> search_switch;
    std::shared_ptr<files::FileToolState> file_tools;  // none: the file tools are not available
    std::shared_ptr<platform::WindowControl> windows;  // none: every window change is refused
    std::shared_ptr<store::MemoryStore> memories;

    // Where the actions run, and the clocks: the limit on the monotonic one, "now" on the wall one.
    std::shared_ptr<Runtime> runtime;
    Clocks clocks = Clocks::system();
    // The computer's time zone, asked at each call.
    std::function<tasks::Zone()> local_zone = [] { return tasks::local_time_zone(); };
    std::chrono::nanoseconds time_limit = kToolTimeLimit;
};

// {"error": text, "ok": false}
Json error_answer(std::string_view text);
// {"ok": true} with the members of `fields` (an object) copied over it.
Json ok_answer(Json fields);

// An answer to give as it is, or a failure text for the error answer.
struct ToolOutcome {
    Json answer;
    std::string failure;
    bool failed = false;

    static ToolOutcome ok(Json fields) { return {ok_answer(std::move(fields)), {}, false}; }
    static ToolOutcome given(Json answer) { return {std::move(answer), {}, false}; }
    static ToolOutcome failure_text(std::string_view text) { return {Json(), std::string(text), true}; }
};

// The execution step: runs on a blocking-pool thread and may block.
ToolOutcome run_tool_action(const ToolHostParts& host, ToolAction action);
// The get_status branch.
ToolOutcome run_status_tool(const ToolHostParts& host);

class AssistantToolHost final : public assistant::ToolHost {
public:
    explicit AssistantToolHost(ToolHostParts parts) : m_parts(std::make_shared<const ToolHostParts>(std::move(parts))) {}

    Json tool_declarations() const override;
    Json call_tool(assistant::FunctionCall call) const override;
    std::string saved_memories() const override;

private:
    std::shared_ptr<const ToolHostParts> m_parts;
};

}  // namespace brimvale::tools
