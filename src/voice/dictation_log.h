#pragma once
// The dictation log: one time-stamped line per dictation step, in `logs/dictation.log` of the
// data folder, moved aside to `dictation.old.log` once it has grown past 64 KiB. Best effort:
// nothing a caller does depends on the log being written.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace brimvale::voice {

inline constexpr std::uintmax_t kDictationLogRotateBytes = 65'537;

// Local time as "YYYY-MM-DD HH:MM:SS.mmm".
std::string dictation_log_timestamp(std::int64_t utc_ms);

class DictationLog {
public:
    // An empty folder writes nothing.
    DictationLog(std::filesystem::path logs_dir, std::shared_ptr<const WallClock> clock);

    // Never fails towards the caller. Callable from any thread: the size check, the rotation and
    // the append happen under one lock, so two writers never lose a rotated file.
    void append(std::string_view message) const;

    const std::filesystem::path& folder() const { return m_dir; }

private:
    std::filesystem::path m_dir;
    std::shared_ptr<const WallClock> m_clock;
    mutable std::mutex m_mutex;
};

}  // namespace brimvale::voice
