#include "island/expansion.h"

#include "base/runtime.h"

namespace brimvale::island {

Result<void, std::string> set_island_expanded(platform::IslandHost* island, bool expanded) {
    if (!island) return fail(std::string(k_island_window_missing));
    (void)island->set_expanded(expanded);
    if (!expanded) return {};
    if (auto focused = island->request_focus(); !focused)
        return fail(runtime_error_to_string(shell_runtime_error(focused.error())));
    return {};
}

}  // namespace brimvale::island
