#pragma once
// A stand-in for the Gemini REST API's model list, for the key check: answers GET /v1beta/models
// with the status set for the key it is sent, stalls when told to, and keeps every request.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "peers/http_peer.h"

namespace brimvale::peers {

class GeminiRestPeer {
public:
    // Keys not in the table are answered 400, as the real service answers an unknown key.
    explicit GeminiRestPeer(std::optional<PemPair> tls = std::nullopt);

    void answer_key(const std::string& key, int status);
    void stall(bool stalling);

    // The base address (no trailing slash); the caller adds /v1beta/….
    std::string base_url() const;
    std::vector<PeerRequest> requests() const { return m_peer->requests(); }
    bool wait_for_requests(std::size_t n) const { return m_peer->wait_for_requests(n); }

private:
    PeerReply answer(const PeerRequest& request);

    mutable std::mutex m_mutex;
    std::map<std::string, int> m_statuses;
    bool m_stall = false;
    std::unique_ptr<HttpPeer> m_peer;
};

}  // namespace brimvale::peers
