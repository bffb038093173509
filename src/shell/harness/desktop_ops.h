#pragma once
// Control operations that drive the simulated displays, cursor and mouse buttons.
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/island_host.h"

namespace brimvale::shell::harness {

class HarnessHost;

struct DisplayLayout {
    std::vector<platform::DisplayInfo> displays;
    std::optional<std::size_t> primary;
};

// {"monitors":[{"name","bounds":{x,y,width,height},"work_area":{…},"scale"}], "primary": N}; a monitor
// without a work area has its whole bounds free, and without "primary" the first one is primary.
Result<DisplayLayout, std::string> display_layout_from_json(const nlohmann::json& value);

// Adds `set_monitors`, `set_cursor`, `set_buttons`, `mouse_state` and `clock_advance`.
void register_desktop_ops(HarnessHost& host);

}  // namespace brimvale::shell::harness
