#pragma once
// Power on the system bus: the power plans are power-profiles-daemon's profiles and energy saver
// its "power-saver" profile, the battery is UPower's display device, and lock, sleep, restart and
// shut down are logind's. Every operation opens its own connection; where a service is missing
// the answer is the same as on a machine without that feature.
#include <chrono>
#include <memory>
#include <string>

#include "platform/power_actions.h"
#include "platform/power_schemes.h"

namespace brimvale::platform {

// `limit` bounds each call to UPower and the profiles daemon, their start on demand included.
std::shared_ptr<PowerSchemes> make_power_profiles_schemes(std::chrono::milliseconds limit = std::chrono::seconds(5));
std::shared_ptr<PowerActions> make_logind_power_actions();

// The stable scheme id of a profile name: a name-based (version 5) UUID, so that the same profile
// has the same id on every call and every machine.
SchemeGuid profile_scheme_id(const std::string& profile);

}  // namespace brimvale::platform
