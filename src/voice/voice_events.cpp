#include "voice/voice_events.h"

#include <cmath>

#include "base/json.h"

namespace brimvale::voice {

namespace {

std::string_view outcome_text(ClipOutcome outcome) {
    switch (outcome) {
        case ClipOutcome::recorded: return "recorded";
        case ClipOutcome::cancelled: return "cancelled";
        case ClipOutcome::failed: return "failed";
    }
    return "failed";
}

class VoiceEventSink final : public VoiceEvents {
public:
    explicit VoiceEventSink(VoiceEventOutlets outlets) : m_outlets(std::move(outlets)) {}

    void publish_voice_state(const VoiceState& state) override {
        {
            std::lock_guard lock(m_state_mutex);
            m_state = state;
        }
        const std::string_view mapped = voice_state_assistant_name(state);
        if (m_outlets.exchange_assistant_state && m_outlets.exchange_assistant_state(mapped))
            send("assistant-state", nlohmann::ordered_json(mapped));
        send("voice-state", voice_state_json(state));
    }

    void publish_voice_clip(const VoiceClipSummary& summary) override {
        {
            std::lock_guard lock(m_clip_mutex);
            m_clip = summary;
        }
        send("voice-clip", clip_summary_json(summary));
    }

    VoiceState current_voice_state() const override {
        std::lock_guard lock(m_state_mutex);
        return m_state;
    }

    std::optional<VoiceClipSummary> last_clip_summary() const override {
        std::lock_guard lock(m_clip_mutex);
        return m_clip;
    }

private:
    void send(std::string_view event, nlohmann::ordered_json payload) const {
        if (!m_outlets.emit) return;
        try {
            m_outlets.emit(event, std::move(payload));
        } catch (...) {
            // A page that cannot be reached never stops a recording.
        }
    }

    VoiceEventOutlets m_outlets;
    mutable std::mutex m_state_mutex;
    VoiceState m_state;
    mutable std::mutex m_clip_mutex;
    std::optional<VoiceClipSummary> m_clip;
};

}  // namespace

nlohmann::ordered_json voice_state_json(const VoiceState& state) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["state"] = voice_state_assistant_name(state);
    if (state.kind == VoiceState::Kind::error) out["message"] = state.message;
    return out;
}

std::string_view voice_state_assistant_name(const VoiceState& state) {
    switch (state.kind) {
        case VoiceState::Kind::idle: return "idle";
        case VoiceState::Kind::listening: return "listening";
        case VoiceState::Kind::error: return "error";
    }
    return "idle";
}

nlohmann::ordered_json clip_summary_json(const VoiceClipSummary& s) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["outcome"] = outcome_text(s.outcome);
    out["duration_ms"] = s.duration_ms;
    out["peak"] = std::isfinite(s.peak) ? nlohmann::ordered_json(f32_json(s.peak)) : nlohmann::ordered_json(nullptr);
    out["silent"] = s.silent;
    out["truncated"] = s.truncated;
    out["overruns"] = s.overruns;
    return out;
}

std::shared_ptr<VoiceEvents> new_voice_events(VoiceEventOutlets outlets) {
    return std::make_shared<VoiceEventSink>(std::move(outlets));
}

}  // namespace brimvale::voice
