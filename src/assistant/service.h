#pragma once
// The one object through which the program reaches the voice assistant: every finished question
// (a clip or a typed prompt) becomes a turn of the open Live session, or of a new one, and what
// happens is told to the page through the assistant's event sink.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/event_sinks.h"
#include "assistant/tool_host.h"
#include "audio/engine.h"
#include "base/channel.h"
#include "base/clock.h"
#include "base/net/net_clock.h"
#include "base/net/tls.h"
#include "base/runtime.h"
#include "store/secrets.h"

namespace brimvale::net {
class WebSocketSession;
}

namespace brimvale::assistant {

using app::AssistantEvents;
using app::AssistantState;
using app::TranscriptEntry;

struct LiveEndpoint {
    std::string url;
    std::string model = "models/gemini-3.8-live";
    std::chrono::seconds idle_timeout{180};
    std::chrono::seconds connect_timeout{12};
    std::chrono::seconds answer_timeout{45};
};

// The Live WebSocket at `url` (the program's default host, or the harness's fake).
LiveEndpoint build_live_endpoint(std::string url);

// How the session reaches the service: the trusted roots and the clock its deadlines run on.
struct LiveLink {
    std::shared_ptr<const net::TlsContext> tls;
    net::NetClock clock;
};

// The report of one typed turn.
struct AssistantTurn {
    std::string you_said;
    std::string answer;
    std::uint64_t audio_ms = 0;
    std::vector<std::string> tools;
    bool search_enabled = false;
};
// Members you_said, answer, audio_ms, tools, search_enabled.
OrderedJson assistant_turn_to_json(const AssistantTurn& turn);

struct ClipInput {
    std::vector<std::int16_t> pcm;                     // 16 kHz mono
    std::optional<std::vector<std::uint8_t>> picture;  // JPEG
};
struct PromptInput {
    std::shared_ptr<std::promise<AssistantTurn>> reply;  // may be empty
    std::string text;
};
using TurnInput = std::variant<ClipInput, PromptInput>;
// Shared, so an input the channel refuses is still at hand for a new session.
using QueuedInput = std::shared_ptr<TurnInput>;

enum class SessionOutcome { Ended, MissingKey, Unreachable, QuotaExhausted };

inline constexpr std::size_t kSessionCommandSlots = 16;
inline constexpr std::size_t kMinClipSamples = 4000;

// Wakes a session's one multiplexed wait when something arrives for it from another thread.
class SessionWaker {
public:
    void attach(net::WebSocketSession* socket);
    void wake();

private:
    std::mutex m_mutex;
    net::WebSocketSession* m_socket = nullptr;
};

struct AssistantServiceParts {
    std::shared_ptr<Runtime> runtime;
    LiveEndpoint endpoint;
    std::shared_ptr<const store::KeySource> key_source;
    std::shared_ptr<const ToolHost> tools;
    std::shared_ptr<AssistantEvents> events;
    std::shared_ptr<audio::AudioPlayback> playback;
    LiveLink link;
    std::shared_ptr<const WallClock> wall_clock;  // the local date of the system instruction
};

class AssistantService {
public:
    explicit AssistantService(AssistantServiceParts parts);
    AssistantService(const AssistantService&) = delete;
    AssistantService& operator=(const AssistantService&) = delete;

    // A finished clip: fewer than 4000 samples is "I did not hear anything." and idle.
    void submit_voice_clip(std::vector<std::int16_t> pcm, std::optional<std::vector<std::uint8_t>> picture);
    // Queues the input on the open session, or opens a new one when none can take it.
    void start_assistant_turn(TurnInput input);
    // Ends the registered session, if any; the next input opens a fresh one.
    void assistant_close_session();
    // The reply audio of the open session is dropped until the next turn input.
    void assistant_stop();
    // Stores the voice; when it differs from the one held, closes the session.
    void apply_assistant_voice(std::optional<std::string> voice);
    std::optional<std::string> read_assistant_voice() const;

    // Closes the session and waits up to `limit` (real time) for every session task to end.
    bool shut_down(std::chrono::milliseconds limit);
    std::size_t running_sessions() const;
    std::uint64_t sessions_started() const { return m_session_counter.load(); }

    const AssistantServiceParts& parts() const { return m_parts; }
    bool stopped() const { return m_stopped.load(); }
    void clear_stopped() { m_stopped.store(false); }

private:
    struct SessionSlot {
        std::uint64_t session_id = 0;
        Sender<QueuedInput> commands;
        std::shared_ptr<SessionWaker> waker;
    };
    void run_assistant_turn(std::uint64_t session_id, Receiver<QueuedInput> commands, std::shared_ptr<SessionWaker> waker);

    AssistantServiceParts m_parts;
    std::atomic<std::uint64_t> m_session_counter{0};
    // Held while the counter moves and the new turn's "thinking" goes out, and while an ending
    // session looks at the counter and says "idle": the two never interleave.
    std::mutex m_turn_state_mutex;
    mutable std::mutex m_session_mutex;
    std::optional<SessionSlot> m_session;
    mutable std::mutex m_voice_mutex;
    std::optional<std::string> m_voice;
    std::atomic<bool> m_stopped{false};

    mutable std::mutex m_running_mutex;
    std::condition_variable m_running_changed;
    std::size_t m_running = 0;
};

// The body of one Live session, from the key to its end.
SessionOutcome run_live_session(AssistantService& service, Receiver<QueuedInput>& commands,
                                const std::shared_ptr<SessionWaker>& waker);

}  // namespace brimvale::assistant
