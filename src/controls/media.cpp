#include "controls/media.h"

namespace brimvale::controls {

namespace {

constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;
constexpr std::int64_t kTicksPerMs = 10'000;

std::int64_t whole_ms(std::int64_t ticks) {
    const std::int64_t ms = ticks / kTicksPerMs;
    return ms < 1 ? 0 : ms;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const MediaState& s) {
    j = nlohmann::ordered_json{{"available", s.available}, {"title", s.title},         {"artist", s.artist},
                               {"app", s.app},             {"playing", s.playing},     {"position_ms", s.position_ms},
                               {"duration_ms", s.duration_ms}};
}

std::optional<MediaCommand> parse_media_command(std::string_view text) {
    if (text == "toggle") return MediaCommand::play_pause;
    if (text == "next") return MediaCommand::next;
    if (text == "previous") return MediaCommand::previous;
    return std::nullopt;
}

std::int64_t windows_ticks_of_utc_ms(std::int64_t utc_ms) {
    if (utc_ms <= 0) return kUnixEpochTicks;
    return utc_ms * kTicksPerMs + kUnixEpochTicks;
}

MediaState media_state_of(const platform::MediaSnapshot& s, std::int64_t now_ticks) {
    MediaState out;
    out.title = s.title;
    out.artist = s.artist;
    out.app = s.app;
    out.playing = s.status == platform::PlaybackStatus::playing;
    const std::int64_t last = s.last_updated_ticks;
    const std::int64_t elapsed = out.playing && last > 0 && now_ticks > last ? now_ticks - last : 0;
    std::int64_t p = s.position_ticks + elapsed;
    if (s.end_ticks > 0 && p > s.end_ticks) p = s.end_ticks;
    out.position_ms = whole_ms(p - s.start_ticks);
    out.duration_ms = whole_ms(s.end_ticks - s.start_ticks);
    out.available = !out.title.empty() || !out.artist.empty();
    return out;
}

MediaControl::MediaControl(std::shared_ptr<platform::MediaSessions> sessions, std::shared_ptr<const WallClock> clock)
    : m_sessions(std::move(sessions)), m_clock(std::move(clock)) {}

Result<MediaState, std::string> MediaControl::state() {
    auto current = m_sessions->current();
    if (!current) return fail(std::string(kMediaFailed));
    if (!*current) return MediaState{};
    return media_state_of(**current, windows_ticks_of_utc_ms(m_clock->now_utc_ms()));
}

Result<void, std::string> MediaControl::send_command(MediaCommand command) {
    auto current = m_sessions->current();
    if (!current || !*current) return fail(std::string(kMediaFailed));
    const bool playing = (*current)->status == platform::PlaybackStatus::playing;
    platform::MediaRequest request = platform::MediaRequest::next;
    switch (command) {
        case MediaCommand::play_pause: request = playing ? platform::MediaRequest::pause : platform::MediaRequest::play; break;
        case MediaCommand::next: request = platform::MediaRequest::next; break;
        case MediaCommand::previous: request = platform::MediaRequest::previous; break;
    }
    if (!m_sessions->send(request)) return fail(std::string(kMediaFailed));
    return {};
}

Result<MediaState, std::string> media_state(Runtime& runtime, const std::shared_ptr<MediaControl>& media) {
    auto done = runtime.run_blocking([media] { return media->state(); });
    if (!done) return fail(runtime_error_to_string(std::move(done).error()));
    return std::move(*done);
}

Result<std::nullptr_t, std::string> media_command(Runtime& runtime, const std::shared_ptr<MediaControl>& media,
                                                  const std::string& command) {
    auto parsed = parse_media_command(command);
    if (!parsed) return fail(std::string(kUnknownMediaCommand));
    auto done = runtime.run_blocking([media, c = *parsed] { return media->send_command(c); });
    if (!done) return fail(runtime_error_to_string(std::move(done).error()));
    if (!*done) return fail(std::move(*done).error());
    return nullptr;
}

}  // namespace brimvale::controls
