#include "platform/sim/recording_power_actions.h"

namespace brimvale::platform::sim {

bool RecordingPowerActions::perform(PowerAction action) {
    std::lock_guard lock(m_mutex);
    m_performed.push_back(action);
    return !m_failing;
}

std::vector<PowerAction> RecordingPowerActions::performed() const {
    std::lock_guard lock(m_mutex);
    return m_performed;
}

void RecordingPowerActions::set_failing(bool failing) {
    std::lock_guard lock(m_mutex);
    m_failing = failing;
}

}  // namespace brimvale::platform::sim
