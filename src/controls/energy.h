#pragma once
// Energy saver and the power plans.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/power_schemes.h"

namespace brimvale::controls {

struct PowerPlan {
    std::string id;
    std::string name;
    bool active = false;
};
void to_json(nlohmann::ordered_json& j, const PowerPlan& p);

// Null in JSON where the battery or energy saver could not be read in time: unknown, not "no" or
// "off".
struct EnergyState {
    std::optional<bool> has_battery = false;
    std::optional<bool> energy_saver_on = false;
    bool can_toggle_energy_saver = false;
    std::vector<PowerPlan> plans;
};
void to_json(nlohmann::ordered_json& j, const EnergyState& s);

enum class EnergyError { no_such_plan, needs_battery, refused };
std::string to_string(EnergyError error);

// Lower-case 8-4-4-4-12 text of a scheme, and back: 32 hex digits of either case with exactly
// four dashes anywhere in 36 characters.
std::string scheme_id_text(const platform::SchemeGuid& guid);
std::optional<platform::SchemeGuid> parse_scheme_id(std::string_view id);

class EnergyControl {
public:
    explicit EnergyControl(std::shared_ptr<platform::PowerSchemes> power) : m_power(std::move(power)) {}
    // One reading of the system: the status, the active plan and the plans with their names.
    EnergyState state() const;
    Result<void, EnergyError> set_plan(const std::string& id) const;
    Result<void, EnergyError> set_energy_saver(bool on) const;

private:
    std::shared_ptr<platform::PowerSchemes> m_power;
};

}  // namespace brimvale::controls
