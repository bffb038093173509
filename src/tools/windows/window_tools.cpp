#include "tools/windows/window_tools.h"

namespace brimvale::tools::windows {

namespace {
constexpr std::string_view kRefused = "Windows did not allow that change to the window";
}

// Placeholder bodies until the window matching lands: nothing is listed and nothing is acted on.
std::optional<platform::WindowInfo> match_window(const std::vector<platform::WindowInfo>&, std::string_view) {
    return std::nullopt;
}

Result<Json, std::string> list_windows_tool(platform::WindowControl&) {
    return Json{{"windows", Json::array()}};
}

Result<Json, std::string> window_action_tool(platform::WindowControl&, std::string_view,
                                             platform::WindowActionKind) {
    return std::unexpected(std::string(kRefused));
}

}  // namespace brimvale::tools::windows
