#pragma once
// The radios (Wi-Fi, Bluetooth and others) and the system-wide airplane switch. Kinds, states and
// access answers are the numbers the system's radio API uses, so that odd values reach the logic.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/deadline.h"
#include "base/result.h"

namespace brimvale::platform {

// Radio kinds: 0 other, 1 Wi-Fi, 2 mobile broadband, 3 Bluetooth, 4 FM. States: 0 unknown, 1 on,
// 2 off, 3 disabled. Access: 0 unspecified, 1 allowed, 2 denied by the user, 3 denied by the system.
struct RadioInfo {
    std::optional<int> kind;  // none when unreadable
    std::optional<int> state;
    // Which radio this is, in the backend's own terms: what a switch names, so that it reaches this
    // radio whatever was added or went away since the list was read. Empty where nothing switches it.
    std::string key;
};

// How long one radio or airplane-mode operation may wait on the system, all its calls together.
inline constexpr std::chrono::milliseconds kRadioServiceLimit{5000};

class RadioSystem {
public:
    virtual ~RadioSystem() = default;
    // Failures carry a diagnostic that is never shown.
    virtual Result<int, std::string> request_access() = 0;
    virtual Result<std::vector<RadioInfo>, std::string> radios(const Deadline& deadline) = 0;
    // Switches the radio of that key (one `radios` gave); gives the access answer.
    virtual Result<int, std::string> set_radio(const std::string& key, bool on, const Deadline& deadline) = 0;
};

// Each operation is all of what airplane mode asks of the system for one read or one switch, so
// that it makes its calls on one connection by one deadline.
class AirplaneSwitch {
public:
    virtual ~AirplaneSwitch() = default;
    // True while the radios are enabled, that is while airplane mode is off; none where the system
    // has no radio-management object.
    virtual Result<std::optional<bool>, std::string> radios_enabled(const Deadline& deadline) = 0;
    // Enables or disables the radios, then reads their state back at once and gives it; none (and
    // nothing switched) where the system has no radio-management object.
    virtual Result<std::optional<bool>, std::string> set_radios_enabled(bool enabled, const Deadline& deadline) = 0;
};

}  // namespace brimvale::platform
