#pragma once
// The help button next to the API-key field: the page names a target, the program holds its address.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/runtime.h"
#include "platform/shell_opener.h"

namespace brimvale::store {

enum class HelpLink { gemini_key };

std::optional<HelpLink> parse_help_link(std::string_view text);
// The fixed HTTPS address of each target.
std::string_view help_link_address(HelpLink target);

// Opens the address on the blocking pool; "could not open the target" when the desktop refuses.
Result<std::nullptr_t, std::string> open_help_link(Runtime& runtime, platform::ShellOpener& opener, HelpLink target);

}  // namespace brimvale::store
