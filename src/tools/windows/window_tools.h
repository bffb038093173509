#pragma once
// The two window tools over the window-control facility. Both block on the window system, so the
// tool host runs them as one blocking job each; the host wraps the payload in its ok answer and
// turns the failure text into its failure answer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/window_control.h"

namespace brimvale::tools::windows {

// The first window of the list that the words name: an exact id first, then every lower-cased
// word as a substring of "app title".
std::optional<platform::WindowInfo> match_window(const std::vector<platform::WindowInfo>& windows,
                                                 std::string_view words);

// {"windows": [...]} with each window's members sorted by name.
Result<Json, std::string> list_windows_tool(platform::WindowControl& control);

// {"window": "App - Title"}, or "no open window matches that" /
// "Windows did not allow that change to the window".
Result<Json, std::string> window_action_tool(platform::WindowControl& control, std::string_view words,
                                             platform::WindowActionKind action);

}  // namespace brimvale::tools::windows
