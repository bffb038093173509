#pragma once
// One call from a page: the command's name, its arguments and a reply that is used exactly once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace brimvale::shell {

// The body of a request: a JSON object of camelCase arguments, or a raw bytes payload.
using InvokeBody = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct InvokeRequest {
    std::string cmd;
    InvokeBody body = nlohmann::json::object();
    std::string window_label;  // the window the call came from
    std::string origin;        // the page origin it came from
};

// The reply handle. The first resolve or reject is delivered; later ones are ignored, and a handle
// dropped without a reply answers with an error so that no page promise waits forever.
class InvokeResolver {
public:
    // Replies keep the member order their producer gave them.
    using Deliver = std::function<void(bool ok, nlohmann::ordered_json value)>;

    explicit InvokeResolver(Deliver deliver) : m_state(std::make_shared<State>(std::move(deliver))) {}

    void resolve(nlohmann::ordered_json value) const { m_state->deliver_once(true, std::move(value)); }
    void reject(std::string message) const { m_state->deliver_once(false, std::move(message)); }
    bool replied() const { return m_state->done.load(); }

private:
    struct State {
        explicit State(Deliver d) : deliver(std::move(d)) {}
        ~State() {
            if (!done.load() && deliver) deliver(false, "command dropped without a reply");
        }
        void deliver_once(bool ok, nlohmann::ordered_json value) {
            if (done.exchange(true)) return;
            if (deliver) deliver(ok, std::move(value));
        }
        Deliver deliver;
        std::atomic<bool> done{false};
    };
    std::shared_ptr<State> m_state;
};

}  // namespace brimvale::shell
