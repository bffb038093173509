#pragma once
// Media transport: what the current session plays, with its position brought up to the moment of
// the call, and play/pause, next and previous.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "base/runtime.h"
#include "platform/media_session.h"

namespace brimvale::controls {

struct MediaState {
    bool available = false;
    std::string title;
    std::string artist;
    std::string app;
    bool playing = false;
    std::int64_t position_ms = 0;
    std::int64_t duration_ms = 0;
};
void to_json(nlohmann::ordered_json& j, const MediaState& state);

enum class MediaCommand { play_pause, next, previous };
// "toggle", "next", "previous", exactly.
std::optional<MediaCommand> parse_media_command(std::string_view text);

inline constexpr std::string_view kMediaFailed = "media control failed";
inline constexpr std::string_view kUnknownMediaCommand = "unknown media command";

// Ticks since 1601-01-01 UTC of a Unix time in milliseconds; before 1970 counts as 1970.
std::int64_t windows_ticks_of_utc_ms(std::int64_t utc_ms);
// The state of one snapshot at `now_ticks` (ticks since 1601).
MediaState media_state_of(const platform::MediaSnapshot& snapshot, std::int64_t now_ticks);

class MediaControl {
public:
    MediaControl(std::shared_ptr<platform::MediaSessions> sessions, std::shared_ptr<const WallClock> clock);

    Result<MediaState, std::string> state();
    Result<void, std::string> send_command(MediaCommand command);

private:
    std::shared_ptr<platform::MediaSessions> m_sessions;
    std::shared_ptr<const WallClock> m_clock;
};

// The page's commands.
Result<MediaState, std::string> media_state(Runtime& runtime, const std::shared_ptr<MediaControl>& media);
Result<std::nullptr_t, std::string> media_command(Runtime& runtime, const std::shared_ptr<MediaControl>& media,
                                                  const std::string& command);

}  // namespace brimvale::controls
