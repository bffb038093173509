#include "peers/gemini_interactions_peer.h"

#include <nlohmann/json.hpp>

namespace brimvale::peers {

GeminiInteractionsPeer::GeminiInteractionsPeer(const TestPki* pki) {
    PeerOptions options;
    if (pki) options.tls = pki->loopback_server();
    m_peer = std::make_unique<HttpPeer>(
        [script = m_script](const PeerRequest& request) {
            if (request.method != "POST" || request.target != "/v1beta/interactions")
                return PeerReply::text(404, "not found");
            std::lock_guard lock(script->mutex);
            if (script->queued.empty()) return script->fallback;
            PeerReply reply = std::move(script->queued.front());
            script->queued.pop_front();
            return reply;
        },
        options);
}

std::string GeminiInteractionsPeer::base_url() const {
    std::string url = m_peer->url("/");
    url.pop_back();
    return url;
}

void GeminiInteractionsPeer::queue(PeerReply reply) {
    std::lock_guard lock(m_script->mutex);
    m_script->queued.push_back(std::move(reply));
}

void GeminiInteractionsPeer::set_default(PeerReply reply) {
    std::lock_guard lock(m_script->mutex);
    m_script->fallback = std::move(reply);
}

PeerReply GeminiInteractionsPeer::model_text(std::string_view text) {
    nlohmann::json body = {
        {"steps", {{{"type", "model_output"}, {"content", {{{"type", "text"}, {"text", std::string(text)}}}}}}}};
    return PeerReply::json(body.dump());
}

PeerReply GeminiInteractionsPeer::error(int status, std::string_view message) {
    nlohmann::json body = {{"error", {{"code", status}, {"message", std::string(message)}}}};
    return PeerReply::json(body.dump(), status);
}

}  // namespace brimvale::peers
