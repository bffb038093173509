#include "platform/sim/recording_opener.h"

namespace brimvale::platform::sim {

void OpenerLog::record(Entry entry) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back(std::move(entry));
}

std::vector<OpenerLog::Entry> OpenerLog::entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
}

void OpenerLog::set_failing(bool failing) {
    std::lock_guard lock(m_mutex);
    m_failing = failing;
}

bool OpenerLog::failing() const {
    std::lock_guard lock(m_mutex);
    return m_failing;
}

bool RecordingOpener::open(const std::string& target) {
    bool ok = !m_log->failing();
    m_log->record({target, ok});
    return ok;
}

}  // namespace brimvale::platform::sim
