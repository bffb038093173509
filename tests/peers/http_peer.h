#pragma once
// A scriptable loopback HTTP(S) server for tests: each request is answered by a handler that says
// what to send (a response, a chunked or event stream, raw bytes) or how to misbehave (stall,
// reset). The fakes of outside services are built on it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "peers/test_pki.h"

namespace brimvale::peers {

using PeerHeaders = std::vector<std::pair<std::string, std::string>>;

struct PeerRequest {
    std::string method;
    std::string target;
    PeerHeaders headers;
    std::string body;
    // The first header of that name, ASCII case ignored.
    std::optional<std::string> header(std::string_view name) const;
};

struct PeerReply {
    enum class Action { Respond, Stall, Reset, Raw };
    Action action = Action::Respond;
    int status = 200;
    PeerHeaders headers;  // a Content-Length given here is sent as it stands, true or not
    std::string body;
    // When set, the body goes out chunked: one chunk per call until it returns false.
    std::function<bool(std::string& chunk)> chunks;
    std::string raw;          // Raw: these bytes as they stand, then the connection closes
    bool then_stall = false;  // after the response, keep the connection open and silent
    bool then_reset = false;  // after the response, reset the connection
    bool then_close = false;  // after the response, close the connection (without saying so before)
    bool keep_alive = true;

    static PeerReply text(int status, std::string body, std::string content_type = "text/plain");
    static PeerReply json(std::string body, int status = 200);
    static PeerReply chunked(std::vector<std::string> pieces, std::string content_type = "application/octet-stream");
    // Server-sent events: each entry is one event's lines ("data: {...}"), sent as its own chunk.
    static PeerReply sse(std::vector<std::string> events);
    static PeerReply stall();
    static PeerReply reset();
    static PeerReply raw_bytes(std::string bytes);
};

using PeerHandler = std::function<PeerReply(const PeerRequest&)>;

struct PeerOptions {
    std::optional<PemPair> tls;  // serve HTTPS with this certificate and key
    bool silent = false;         // accept connections, then never read or answer (not even TLS)
    std::size_t max_request_body = 64 * 1024 * 1024;
};

class HttpPeer {
public:
    explicit HttpPeer(PeerHandler handler, PeerOptions options = {});
    ~HttpPeer();
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    std::uint16_t port() const;
    // http://127.0.0.1:port/path, or https.
    std::string url(std::string_view path = "/") const;
    std::size_t connections() const;
    std::vector<PeerRequest> requests() const;
    // Real waits, bounded: for the order of events between threads, never to measure time.
    bool wait_for_connections(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace brimvale::peers
