#pragma once
// A shell opener that opens nothing: it records every request so tests can read what was asked.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell_opener.h"

namespace brimvale::platform::sim {

// What the openers were asked, shared by every opener made from one log.
class OpenerLog {
public:
    struct Entry {
        std::string target;
        bool accepted = true;
    };

    void record(Entry entry);
    std::vector<Entry> entries() const;
    // Makes the next requests fail (a target with no handler), or succeed again.
    void set_failing(bool failing);
    bool failing() const;
    // The settings pages this desktop has nothing to open for (none unless a test says so).
    void set_missing_pages(std::vector<SettingsPage> pages);
    bool page_missing(SettingsPage page) const;

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    bool m_failing = false;
    std::vector<SettingsPage> m_missing_pages;
};

class RecordingOpener final : public ShellOpener {
public:
    explicit RecordingOpener(std::shared_ptr<OpenerLog> log) : m_log(std::move(log)) {}
    bool open(const std::string& target) override;
    bool has_settings_page(SettingsPage page) override;

private:
    std::shared_ptr<OpenerLog> m_log;
};

}  // namespace brimvale::platform::sim
