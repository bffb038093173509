#include "controls/radios.h"

#include <optional>

namespace brimvale::controls {

namespace {

constexpr int kAllowed = 1;

std::optional<RadioName> name_of_kind(int kind) {
    if (kind == 1) return RadioName::wifi;
    if (kind == 3) return RadioName::bluetooth;
    return std::nullopt;
}

RadioPower power_of_state(int state) {
    switch (state) {
        case 1: return RadioPower::on;
        case 2: return RadioPower::off;
        case 3: return RadioPower::disabled;
        default: return RadioPower::unknown;
    }
}

}  // namespace

std::string_view radio_name_text(RadioName name) { return name == RadioName::wifi ? "wifi" : "bluetooth"; }

std::string_view radio_power_text(RadioPower power) {
    switch (power) {
        case RadioPower::on: return "on";
        case RadioPower::off: return "off";
        case RadioPower::disabled: return "disabled";
        case RadioPower::unknown: return "unknown";
    }
    return "unknown";
}

void to_json(nlohmann::ordered_json& j, const RadioState& s) {
    j = nlohmann::ordered_json{{"kind", radio_name_text(s.kind)}, {"power", radio_power_text(s.power)}};
}

std::string to_string(RadioError error) {
    switch (error) {
        case RadioError::access_denied: return "Windows denied radio access";
        case RadioError::no_such_radio: return "no such radio on this device";
        case RadioError::failed: return "radio control failed";
    }
    return "radio control failed";
}

std::string to_string(AirplaneError error) {
    return error == AirplaneError::not_available ? "airplane mode is not available on this PC"
                                                 : "could not change airplane mode";
}

Result<void, RadioError> RadioControl::access() const {
    auto status = m_radios->request_access();
    if (!status) return fail(RadioError::failed);
    if (*status != kAllowed) return fail(RadioError::access_denied);
    return {};
}

Result<std::vector<RadioState>, RadioError> RadioControl::states() const {
    const Deadline deadline(m_limit);
    BRIMVALE_TRY_VOID(access());
    auto radios = m_radios->radios(deadline);
    if (!radios) return fail(RadioError::failed);
    std::vector<RadioState> out;
    for (const auto& r : *radios) {
        if (!r.kind || !r.state) continue;
        if (auto name = name_of_kind(*r.kind)) out.push_back({*name, power_of_state(*r.state)});
    }
    return out;
}

Result<void, RadioError> RadioControl::set(RadioName name, bool on) const {
    const Deadline deadline(m_limit);
    BRIMVALE_TRY_VOID(access());
    auto radios = m_radios->radios(deadline);
    if (!radios) return fail(RadioError::failed);
    for (const auto& radio : *radios) {
        if (!radio.kind || name_of_kind(*radio.kind) != name) continue;
        auto status = m_radios->set_radio(radio.key, on, deadline);
        if (!status) return fail(RadioError::failed);
        if (*status != kAllowed) return fail(RadioError::access_denied);
        return {};
    }
    return fail(RadioError::no_such_radio);
}

Result<bool, AirplaneError> AirplaneMode::is_on() const {
    auto enabled = m_switch->radios_enabled(Deadline(m_limit));
    if (!enabled) return fail(AirplaneError::failed);
    if (!*enabled) return fail(AirplaneError::not_available);
    return !**enabled;
}

Result<void, AirplaneError> AirplaneMode::set(bool on) const {
    auto enabled = m_switch->set_radios_enabled(!on, Deadline(m_limit));
    if (!enabled) return fail(AirplaneError::failed);
    if (!*enabled) return fail(AirplaneError::not_available);
    if (!**enabled != on) return fail(AirplaneError::failed);
    return {};
}

}  // namespace brimvale::controls
