#pragma once
// Power actions that never touch the machine: each request is recorded so tests can read it back.
#include <mutex>
#include <vector>

#include "platform/power_actions.h"

namespace brimvale::platform::sim {

class RecordingPowerActions final : public PowerActions {
public:
    bool perform(PowerAction action) override;
    std::vector<PowerAction> performed() const;
    // Makes the next actions fail, or succeed again.
    void set_failing(bool failing);

private:
    mutable std::mutex m_mutex;
    std::vector<PowerAction> m_performed;
    bool m_failing = false;
};

}  // namespace brimvale::platform::sim
