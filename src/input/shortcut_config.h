#pragma once
// What the page is shown of the shortcuts: the three current choices and every option.
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "input/hook_shortcuts.h"
#include "input/shortcut_keys.h"

namespace brimvale::input {

struct ShortcutConfig {
    ShortcutChoice talk;
    ShortcutChoice dictation;
    ShortcutChoice region;
    std::vector<ShortcutChoice> talk_options;
    std::vector<ShortcutChoice> chord_options;
    bool operator==(const ShortcutConfig&) const = default;
};

ShortcutConfig build_shortcut_config(const ShortcutSelection& selection);

// Members in the order above ({"id", "label"} for a choice).
void to_json(nlohmann::ordered_json& out, const ShortcutChoice& choice);
void to_json(nlohmann::ordered_json& out, const ShortcutConfig& config);

}  // namespace brimvale::input
