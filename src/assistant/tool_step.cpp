#include "assistant/tool_step.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "assistant/failures.h"
#include "base/text.h"

namespace brimvale::assistant {

namespace {

class EmptyToolHost final : public ToolHost {
public:
    Json tool_declarations() const override { return Json::array(); }
    Json call_tool(FunctionCall) const override { return {{"ok", false}, {"error", kActionNotAvailableText}}; }
    std::string saved_memories() const override { return {}; }
};

}  // namespace

std::shared_ptr<ToolHost> new_empty_tool_host() { return std::make_shared<EmptyToolHost>(); }

void run_tool_step(std::vector<FunctionCall> calls, std::shared_ptr<const ToolHost> tools, ToolResponseLink link,
                   bool over_limit, const RunningToolStep& step) {
    struct MarkFinished {
        const RunningToolStep& step;
        ~MarkFinished() { step.finished->store(true); }
    } mark{step};
    std::vector<FunctionResponse> responses;
    for (auto& call : calls) {
        if (step.aborted->load()) return;
        Json result = over_limit ? Json{{"ok", false}, {"error", kTooManyActionsText}} : tools->call_tool(call);
        responses.push_back({std::move(call.id), std::move(call.name), std::move(result)});
    }
    Json message = build_tool_response(responses);
    // Waits while the channel is full; the session drains it on every pass.
    while (!step.aborted->load()) {
        switch (link.sender.try_send(message)) {
            case SendStatus::sent:
                if (link.wake) link.wake();
                return;
            case SendStatus::closed: return;
            case SendStatus::full: std::this_thread::sleep_for(std::chrono::milliseconds(5)); break;
        }
    }
}

ToolCallBook::Accepted ToolCallBook::accept(std::vector<FunctionCall> calls) {
    Accepted out;
    for (auto& call : calls) {
        if (!call.id.empty() &&
            std::find(handled_call_ids.begin(), handled_call_ids.end(), call.id) != handled_call_ids.end())
            continue;
        out.calls.push_back(std::move(call));
    }
    for (const auto& call : out.calls) {
        handled_call_ids.push_back(call.id);
        tool_names.push_back(call.name);
    }
    tool_calls += out.calls.size();
    out.over_limit = tool_calls > kToolCallLimit;
    return out;
}

Result<std::string, std::string> read_path_list_entry(const Json& value) {
    static const std::string refusal = "one of the paths is missing or too long";
    if (!value.is_string()) return fail(refusal);
    std::string path = trim_white_space(value.get_ref<const std::string&>());
    if (path.empty() || scalar_count(path) > 400) return fail(refusal);
    bool control = false;
    for_each_scalar(path, [&](char32_t c, std::size_t, std::size_t) {
        control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
        return !control;
    });
    if (control) return fail(refusal);
    return path;
}

}  // namespace brimvale::assistant
