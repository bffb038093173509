#pragma once
// The media session the desktop considers current: what it plays and where it is, and the
// transport requests it takes.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace brimvale::platform {

enum class PlaybackStatus { closed, opened, changing, stopped, playing, paused };

// Times are 100-nanosecond ticks; `last_updated_ticks` counts from 1601-01-01 00:00 UTC and is
// when `position_ticks` was true. A value the session did not give is 0.
struct MediaSnapshot {
    std::string title;
    std::string artist;
    std::string app;
    PlaybackStatus status = PlaybackStatus::closed;
    std::int64_t position_ticks = 0;
    std::int64_t start_ticks = 0;
    std::int64_t end_ticks = 0;
    std::int64_t last_updated_ticks = 0;
};

enum class MediaRequest { play, pause, next, previous };

// The desktop's media service could not be reached at all.
struct NoMediaManager {};

class MediaSessions {
public:
    virtual ~MediaSessions() = default;
    // Nothing when no application publishes a session.
    virtual Result<std::optional<MediaSnapshot>, NoMediaManager> current() = 0;
    // True only when a current session took the request.
    [[nodiscard]] virtual bool send(MediaRequest request) = 0;
};

}  // namespace brimvale::platform
