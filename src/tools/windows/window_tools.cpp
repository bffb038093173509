#include "tools/windows/window_tools.h"

#include <algorithm>

#include "base/text.h"

namespace brimvale::tools::windows {

namespace {

constexpr std::string_view kNoMatch = "no open window matches that";
constexpr std::string_view kRefused = "Windows did not allow that change to the window";

Json window_json(const platform::WindowInfo& w) {
    return Json{{"app", w.app},           {"display", w.display},     {"id", w.id},
                {"maximized", w.maximized}, {"minimized", w.minimized}, {"title", w.title}};
}

}  // namespace

std::optional<platform::WindowInfo> match_window(const std::vector<platform::WindowInfo>& windows,
                                                 std::string_view words) {
    const std::string trimmed = trim_white_space(words);
    // An id from an earlier listing names its window exactly.
    for (const auto& w : windows)
        if (w.id == trimmed) return w;
    const auto search = split_white_space(to_lower_full(trimmed));
    if (search.empty()) return std::nullopt;
    for (const auto& w : windows) {
        const std::string haystack = to_lower_full(w.app + " " + w.title);
        const bool all = std::ranges::all_of(
            search, [&](const std::string& word) { return haystack.find(word) != std::string::npos; });
        if (all) return w;
    }
    return std::nullopt;
}

Result<Json, std::string> list_windows_tool(platform::WindowControl& control) {
    Json windows = Json::array();
    for (const auto& w : control.list_windows()) windows.push_back(window_json(w));
    return Json{{"windows", std::move(windows)}};
}

Result<Json, std::string> window_action_tool(platform::WindowControl& control, std::string_view words,
                                             platform::WindowActionKind action) {
    // Listed afresh right before acting, so the words meet the windows as they are now.
    const auto match = match_window(control.list_windows(), words);
    if (!match) return fail(std::string(kNoMatch));
    if (control.window_action(match->id, action) != platform::WindowOutcome::done) return fail(std::string(kRefused));
    return Json{{"window", match->app + " - " + match->title}};
}

}  // namespace brimvale::tools::windows
