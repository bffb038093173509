#pragma once
// The display projection mode: PC screen only, duplicate, extend, second screen only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/display_config.h"

namespace brimvale::controls {

enum class ProjectMode { pc_only, duplicate, extend, second_only };
std::string_view project_mode_text(ProjectMode mode);

struct DisplayState {
    std::optional<ProjectMode> mode;
    std::uint32_t displays = 0;
};
void to_json(nlohmann::ordered_json& j, const DisplayState& s);

enum class DisplayModeError { needs_second_display, refused };
std::string to_string(DisplayModeError error);

class DisplayModeControl {
public:
    explicit DisplayModeControl(std::shared_ptr<platform::DisplayConfig> config) : m_config(std::move(config)) {}
    DisplayState state() const;
    Result<void, DisplayModeError> set_mode(ProjectMode mode) const;

private:
    // Distinct available targets among every possible path; 0 when the query fails.
    std::uint32_t count_displays() const;
    std::shared_ptr<platform::DisplayConfig> m_config;
};

}  // namespace brimvale::controls
