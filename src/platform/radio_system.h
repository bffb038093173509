#pragma once
// The radios (Wi-Fi, Bluetooth and others) and the system-wide airplane switch. Kinds, states and
// access answers are the numbers the system's radio API uses, so that odd values reach the logic.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace brimvale::platform {

// Radio kinds: 0 other, 1 Wi-Fi, 2 mobile broadband, 3 Bluetooth, 4 FM. States: 0 unknown, 1 on,
// 2 off, 3 disabled. Access: 0 unspecified, 1 allowed, 2 denied by the user, 3 denied by the system.
struct RadioInfo {
    std::optional<int> kind;  // none when unreadable
    std::optional<int> state;
};

class RadioSystem {
public:
    virtual ~RadioSystem() = default;
    // Failures carry a diagnostic that is never shown.
    virtual Result<int, std::string> request_access() = 0;
    virtual Result<std::vector<RadioInfo>, std::string> radios() = 0;
    // Switches the radio at that place of `radios()`; gives the access answer.
    virtual Result<int, std::string> set_radio(std::size_t index, bool on) = 0;
};

class AirplaneSwitch {
public:
    virtual ~AirplaneSwitch() = default;
    // False where the system has no radio-management object.
    virtual bool available() = 0;
    // True while the radios are enabled, that is while airplane mode is off.
    virtual Result<bool, std::string> radios_enabled() = 0;
    virtual Result<void, std::string> set_radios_enabled(bool enabled) = 0;
};

}  // namespace brimvale::platform
