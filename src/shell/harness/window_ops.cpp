#include "shell/harness/window_ops.h"

#include <set>
#include <string>
#include <vector>

#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_windows.h"
#include "shell/harness/harness_host.h"

namespace brimvale::shell::harness {

namespace {

using nlohmann::json;
using platform::sim::SimWindow;
using platform::sim::SimWindows;
using Reply = Result<json, std::string>;

constexpr std::size_t kMaxWindows = 10000;

Reply set_windows(SimWindows& sim, const json& r) {
    auto list = r.find("windows");
    if (list == r.end() || !list->is_array()) return fail(std::string("windows must be a list of windows"));
    if (list->size() > kMaxWindows) return fail("windows may hold at most " + std::to_string(kMaxWindows) + " windows");
    std::vector<SimWindow> windows;
    for (const auto& v : *list) {
        auto w = platform::sim::sim_window_from_json(v);
        if (!w) return fail(w.error());
        windows.push_back(std::move(*w));
    }
    std::set<std::string> unreadable;
    if (auto names = r.find("unreadable_monitors"); names != r.end()) {
        if (!names->is_array()) return fail(std::string("unreadable_monitors must be a list of monitor names"));
        for (const auto& n : *names) {
            if (!n.is_string()) return fail(std::string("unreadable_monitors must be a list of monitor names"));
            unreadable.insert(n.get<std::string>());
        }
    }
    sim.set_windows(std::move(windows));
    sim.set_unreadable_monitors(std::move(unreadable));
    return json(nullptr);
}

json state(const SimWindows& sim) {
    json windows = json::array();
    for (const auto& w : sim.windows()) windows.push_back(platform::sim::sim_window_json(w, sim.current_frame(w.id)));
    const auto foreground = sim.foreground();
    return json{{"foreground", foreground ? json(std::to_string(foreground)) : json(nullptr)},
                {"windows", std::move(windows)}};
}

}  // namespace

void register_window_ops(HarnessHost& host) {
    auto windows = host.sim().windows;
    host.register_control_op("windows_set", [windows](AppHandle&, const json& r) { return set_windows(*windows, r); });
    host.register_control_op("windows_add", [windows](AppHandle&, const json& r) -> Reply {
        auto v = r.find("window");
        if (v == r.end()) return fail(std::string("window must be an object"));
        BRIMVALE_TRY(auto w, platform::sim::sim_window_from_json(*v));
        if (windows->windows().size() >= kMaxWindows)
            return fail("the desktop holds at most " + std::to_string(kMaxWindows) + " windows");
        return json(std::to_string(windows->add_window(std::move(w))));
    });
    host.register_control_op("windows_state", [windows](AppHandle&, const json&) -> Reply { return state(*windows); });
    host.register_control_op("windows_journal", [windows](AppHandle&, const json&) -> Reply { return windows->journal(); });
}

}  // namespace brimvale::shell::harness
