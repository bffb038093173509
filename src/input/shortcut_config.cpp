#include "input/shortcut_config.h"

#include <nlohmann/json.hpp>

namespace brimvale::input {

ShortcutConfig build_shortcut_config(const ShortcutSelection& selection) {
    std::vector<std::uint8_t> all_keys;
    for (std::size_t i = 0; i < talk_keys.size(); ++i) all_keys.push_back(static_cast<std::uint8_t>(i));
    std::vector<ShortcutChord> all_chords(shortcut_chords.begin(), shortcut_chords.end());

    ShortcutConfig config;
    config.talk = collect_key_choices({selection.talk}).front();
    config.dictation = collect_chord_choices({selection.dictation}).front();
    config.region = collect_chord_choices({selection.region}).front();
    config.talk_options = collect_key_choices(all_keys);
    config.chord_options = collect_chord_choices(all_chords);
    return config;
}

void to_json(nlohmann::ordered_json& out, const ShortcutChoice& choice) {
    out = nlohmann::ordered_json::object();
    out["id"] = choice.id;
    out["label"] = choice.label;
}

void to_json(nlohmann::ordered_json& out, const ShortcutConfig& config) {
    out = nlohmann::ordered_json::object();
    out["talk"] = config.talk;
    out["dictation"] = config.dictation;
    out["region"] = config.region;
    out["talk_options"] = config.talk_options;
    out["chord_options"] = config.chord_options;
}

}  // namespace brimvale::input
