#include "controls/energy.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"

namespace brimvale::controls {

namespace {

std::string plan_name(const std::optional<std::u16string>& name) {
    // Longer than the 1024 bytes the system would hand over: treated as unreadable.
    if (!name || name->size() > 512) return "Power plan";
    const auto end = name->find(u'\0');
    return utf16_to_utf8(std::u16string_view(*name).substr(0, end));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const PowerPlan& p) {
    j = nlohmann::ordered_json{{"id", p.id}, {"name", p.name}, {"active", p.active}};
}

void to_json(nlohmann::ordered_json& j, const EnergyState& s) {
    using J = nlohmann::ordered_json;
    j = J{{"has_battery", s.has_battery ? J(*s.has_battery) : J(nullptr)},
          {"energy_saver_on", s.energy_saver_on ? J(*s.energy_saver_on) : J(nullptr)},
          {"can_toggle_energy_saver", s.can_toggle_energy_saver},
          {"plans", s.plans}};
}

std::string to_string(EnergyError error) {
    switch (error) {
        case EnergyError::no_such_plan: return "that power plan does not exist";
        case EnergyError::needs_battery: return "energy saver can only be switched from here on a PC with a battery";
        case EnergyError::refused: return "Windows did not accept the power change";
    }
    return "Windows did not accept the power change";
}

std::string scheme_id_text(const platform::SchemeGuid& g) {
    char buf[37];
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return buf;
}

std::optional<platform::SchemeGuid> parse_scheme_id(std::string_view id) {
    if (id.size() != 36) return std::nullopt;
    std::string digits;
    for (char c : id)
        if (c != '-') digits.push_back(c);
    if (digits.size() != 32) return std::nullopt;
    std::uint8_t bytes[16];
    for (std::size_t i = 0; i < 16; ++i) {
        const int hi = hex_value(digits[2 * i]), lo = hex_value(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    platform::SchemeGuid g;
    g.data1 = std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
    g.data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    g.data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    std::copy(bytes + 8, bytes + 16, g.data4.begin());
    return g;
}

EnergyState EnergyControl::state() const {
    const auto reading = m_power->read();
    EnergyState s;
    s.has_battery = reading.has_battery;
    s.energy_saver_on = reading.energy_saver;
    s.can_toggle_energy_saver = reading.has_battery.value_or(false);
    for (const auto& scheme : reading.schemes)
        s.plans.push_back({scheme_id_text(scheme.id), plan_name(scheme.name), reading.active && *reading.active == scheme.id});
    return s;
}

// Each change reads what it rests on and acts as one operation: a service that stalls costs it
// one limit, and what was not read in time refuses the change rather than calling the plan
// missing or the battery absent.
Result<void, EnergyError> EnergyControl::set_plan(const std::string& id) const {
    const auto guid = parse_scheme_id(id);
    if (!guid) return fail(EnergyError::no_such_plan);
    const auto change = m_power->begin_change();
    const auto known = change->schemes();
    if (!known) return fail(EnergyError::refused);
    if (std::find(known->begin(), known->end(), *guid) == known->end()) return fail(EnergyError::no_such_plan);
    if (!change->set_active(*guid)) return fail(EnergyError::refused);
    return {};
}

Result<void, EnergyError> EnergyControl::set_energy_saver(bool on) const {
    const auto change = m_power->begin_change();
    const auto battery = change->has_battery();
    if (!battery) return fail(EnergyError::refused);
    if (!*battery) return fail(EnergyError::needs_battery);
    const auto active = change->active_scheme();
    if (!active) return fail(EnergyError::refused);
    if (!change->switch_energy_saver(*active, on)) return fail(EnergyError::refused);
    return {};
}

}  // namespace brimvale::controls
