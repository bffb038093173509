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
    // JSON pointers, within the arguments, of members given more than once (the last one counts).
    std::vector<std::string> repeated_members;
};

// A reply value its producer has already written as compact JSON text: the very bytes the compact
// writer gives for the same value. A list of hundreds of records goes out without first being
// built as a tree.
struct JsonText {
    explicit JsonText(std::string json_text) : text(std::move(json_text)) {}
    std::string text;
};

// A reply's value: a tree, whose member order is the one its producer gave, or written text.
using ReplyValue = std::variant<nlohmann::ordered_json, JsonText>;

// The reply handle. The first resolve or reject is delivered; later ones are ignored, and a handle
// dropped without a reply answers with an error so that no page promise waits forever.
class InvokeResolver {
public:
    using Deliver = std::function<void(bool ok, ReplyValue value)>;

    explicit InvokeResolver(Deliver deliver) : m_state(std::make_shared<State>(std::move(deliver))) {}

    void resolve(nlohmann::ordered_json value) const { m_state->deliver_once(true, std::move(value)); }
    void resolve(JsonText value) const { m_state->deliver_once(true, std::move(value)); }
    void reject(std::string message) const { m_state->deliver_once(false, nlohmann::ordered_json(std::move(message))); }
    bool replied() const { return m_state->done.load(); }

private:
    struct State {
        explicit State(Deliver d) : deliver(std::move(d)) {}
        ~State() {
            if (!done.load() && deliver) deliver(false, nlohmann::ordered_json("command dropped without a reply"));
        }
        void deliver_once(bool ok, ReplyValue value) {
            if (done.exchange(true)) return;
            if (deliver) deliver(ok, std::move(value));
        }
        Deliver deliver;
        std::atomic<bool> done{false};
    };
    std::shared_ptr<State> m_state;
};

}  // namespace brimvale::shell
