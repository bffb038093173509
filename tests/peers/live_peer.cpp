#include "peers/live_peer.h"

#include <cmath>
#include <condition_variable>
#include <thread>

#include "base/base64.h"

namespace brimvale::peers {

using nlohmann::json;

namespace {

std::string content(json body) { return json{{"serverContent", std::move(body)}}.dump(); }

}  // namespace

std::string live_setup_complete() { return R"({"setupComplete":{}})"; }

std::string live_audio(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
    std::string bytes;
    for (std::int16_t s : samples) {
        const auto u = static_cast<std::uint16_t>(s);
        bytes.push_back(static_cast<char>(u & 0xff));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    json part = {{"inlineData", {{"mimeType", "audio/pcm;rate=" + std::to_string(rate)}, {"data", base64_encode(bytes)}}}};
    return content({{"modelTurn", {{"parts", json::array({part})}}}});
}

std::string live_input_transcript(const std::string& text) { return content({{"inputTranscription", {{"text", text}}}}); }
std::string live_output_transcript(const std::string& text) { return content({{"outputTranscription", {{"text", text}}}}); }
std::string live_turn_complete() { return content({{"turnComplete", true}}); }
std::string live_interrupted() { return content({{"interrupted", true}}); }
std::string live_go_away() { return R"({"goAway":{"timeLeft":"10s"}})"; }

std::string live_tool_call(const std::vector<std::pair<std::string, std::string>>& id_and_name) {
    json calls = json::array();
    for (const auto& [id, name] : id_and_name) calls.push_back({{"id", id}, {"name", name}, {"args", json::object()}});
    return json{{"toolCall", {{"functionCalls", calls}}}}.dump();
}

std::string live_cancellation(const std::vector<std::string>& ids) {
    return json{{"toolCallCancellation", {{"ids", ids}}}}.dump();
}

std::string live_error(int code, const std::string& status, const std::string& message) {
    return json{{"error", {{"code", code}, {"status", status}, {"message", message}}}}.dump();
}

std::vector<std::int16_t> live_tone(std::size_t samples, std::uint32_t rate) {
    std::vector<std::int16_t> out(samples);
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = static_cast<std::int16_t>(12000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate));
    return out;
}

std::optional<std::string> LiveConversation::next() {
    while (auto message = m_connection.receive()) {
        if (message->binary) continue;
        m_record(message->data);
        return std::move(message->data);
    }
    return std::nullopt;
}

std::optional<json> LiveConversation::next_json() {
    auto text = next();
    if (!text) return std::nullopt;
    auto parsed = json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::optional<json> LiveConversation::read_turn() {
    while (auto message = next_json()) {
        if (message->contains("toolResponse")) return message;
        if (message->contains("clientContent")) return message;
        if (message->contains("realtimeInput") && (*message)["realtimeInput"].contains("activityEnd")) return message;
    }
    return std::nullopt;
}

LiveScript live_answering(std::string heard, std::string answer, std::size_t reply_samples) {
    return [heard, answer, reply_samples](LiveConversation& c) {
        if (!c.next()) return;
        if (!c.send(live_setup_complete())) return;
        const auto tone = live_tone(reply_samples);
        const auto half = tone.begin() + static_cast<std::ptrdiff_t>(tone.size() / 2);
        while (c.read_turn()) {
            if (!c.send(live_input_transcript(heard)) || !c.send(live_audio({tone.begin(), half})) ||
                !c.send(live_output_transcript(answer)) || !c.send(live_audio({half, tone.end()})) ||
                !c.send(live_turn_complete()))
                return;
        }
    };
}

LiveScript live_silent() {
    return [](LiveConversation& c) {
        if (!c.next()) return;
        c.stall();
    };
}

struct LivePeer::Log {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<LiveConnectionLog> connections;
};

LivePeer::LivePeer(const TestPki& pki, LiveScript script, LivePeerOptions options) : m_log(std::make_shared<Log>()) {
    WsPeerOptions ws_options;
    ws_options.tls = pki.loopback_server();
    ws_options.refuse_status = options.refuse_status;
    ws_options.stall = options.stall;
    auto log = m_log;
    m_peer = std::make_unique<WsPeer>(
        [log, script = std::move(script)](WsPeerConnection& connection) {
            std::size_t index = 0;
            {
                std::lock_guard lock(log->mutex);
                index = log->connections.size();
                log->connections.push_back({connection.handshake(), {}});
            }
            log->changed.notify_all();
            LiveConversation conversation(connection, [log, index](std::string text) {
                {
                    std::lock_guard lock(log->mutex);
                    log->connections[index].messages.push_back(std::move(text));
                }
                log->changed.notify_all();
            });
            script(conversation);
        },
        std::move(ws_options));
}

LivePeer::~LivePeer() { m_peer->stop(); }

std::vector<LiveConnectionLog> LivePeer::connections() const {
    std::lock_guard lock(m_log->mutex);
    return m_log->connections;
}

bool LivePeer::wait_for_connections(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_log->mutex);
    return m_log->changed.wait_for(lock, limit, [&] { return m_log->connections.size() >= n; });
}

bool LivePeer::wait_for_messages(std::size_t connection, std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_log->mutex);
    return m_log->changed.wait_for(lock, limit, [&] {
        return m_log->connections.size() > connection && m_log->connections[connection].messages.size() >= n;
    });
}

}  // namespace brimvale::peers
