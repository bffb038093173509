#pragma once
// The Wi-Fi and Bluetooth radios and airplane mode.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/radio_system.h"

namespace brimvale::controls {

enum class RadioName { wifi, bluetooth };
enum class RadioPower { on, off, disabled, unknown };
std::string_view radio_name_text(RadioName name);
std::string_view radio_power_text(RadioPower power);

struct RadioState {
    RadioName kind;
    RadioPower power;
};
void to_json(nlohmann::ordered_json& j, const RadioState& s);

enum class RadioError { access_denied, no_such_radio, failed };
std::string to_string(RadioError error);

enum class AirplaneError { not_available, failed };
std::string to_string(AirplaneError error);

class RadioControl {
public:
    // `limit` bounds each operation's waits on the system, all its calls together.
    explicit RadioControl(std::shared_ptr<platform::RadioSystem> radios,
                          std::chrono::milliseconds limit = platform::kRadioServiceLimit)
        : m_radios(std::move(radios)), m_limit(limit) {}
    // The Wi-Fi and Bluetooth radios in the system's order; other kinds are left out.
    Result<std::vector<RadioState>, RadioError> states() const;
    // Switches the first radio of that kind only, named by its key from the one list read.
    Result<void, RadioError> set(RadioName name, bool on) const;

private:
    Result<void, RadioError> access() const;
    std::shared_ptr<platform::RadioSystem> m_radios;
    std::chrono::milliseconds m_limit;
};

class AirplaneMode {
public:
    // `limit` bounds a read, or a switch with its read-back, all its calls together.
    explicit AirplaneMode(std::shared_ptr<platform::AirplaneSwitch> airplane,
                          std::chrono::milliseconds limit = platform::kRadioServiceLimit)
        : m_switch(std::move(airplane)), m_limit(limit) {}
    Result<bool, AirplaneError> is_on() const;
    // Reads the state back at once; a switch that did not take is a failure.
    Result<void, AirplaneError> set(bool on) const;

private:
    std::shared_ptr<platform::AirplaneSwitch> m_switch;
    std::chrono::milliseconds m_limit;
};

}  // namespace brimvale::controls
