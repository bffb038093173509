#include "platform/sim/recording_opener.h"

#include <algorithm>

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

void OpenerLog::set_missing_pages(std::vector<SettingsPage> pages) {
    std::lock_guard lock(m_mutex);
    m_missing_pages = std::move(pages);
}

bool OpenerLog::page_missing(SettingsPage page) const {
    std::lock_guard lock(m_mutex);
    return std::ranges::find(m_missing_pages, page) != m_missing_pages.end();
}

bool RecordingOpener::has_settings_page(SettingsPage page) { return !m_log->page_missing(page); }

bool RecordingOpener::open(const std::string& target) {
    bool ok = !m_log->failing();
    m_log->record({target, ok});
    return ok;
}

}  // namespace brimvale::platform::sim
