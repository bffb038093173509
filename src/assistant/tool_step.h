#pragma once
// Answering the model's function calls: which calls of a batch are run, the limit per turn, and
// the step that runs a batch through the tool host and posts one tool response for the session.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "assistant/protocol.h"
#include "assistant/tool_host.h"
#include "base/channel.h"

namespace brimvale::assistant {

inline constexpr std::uint64_t kToolCallLimit = 12;
inline constexpr std::size_t kToolResponseSlots = 8;

// A finished batch's message, and a way to wake the session that reads the channel.
struct ToolResponseLink {
    Sender<Json> sender;
    std::function<void()> wake;
};

// One spawned step: its calls' ids, and the flag that aborts it at its next waiting point.
struct RunningToolStep {
    std::vector<std::string> ids;
    std::shared_ptr<std::atomic<bool>> aborted = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

// Runs the calls one after another (each refused with "too many actions in one request" when
// `over_limit`), then posts the tool response, waiting while the channel is full. Once aborted it
// asks the host nothing more and posts nothing; a closed channel drops the message.
void run_tool_step(std::vector<FunctionCall> calls, std::shared_ptr<const ToolHost> tools, ToolResponseLink link,
                   bool over_limit, const RunningToolStep& step);

// What the session keeps for the calls it accepts: ids for the whole session, counts per turn.
struct ToolCallBook {
    std::vector<std::string> handled_call_ids;
    std::uint64_t tool_calls = 0;         // this turn
    std::vector<std::string> tool_names;  // this turn

    struct Accepted {
        std::vector<FunctionCall> calls;
        bool over_limit = false;
    };
    // Drops calls whose non-empty id was handled before; counts the rest.
    Accepted accept(std::vector<FunctionCall> calls);
    void new_turn() {
        tool_calls = 0;
        tool_names.clear();
    }
};

// One element of a tool's `paths` argument: a string, trimmed, 1 to 400 characters, no control
// characters; else "one of the paths is missing or too long".
Result<std::string, std::string> read_path_list_entry(const Json& value);

}  // namespace brimvale::assistant
