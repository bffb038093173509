#include "controls/mixer.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "base/text.h"
#include "controls/volume.h"

namespace brimvale::controls {

void to_json(nlohmann::ordered_json& j, const MixerSession& s) {
    j = nlohmann::ordered_json{
        {"id", s.id}, {"name", s.name}, {"volume", f32_json(s.volume)}, {"muted", s.muted}, {"system", s.system}};
}

std::string to_string(MixerError error) {
    switch (error) {
        case MixerError::session_gone: return "that app is no longer playing sound";
        case MixerError::out_of_range: return "volume must be between 0 and 1";
        case MixerError::unavailable: return "the volume mixer is unavailable";
    }
    return "the volume mixer is unavailable";
}

std::string app_name_from_path(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = file.rfind('.');
    // A name whose only dot is its first character is kept whole.
    if (dot != std::string_view::npos && dot != 0) file = file.substr(0, dot);
    const std::string stem = to_valid_utf8(file);
    if (stem.empty()) return "App";
    std::size_t i = 0;
    const char32_t first = next_scalar(stem, i);
    std::string head;
    append_utf8(head, first);
    return to_upper_full(head) + stem.substr(i);
}

Result<std::vector<MixerSession>, MixerError> AudioMixer::sessions() const {
    auto live = m_sound->sessions();
    if (!live) return fail(MixerError::unavailable);
    std::vector<MixerSession> out;
    for (auto& s : *live) {
        if (s.expired || s.id.empty() || !is_valid_utf8(s.id) || !s.level || !s.muted) continue;
        MixerSession row;
        row.id = s.id;
        row.system = s.system;
        if (s.system) row.name = "System sounds";
        else if (!s.display_name.empty() && s.display_name.front() != '@') row.name = to_valid_utf8(s.display_name);
        else row.name = s.process_path ? app_name_from_path(*s.process_path) : "App";
        row.volume = std::isnan(*s.level) ? 0.0f : std::clamp(*s.level, 0.0f, 1.0f);
        row.muted = *s.muted;
        out.push_back(std::move(row));
    }
    std::vector<std::string> keys;
    std::vector<std::size_t> order(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        order[i] = i;
        keys.push_back(to_lower_full(out[i].name));
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (out[a].system != out[b].system) return !out[a].system;
        return keys[a] < keys[b];
    });
    std::vector<MixerSession> sorted;
    for (auto i : order) sorted.push_back(std::move(out[i]));
    return sorted;
}

Result<void, MixerError> AudioMixer::find(const std::string& id) const {
    auto live = m_sound->sessions();
    if (!live) return fail(MixerError::unavailable);
    const bool found = std::any_of(live->begin(), live->end(),
                                   [&](const platform::SoundSession& s) { return !s.expired && s.id == id; });
    if (!found) return fail(MixerError::session_gone);
    return {};
}

Result<void, MixerError> AudioMixer::set_volume(const std::string& id, float level) const {
    if (!volume_in_range(level)) return fail(MixerError::out_of_range);
    BRIMVALE_TRY_VOID(find(id));
    auto done = m_sound->set_session_level(id, level);
    if (!done) return fail(done.error() == platform::SoundFault::no_session ? MixerError::session_gone : MixerError::unavailable);
    return {};
}

Result<void, MixerError> AudioMixer::set_muted(const std::string& id, bool muted) const {
    BRIMVALE_TRY_VOID(find(id));
    auto done = m_sound->set_session_muted(id, muted);
    if (!done) return fail(done.error() == platform::SoundFault::no_session ? MixerError::session_gone : MixerError::unavailable);
    return {};
}

}  // namespace brimvale::controls
