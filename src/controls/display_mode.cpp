#include "controls/display_mode.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace brimvale::controls {

std::string_view project_mode_text(ProjectMode mode) {
    switch (mode) {
        case ProjectMode::pc_only: return "pc_only";
        case ProjectMode::duplicate: return "duplicate";
        case ProjectMode::extend: return "extend";
        case ProjectMode::second_only: return "second_only";
    }
    return "pc_only";
}

void to_json(nlohmann::ordered_json& j, const DisplayState& s) {
    j = nlohmann::ordered_json::object();
    j["mode"] = s.mode ? nlohmann::ordered_json(project_mode_text(*s.mode)) : nlohmann::ordered_json(nullptr);
    j["displays"] = s.displays;
}

std::string to_string(DisplayModeError error) {
    return error == DisplayModeError::needs_second_display ? "connect a second display to use this mode"
                                                           : "Windows did not accept the display mode";
}

std::uint32_t DisplayModeControl::count_displays() const {
    auto paths = m_config->all_paths();
    if (!paths) return 0;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> seen;
    for (const auto& p : *paths) {
        if (!p.available) continue;
        const std::pair key{p.adapter, p.target};
        if (std::find(seen.begin(), seen.end(), key) == seen.end()) seen.push_back(key);
    }
    return static_cast<std::uint32_t>(seen.size());
}

DisplayState DisplayModeControl::state() const {
    DisplayState s;
    switch (m_config->current_topology().value_or(0)) {
        case 1: s.mode = ProjectMode::pc_only; break;
        case 2: s.mode = ProjectMode::duplicate; break;
        case 4: s.mode = ProjectMode::extend; break;
        case 8: s.mode = ProjectMode::second_only; break;
        default: break;
    }
    s.displays = count_displays();
    return s;
}

Result<void, DisplayModeError> DisplayModeControl::set_mode(ProjectMode mode) const {
    static constexpr std::uint32_t kTopologies[] = {2, 4, 8};
    std::uint32_t topology = 1;
    if (mode != ProjectMode::pc_only) {
        if (count_displays() < 2) return fail(DisplayModeError::needs_second_display);
        topology = kTopologies[static_cast<int>(mode) - 1];
    }
    if (!m_config->apply_topology(topology)) return fail(DisplayModeError::refused);
    return {};
}

}  // namespace brimvale::controls
