#pragma once
// A loopback stand-in for the Gemini REST endpoint dictation uses, POST /v1beta/interactions:
// replies come from a queue the test fills (then a default), and every request is kept.
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "peers/http_peer.h"

namespace brimvale::peers {

class GeminiInteractionsPeer {
public:
    // Over TLS with a certificate of `pki` for the loopback addresses, or plain HTTP without one.
    explicit GeminiInteractionsPeer(const TestPki* pki = nullptr);

    // The base address to configure: https://127.0.0.1:port (no trailing slash).
    std::string base_url() const;
    // Answers the next requests in order; once used up, the default answers.
    void queue(PeerReply reply);
    void set_default(PeerReply reply);
    std::vector<PeerRequest> requests() const { return m_peer->requests(); }
    bool wait_for_requests(std::size_t n) const { return m_peer->wait_for_requests(n); }

    // A 200 reply whose one model output holds `text`.
    static PeerReply model_text(std::string_view text);
    // {"error":{"message":…}} with that status.
    static PeerReply error(int status, std::string_view message);

private:
    struct Script {
        std::mutex mutex;
        std::deque<PeerReply> queued;
        PeerReply fallback = PeerReply::text(404, "not found");
    };
    std::shared_ptr<Script> m_script = std::make_shared<Script>();
    std::unique_ptr<HttpPeer> m_peer;
};

}  // namespace brimvale::peers
