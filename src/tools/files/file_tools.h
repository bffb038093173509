#pragma once
// The entry point of the eleven file tools: a tool name and its JSON arguments in, the tool's
// JSON answer text out ({"ok":true,...} or {"error":"...","ok":false}). It blocks on the file
// system and the opener, so the caller runs it off the async workers.
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/shell_opener.h"
#include "tools/files/file_tool_state.h"

namespace brimvale::tools::files {

bool is_file_tool(std::string_view name);

std::string call_file_tool(FileToolState& state, platform::ShellOpener& opener, std::string_view name,
                           const Json& args);

}  // namespace brimvale::tools::files
