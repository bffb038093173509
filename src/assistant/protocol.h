#pragma once
// Every message of a Gemini Live conversation: the set-up with its system instruction and voice,
// the user's speech and picture, a typed turn, tool answers, and the reader of the server's
// messages. Outgoing messages are compact JSON with the members of every object in byte order.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/resampler.h"
#include "base/clock.h"
#include "base/json.h"

namespace brimvale::assistant {

class ToolHost;

struct PrebuiltVoice {
    std::string_view name;
    std::string_view style;
};

// The 30 voices in the order the status lists them.
extern const std::array<PrebuiltVoice, 30> kPrebuiltVoices;

// The row whose name equals `voice` with A-Z folded to lower case on both sides, and nothing else
// folded or trimmed; the first such row.
std::optional<PrebuiltVoice> find_prebuilt_voice(std::string_view voice);

struct LiveSetup {
    std::string model;
    std::string system_instruction;
    std::optional<std::string> voice;
    Json tool_declarations = Json::array();
};

// The fixed opening of the system instruction; it ends with a space.
extern const std::string_view kSystemInstructionLead;

// "Monday 2026-12-14 09:30 +01:00": the local time zone's reading of `utc_seconds`.
std::string format_local_time(std::int64_t utc_seconds);
// The lead, the time, "." and, when there are memories, two line feeds and the block.
std::string build_system_instruction(std::string_view local_time, std::string_view memories_block);

// Reads the clock and asks the tool host for its declarations.
LiveSetup prepare_live_setup(std::string_view model, std::optional<std::string> voice, const ToolHost& tools,
                             std::string_view memories_block, const WallClock& clock);

Json build_setup_message(const LiveSetup& setup);
Json build_activity_start();
Json build_activity_end();
Json build_picture_message(std::span<const std::uint8_t> jpeg);
// Each sample as two bytes, low byte first, in base64.
std::string encode_pcm16_base64(std::span<const std::int16_t> samples);
Json build_realtime_audio_message(std::span<const std::int16_t> samples);
inline constexpr std::size_t kAudioChunkSamples = 3200;  // 200 ms at 16 kHz
// One message per 3200 samples; the last holds the rest; none for no samples.
std::vector<Json> build_audio_messages(std::span<const std::int16_t> samples);
Json build_text_request(std::string_view text);

struct FunctionCall {
    std::string id;  // "" when the server sent none
    std::string name;
    Json args = Json::object();
    friend bool operator==(const FunctionCall&, const FunctionCall&) = default;
};

struct FunctionResponse {
    std::string id;
    std::string name;
    Json response;
};

Json function_responses_to_json(const std::vector<FunctionResponse>& responses);
Json build_tool_response(const std::vector<FunctionResponse>& responses);

// What one server message yields.
struct SetupComplete {
    friend bool operator==(const SetupComplete&, const SetupComplete&) = default;
};
struct AudioEvent {
    std::vector<std::int16_t> samples;
    std::uint32_t rate = 24000;
    friend bool operator==(const AudioEvent&, const AudioEvent&) = default;
};
struct InputTranscript {
    std::string text;
    friend bool operator==(const InputTranscript&, const InputTranscript&) = default;
};
struct OutputTranscript {
    std::string text;
    friend bool operator==(const OutputTranscript&, const OutputTranscript&) = default;
};
struct Interrupted {
    friend bool operator==(const Interrupted&, const Interrupted&) = default;
};
struct TurnComplete {
    friend bool operator==(const TurnComplete&, const TurnComplete&) = default;
};
struct ToolCall {
    std::vector<FunctionCall> calls;
    friend bool operator==(const ToolCall&, const ToolCall&) = default;
};
struct ToolCallCancellation {
    std::vector<std::string> ids;
    friend bool operator==(const ToolCallCancellation&, const ToolCallCancellation&) = default;
};
struct GoAway {
    friend bool operator==(const GoAway&, const GoAway&) = default;
};

using LiveEvent = std::variant<SetupComplete, AudioEvent, InputTranscript, OutputTranscript, Interrupted,
                               TurnComplete, ToolCall, ToolCallCancellation, GoAway>;

// Why a server message yields no events.
struct LiveMessageError {
    enum class Kind { Invalid, OverQuota, Reported };
    Kind kind = Kind::Invalid;
    std::string text;  // for Reported
    friend bool operator==(const LiveMessageError&, const LiveMessageError&) = default;
};

// A text frame's text; a binary frame's bytes when they are valid UTF-8; nothing otherwise.
std::optional<std::string> live_message_text(bool binary, std::string_view data);

Result<std::vector<LiveEvent>, LiveMessageError> parse_server_message(std::string_view text);
// The usable entries of a functionCalls array.
std::vector<FunctionCall> read_function_calls(const Json& entries);
bool events_contain(const std::vector<LiveEvent>& events, const LiveEvent& event);

// The first "rate=N" piece with N a u32 between 8000 and 96000, else 24000.
std::uint32_t pcm_rate_from_mime(std::string_view mime);

inline constexpr std::uint32_t kPlaybackRate = 24000;

// The session's converter of reply audio to 24 kHz; rebuilt when the reply's rate changes.
struct ReplyAudioConverter {
    std::uint32_t rate = 0;
    std::optional<audio::Resampler> resampler;
};

std::vector<std::int16_t> convert_reply_audio(ReplyAudioConverter& converter, std::span<const std::int16_t> samples,
                                              std::uint32_t rate);

// The picture sent with a question: decoded from its own format, long side at most 1280 pixels,
// RGB, JPEG of quality 82. Nothing when it cannot be decoded or encoded.
std::optional<std::vector<std::uint8_t>> shrink_image_for_assistant(std::span<const std::uint8_t> encoded);

}  // namespace brimvale::assistant
