#include "platform/sim/sim_status.h"

#include <algorithm>

namespace brimvale::platform::sim {

Result<std::optional<MediaSnapshot>, NoMediaManager> SimMedia::current() {
    std::lock_guard lock(m_mutex);
    if (m_manager_missing) return fail(NoMediaManager{});
    return m_session;
}

bool SimMedia::send(MediaRequest request) {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(request);
    if (m_manager_missing || !m_session || std::ranges::find(m_refused, request) != m_refused.end()) return false;
    if (request == MediaRequest::play) m_session->status = PlaybackStatus::playing;
    if (request == MediaRequest::pause) m_session->status = PlaybackStatus::paused;
    return true;
}

void SimMedia::set_session(std::optional<MediaSnapshot> session) {
    std::lock_guard lock(m_mutex);
    m_session = std::move(session);
}

void SimMedia::set_manager_missing(bool missing) {
    std::lock_guard lock(m_mutex);
    m_manager_missing = missing;
}

void SimMedia::set_refused(std::vector<MediaRequest> refused) {
    std::lock_guard lock(m_mutex);
    m_refused = std::move(refused);
}

std::vector<MediaRequest> SimMedia::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<std::filesystem::path> SimWallpaper::folders(WallpaperSource source) const {
    std::lock_guard lock(m_mutex);
    auto it = m_folders.find(source);
    return it == m_folders.end() ? std::vector<std::filesystem::path>{} : it->second;
}

std::optional<std::string> SimWallpaper::current_wallpaper() {
    std::lock_guard lock(m_mutex);
    return m_current;
}

bool SimWallpaper::apply(const std::filesystem::path& picture) {
    std::lock_guard lock(m_mutex);
    if (m_failing) return false;
    m_applied.push_back(picture.string());
    m_current = picture.string();
    return true;
}

void SimWallpaper::set_folders(WallpaperSource source, std::vector<std::filesystem::path> folders) {
    std::lock_guard lock(m_mutex);
    m_folders[source] = std::move(folders);
}

void SimWallpaper::set_current(std::optional<std::string> current) {
    std::lock_guard lock(m_mutex);
    m_current = std::move(current);
}

void SimWallpaper::set_failing(bool failing) {
    std::lock_guard lock(m_mutex);
    m_failing = failing;
}

std::vector<std::string> SimWallpaper::applied() const {
    std::lock_guard lock(m_mutex);
    return m_applied;
}

SystemReading SimSystemInfo::read() {
    std::lock_guard lock(m_mutex);
    ++m_reads;
    return m_reading;
}

void SimSystemInfo::set_reading(SystemReading reading) {
    std::lock_guard lock(m_mutex);
    m_reading = std::move(reading);
}

std::size_t SimSystemInfo::reads() const {
    std::lock_guard lock(m_mutex);
    return m_reads;
}

}  // namespace brimvale::platform::sim
