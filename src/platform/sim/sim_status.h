#pragma once
// Simulated media session, desktop background and system-information reader, driven by the
// harness's control operations and by tests.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/media_session.h"
#include "platform/system_info.h"
#include "platform/wallpaper_backend.h"

namespace brimvale::platform::sim {

// A scripted player: whatever the test sets is the current session; requests are logged and
// move the play state as a player would.
class SimMedia final : public MediaSessions {
public:
    Result<std::optional<MediaSnapshot>, NoMediaManager> current() override;
    bool send(MediaRequest request) override;

    // Nothing: no application publishes media.
    void set_session(std::optional<MediaSnapshot> session);
    void set_manager_missing(bool missing);
    // Requests the player refuses (a disabled skip button).
    void set_refused(std::vector<MediaRequest> refused);
    std::vector<MediaRequest> requests() const;

private:
    mutable std::mutex m_mutex;
    std::optional<MediaSnapshot> m_session;
    bool m_manager_missing = false;
    std::vector<MediaRequest> m_refused;
    std::vector<MediaRequest> m_requests;
};

class SimWallpaper final : public WallpaperBackend {
public:
    std::vector<std::filesystem::path> folders(WallpaperSource source) const override;
    std::optional<std::string> current_wallpaper() override;
    bool apply(const std::filesystem::path& picture) override;

    void set_folders(WallpaperSource source, std::vector<std::filesystem::path> folders);
    void set_current(std::optional<std::string> current);
    void set_failing(bool failing);
    std::vector<std::string> applied() const;

private:
    mutable std::mutex m_mutex;
    std::map<WallpaperSource, std::vector<std::filesystem::path>> m_folders;
    std::optional<std::string> m_current;
    bool m_failing = false;
    std::vector<std::string> m_applied;
};

// Hands out whatever reading was set last.
class SimSystemInfo final : public SystemInfoReader {
public:
    SystemReading read() override;
    void set_reading(SystemReading reading);
    std::size_t reads() const;

private:
    mutable std::mutex m_mutex;
    SystemReading m_reading;
    std::size_t m_reads = 0;
};

}  // namespace brimvale::platform::sim
