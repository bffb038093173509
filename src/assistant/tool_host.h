#pragma once
// The seam the assistant tools plug into: what the session offers the model, how one call is
// answered, and the memories block of the system instruction.
#include <memory>
#include <string>

#include "assistant/protocol.h"
#include "base/json.h"

namespace brimvale::assistant {

class ToolHost {
public:
    virtual ~ToolHost() = default;
    // Built anew at every call: a JSON array of function declarations.
    virtual Json tool_declarations() const = 0;
    // Runs one call (its name and args; the id is not passed on) on the caller's thread and gives
    // its result. An unknown name and every failure of a tool are answered inside the result.
    virtual Json call_tool(FunctionCall call) const = 0;
    // The memories block for the system instruction; empty when there is none or on any failure.
    virtual std::string saved_memories() const = 0;
};

inline constexpr std::string_view kActionNotAvailableText = "that action is not available";

// The host while no tool is installed: declares nothing and answers every call with
// {"ok": false, "error": "that action is not available"}.
std::shared_ptr<ToolHost> new_empty_tool_host();

}  // namespace brimvale::assistant
