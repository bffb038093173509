#include "tools/tool_host.h"

#include "base/handoff.h"
#include "tools/declarations.h"

namespace brimvale::tools {

Json error_answer(std::string_view text) { return Json{{"error", std::string(text)}, {"ok", false}}; }

Json ok_answer(Json fields) {
    Json out = Json{{"ok", true}};
    if (!fields.is_object()) return out;
    for (auto& [name, value] : fields.items()) out[name] = std::move(value);
    return out;
}

Json AssistantToolHost::tool_declarations() const {
    const bool search_on = !m_parts->search_switch || m_parts->search_switch->on.load();
    const bool memories_on = !m_parts->memories || m_parts->memories->enabled.load();
    return filter_tool_declarations(build_tool_declarations(), search_on, memories_on);
}

Json AssistantToolHost::call_tool(assistant::FunctionCall call) const {
    const auto& clocks = m_parts->clocks;
    const LocalNow now = local_now_of(clocks.wall->now_utc_ms(), m_parts->local_zone());
    auto action = read_tool_call(call.name, call.args, now);
    call = {};
    if (!action) return error_answer(action.error());

    // The limit counts from before the step starts, so a step that stalls at once is already timed.
    const MonoTime deadline = clocks.mono->now() + m_parts->time_limit;
    // The step owns its share of the host, so a step abandoned at the limit runs to its end on its
    // blocking thread and its outcome is dropped there.
    using StepResult = Result<ToolOutcome, RuntimeError>;
    auto handoff = Handoff<StepResult>::create();
    m_parts->runtime->submit_blocking_then(
        [parts = m_parts, action = std::move(*action)]() mutable { return run_tool_action(*parts, std::move(action)); },
        [handoff](StepResult outcome) { handoff->put(std::move(outcome)); });
    auto outcome = handoff->wait_until(*clocks.mono, deadline);
    if (!outcome) return error_answer(kTookTooLong);
    if (!*outcome) return error_answer(kDidNotFinish);
    if ((*outcome)->failed) return error_answer((*outcome)->failure);
    return std::move((*outcome)->answer);
}

std::string AssistantToolHost::saved_memories() const {
    return m_parts->memories ? m_parts->memories->memories_prompt_block() : std::string();
}

}  // namespace brimvale::tools
