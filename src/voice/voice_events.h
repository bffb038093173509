#pragma once
// The recording state and the finished-clip summary as the page receives them, and the sink that
// publishes them ("voice-state", "voice-clip", and the mascot's "assistant-state").
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brimvale::voice {

struct VoiceState {
    enum class Kind { idle, listening, error };
    Kind kind = Kind::idle;
    std::string message;  // for `error`

    static VoiceState idle() { return {}; }
    static VoiceState listening() { return {Kind::listening, {}}; }
    static VoiceState error(std::string message) { return {Kind::error, std::move(message)}; }
    bool operator==(const VoiceState&) const = default;
};

// {"state":"idle"}, {"state":"listening"}, {"state":"error","message":…}
nlohmann::ordered_json voice_state_json(const VoiceState& state);
// The assistant state a voice state shows as: "idle", "listening" or "error".
std::string_view voice_state_assistant_name(const VoiceState& state);

enum class ClipOutcome { recorded, cancelled, failed };

struct VoiceClipSummary {
    ClipOutcome outcome = ClipOutcome::recorded;
    std::uint64_t duration_ms = 0;
    float peak = 0.0f;
    bool silent = true;
    bool truncated = false;
    std::uint32_t overruns = 0;
    bool operator==(const VoiceClipSummary&) const = default;
};

// Members in the order outcome, duration_ms, peak (null when not finite), silent, truncated, overruns.
nlohmann::ordered_json clip_summary_json(const VoiceClipSummary& summary);

class VoiceEvents {
public:
    virtual ~VoiceEvents() = default;
    virtual void publish_voice_state(const VoiceState& state) = 0;
    virtual void publish_voice_clip(const VoiceClipSummary& summary) = 0;
    virtual VoiceState current_voice_state() const = 0;
    virtual std::optional<VoiceClipSummary> last_clip_summary() const = 0;
};

struct VoiceEventOutlets {
    // Sends one event to every page; a failure is the emitter's to swallow.
    std::function<void(std::string_view event, nlohmann::ordered_json payload)> emit;
    // Stores the assistant state (by name) in the shared cell; true when it differed from the one held.
    std::function<bool(std::string_view assistant_state)> exchange_assistant_state;
};

// Keeps the last state (idle at first) and the last summary (none at first).
std::shared_ptr<VoiceEvents> new_voice_events(VoiceEventOutlets outlets);

}  // namespace brimvale::voice
