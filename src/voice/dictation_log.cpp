#include "voice/dictation_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <system_error>

namespace brimvale::voice {

std::string dictation_log_timestamp(std::int64_t utc_ms) {
    std::int64_t seconds = utc_ms / 1000;
    std::int64_t ms = utc_ms % 1000;
    if (ms < 0) {
        ms += 1000;
        seconds -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char out[40];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms));
    return out;
}

DictationLog::DictationLog(std::filesystem::path logs_dir, std::shared_ptr<const WallClock> clock)
    : m_dir(std::move(logs_dir)), m_clock(clock ? std::move(clock) : std::make_shared<SystemWallClock>()) {}

void DictationLog::append(std::string_view message) const {
    if (m_dir.empty()) return;
    std::lock_guard lock(m_mutex);
    std::error_code ec;
    std::filesystem::create_directories(m_dir, ec);
    if (ec) return;
    const auto file = m_dir / "dictation.log";
    const auto size = std::filesystem::file_size(file, ec);
    if (!ec && size >= kDictationLogRotateBytes) std::filesystem::rename(file, m_dir / "dictation.old.log", ec);

    std::string line = dictation_log_timestamp(m_clock->now_utc_ms());
    line += ' ';
    line += message;
    line += '\n';
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace brimvale::voice
