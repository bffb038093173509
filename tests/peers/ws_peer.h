#pragma once
// A scriptable loopback WebSocket server for tests: each connection runs a script that reads,
// sends, closes or misbehaves; ws_echo() answers every message with itself.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peers/http_peer.h"
#include "peers/test_pki.h"

namespace brimvale::peers {

struct PeerMessage {
    bool binary = false;
    std::string data;
};

// One client as the script sees it. Calls block; they fail quietly once the client is gone.
class WsPeerConnection {
public:
    virtual ~WsPeerConnection() = default;
    virtual const PeerRequest& handshake() const = 0;
    // The next message; nothing once the client closed (see close_code) or the link broke.
    virtual std::optional<PeerMessage> receive() = 0;
    virtual int close_code() const = 0;
    virtual std::string close_reason() const = 0;
    virtual bool send_text(std::string_view text) = 0;
    virtual bool send_binary(std::string_view data) = 0;
    virtual void close(int code = 1000, std::string_view reason = {}) = 0;
    virtual void reset() = 0;
    // Keeps the connection open and silent until the peer stops.
    virtual void stall() = 0;
};

using WsScript = std::function<void(WsPeerConnection&)>;

WsScript ws_echo();

// Where a peer that never finishes the opening handshake goes silent.
enum class HandshakeStall { none, before_tls, before_upgrade_answer };

struct WsPeerOptions {
    std::optional<PemPair> tls;
    int refuse_status = 0;  // answer every upgrade with this HTTP status instead
    std::string refuse_body;
    HandshakeStall stall = HandshakeStall::none;
};

class WsPeer {
public:
    explicit WsPeer(WsScript script = ws_echo(), WsPeerOptions options = {});
    ~WsPeer();
    WsPeer(const WsPeer&) = delete;
    WsPeer& operator=(const WsPeer&) = delete;

    std::uint16_t port() const;
    // ws://127.0.0.1:port/path, or wss.
    std::string url(std::string_view path = "/") const;
    std::vector<PeerRequest> handshakes() const;
    // Real waits, bounded: for the order of events between threads, never to measure time.
    bool wait_for_handshakes(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // TCP connections accepted, handshake or not.
    bool wait_for_accepts(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace brimvale::peers
