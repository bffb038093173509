#include "peers/gemini_rest_peer.h"

namespace brimvale::peers {

GeminiRestPeer::GeminiRestPeer(std::optional<PemPair> tls) {
    PeerOptions options;
    options.tls = std::move(tls);
    m_peer = std::make_unique<HttpPeer>([this](const PeerRequest& request) { return answer(request); }, options);
}

void GeminiRestPeer::answer_key(const std::string& key, int status) {
    std::lock_guard lock(m_mutex);
    m_statuses[key] = status;
}

void GeminiRestPeer::stall(bool stalling) {
    std::lock_guard lock(m_mutex);
    m_stall = stalling;
}

std::string GeminiRestPeer::base_url() const {
    std::string url = m_peer->url("/");
    url.pop_back();
    return url;
}

PeerReply GeminiRestPeer::answer(const PeerRequest& request) {
    std::lock_guard lock(m_mutex);
    if (m_stall) return PeerReply::stall();
    if (request.method != "GET" || !request.target.starts_with("/v1beta/models"))
        return PeerReply::json(R"({"error":{"code":404}})", 404);
    const auto key = request.header("x-goog-api-key").value_or("");
    const auto found = m_statuses.find(key);
    const int status = found == m_statuses.end() ? 400 : found->second;
    // The body is never read by the check; a large one shows that.
    return PeerReply::json(R"({"models":[{"name":"models/gemini"}]})" + std::string(status == 200 ? 1 << 20 : 0, ' '), status);
}

}  // namespace brimvale::peers
