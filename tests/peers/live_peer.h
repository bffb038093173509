#pragma once
// A loopback fake of the Gemini Live service over wss: it reads the set-up and the turns as the
// client sends them, keeps every message it received (the bytes, in order) and answers from a
// script: acknowledgements, audio, transcripts, function calls and their cancellations,
// interruptions, go-away, errors, close frames, or silence.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "peers/ws_peer.h"

namespace brimvale::peers {

// Server messages as the service writes them.
std::string live_setup_complete();
std::string live_audio(const std::vector<std::int16_t>& samples, std::uint32_t rate = 24000);
std::string live_input_transcript(const std::string& text);
std::string live_output_transcript(const std::string& text);
std::string live_turn_complete();
std::string live_interrupted();
std::string live_go_away();
// {"toolCall":{"functionCalls":[{"id":…,"name":…,"args":{}}, …]}}
std::string live_tool_call(const std::vector<std::pair<std::string, std::string>>& id_and_name);
std::string live_cancellation(const std::vector<std::string>& ids);
std::string live_error(int code, const std::string& status, const std::string& message);

// A tone at `rate` for `samples` samples, loud enough to find on the speaker.
std::vector<std::int16_t> live_tone(std::size_t samples, std::uint32_t rate = 24000);

// Everything one connection sent: its upgrade request and its messages' texts in order.
struct LiveConnectionLog {
    PeerRequest handshake;
    std::vector<std::string> messages;
};

// One client as a script sees it.
class LiveConversation {
public:
    LiveConversation(WsPeerConnection& connection, std::function<void(std::string)> record)
        : m_connection(connection), m_record(std::move(record)) {}

    // The next text message (recorded); nothing once the client closed or the link broke.
    std::optional<std::string> next();
    // The next message, parsed; nothing on the end or on a message that is not JSON.
    std::optional<nlohmann::json> next_json();
    // Reads up to the end of one turn: an activityEnd, or a clientContent with turnComplete.
    // A toolResponse in between ends the read too. Gives the last message read.
    std::optional<nlohmann::json> read_turn();
    bool send(const std::string& message) { return m_connection.send_text(message); }
    void close(int code = 1000, const std::string& reason = {}) { m_connection.close(code, reason); }
    void stall() { m_connection.stall(); }
    WsPeerConnection& connection() { return m_connection; }

private:
    WsPeerConnection& m_connection;
    std::function<void(std::string)> m_record;
};

using LiveScript = std::function<void(LiveConversation&)>;

// Acknowledges the set-up, then answers every turn with the user's words, `reply_samples` of
// tone at 24 kHz in two parts, the answer's words and turnComplete.
LiveScript live_answering(std::string heard = "What time is it?", std::string answer = "It is noon.",
                          std::size_t reply_samples = 4800);
// Reads the set-up and never answers.
LiveScript live_silent();

struct LivePeerOptions {
    int refuse_status = 0;  // answer every upgrade with this HTTP status
    HandshakeStall stall = HandshakeStall::none;
};

class LivePeer {
public:
    static constexpr const char* kPath =
        "/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent";

    LivePeer(const TestPki& pki, LiveScript script = live_answering(), LivePeerOptions options = {});
    ~LivePeer();

    std::string url() const { return m_peer->url(kPath); }
    std::vector<LiveConnectionLog> connections() const;
    // Real waits, bounded, for ordering between threads.
    bool wait_for_connections(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool wait_for_messages(std::size_t connection, std::size_t n,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // TCP connections accepted, whether or not their handshake finished.
    bool wait_for_accepts(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return m_peer->wait_for_accepts(n, limit);
    }
    void stop() { m_peer->stop(); }

private:
    struct Log;
    std::shared_ptr<Log> m_log;
    std::unique_ptr<WsPeer> m_peer;
};

}  // namespace brimvale::peers
