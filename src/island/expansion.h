#pragma once
// Opening the panel gives the island window the keyboard; closing it leaves the focus alone.
#include <string>

#include "base/result.h"
#include "platform/island_host.h"

namespace brimvale::island {

inline constexpr const char* k_island_window_missing = "island window missing";

// `island` is the window found by its label, null when there is none. Errors: "island window
// missing", or the shell's error text when the focus request could not be delivered.
Result<void, std::string> set_island_expanded(platform::IslandHost* island, bool expanded);

}  // namespace brimvale::island
