#pragma once
// One WebSocket client session over TCP or TLS. Its socket is served by a thread of its own, so
// one thread may wait in receive() while another sends; every call blocks the caller until it is
// done or its deadline (an instant on the session's clock) has passed.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/net/http_client.h"
#include "base/net/net_clock.h"
#include "base/net/net_error.h"
#include "base/net/tls.h"
#include "base/result.h"
#include "base/secure.h"

namespace brimvale::net {

// A header whose value is a secret (an API key): held in a wiping buffer from the caller to the
// opening handshake, and zeroed once the handshake is over.
struct SecretHeader {
    std::string name;
    SecretString value;
};

struct WebSocketOptions {
    std::shared_ptr<const TlsContext> tls;  // null: the system roots alone
    NetClock clock;
    std::optional<std::chrono::milliseconds> connect_timeout;  // through the opening handshake
    Headers headers;                        // added to the opening handshake
    std::vector<SecretHeader> secret_headers;  // added after them
    std::string user_agent;
    std::size_t max_message_bytes = 16 * 1024 * 1024;
    std::size_t max_queued_messages = 64;   // read ahead before receive() takes them
};

struct WsMessage {
    bool binary = false;
    std::string data;
};

using Deadline = std::optional<MonoTime>;

class WebSocketSession {
public:
    struct Impl;
    // A refused upgrade is a Status error carrying the HTTP status.
    static Result<std::unique_ptr<WebSocketSession>, NetError> connect(const std::string& url,
                                                                       WebSocketOptions options = {});
    explicit WebSocketSession(std::unique_ptr<Impl> impl);
    ~WebSocketSession();

    MonoTime now() const;

    // A send that misses its deadline ends the session (the frame may be half written).
    Result<void, NetError> send_text(std::string_view text, Deadline until = std::nullopt);
    Result<void, NetError> send_binary(std::string_view data, Deadline until = std::nullopt);

    // The next message. TimedOut leaves the session open; a closed or broken session answers
    // its end (Closed with the peer's code and reason, Reset, TooLarge) to every later call.
    Result<WsMessage, NetError> receive(Deadline until = std::nullopt);

    // Wakes a waiting receive() with Interrupted, once.
    void interrupt();

    // Sends a close frame, waits (until the deadline at most) for it to be written and drops the
    // connection; what the peer still sends is read and dropped for at most a quarter of a second,
    // its answer is not waited for. The session is over either way.
    Result<void, NetError> close(int code = 1000, std::string_view reason = {}, Deadline until = std::nullopt);

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace brimvale::net
