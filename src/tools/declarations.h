#pragma once
// The functions offered to the live model, in the Gemini function-declaration form.
#include "base/json.h"

namespace brimvale::tools {

// All thirty, in their fixed order; the same on every call.
Json build_tool_declarations();

// Without web_search while web search is off, and without remember, forget and list_memories
// while memories are off.
Json filter_tool_declarations(Json declarations, bool web_search_on, bool memories_on);

}  // namespace brimvale::tools
