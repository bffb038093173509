#include "controls/outputs.h"

#include <algorithm>

#include "base/text.h"

namespace brimvale::controls {

void to_json(nlohmann::ordered_json& j, const AudioDevice& d) {
    j = nlohmann::ordered_json{{"id", d.id}, {"name", d.name}, {"default", d.is_default}};
}

std::string to_string(OutputDeviceError error) {
    return error == OutputDeviceError::not_available ? "that output device is not available"
                                                     : "could not switch the output device";
}

Result<std::vector<AudioDevice>, OutputDeviceError> AudioOutputs::list() const {
    auto listed = m_sound->outputs();
    if (!listed) return fail(OutputDeviceError::failed);
    std::vector<AudioDevice> out;
    for (auto& o : listed->outputs) {
        // An id that is not valid text could not be passed back by the page.
        if (o.id.empty() || !is_valid_utf8(o.id)) continue;
        const bool is_default = listed->default_id && *listed->default_id == o.id;
        out.push_back({o.id, o.description.empty() ? "Audio output" : to_valid_utf8(o.description), is_default});
    }
    std::stable_sort(out.begin(), out.end(), [](const AudioDevice& a, const AudioDevice& b) {
        if (a.is_default != b.is_default) return a.is_default;
        return a.name < b.name;
    });
    return out;
}

Result<void, OutputDeviceError> AudioOutputs::set_default(const std::string& id) const {
    // An id that no listing can hold: the listing's own failure still comes first.
    if (id.empty() || id.size() > 512 || !is_valid_utf8(id)) {
        BRIMVALE_TRY_VOID(list());
        return fail(OutputDeviceError::not_available);
    }
    // The backend lists, finds and switches in one operation under one limit.
    auto switched = m_sound->make_default_output(id);
    if (!switched)
        return fail(switched.error() == platform::SoundFault::no_device ? OutputDeviceError::not_available
                                                                        : OutputDeviceError::failed);
    return {};
}

}  // namespace brimvale::controls
