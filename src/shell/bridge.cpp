#include "shell/bridge.h"

#include <optional>

#include "base/json.h"

namespace brimvale::shell {

Result<PageCall, BadCall> parse_page_call(std::string_view text) {
    std::vector<std::string> repeated;
    auto read = parse_json_bounded(text, kMaxJsonDepth, &repeated);
    // A call nested too deep is refused, but answered when its id can still be read.
    std::optional<std::string> refusal;
    nlohmann::json j;
    if (read) {
        j = std::move(*read);
    } else if (read.error().too_deep) {
        j = std::move(read.error().partial);
        refusal = "invalid request: " + read.error().message;
    }
    if (!j.is_object()) return fail(BadCall{nullptr, "invalid request: not a JSON object"});
    PageCall call;
    auto id = j.find("id");
    if (id == j.end() || !(id->is_number_integer() || id->is_string()))
        return fail(BadCall{nullptr, "invalid request: missing id"});
    call.id = std::move(*id);
    if (refusal) return fail(BadCall{call.id, std::move(*refusal)});
    auto cmd = j.find("cmd");
    if (cmd == j.end() || !cmd->is_string()) return fail(BadCall{call.id, "invalid request: missing cmd"});
    call.cmd = std::move(cmd->get_ref<std::string&>());
    if (auto args = j.find("args"); args != j.end() && !args->is_null()) call.args = std::move(*args);
    constexpr std::string_view under_args = "/args/";
    for (auto& pointer : repeated)
        if (pointer.starts_with(under_args)) call.repeated_args.push_back(pointer.substr(under_args.size() - 1));
    return call;
}

// The bytes the compact writer gives for the whole message as one tree, put together from the
// written id and value instead: no tree is built around the value, and the message takes one
// allocation. (A text that is not valid UTF-8 must not stop a reply from going out; the writer
// replaces it.)
std::string reply_message(const nlohmann::json& id, bool ok, nlohmann::ordered_json value) {
    const std::string id_text = dump_compact(id);
    const std::string value_text = dump_compact(value);
    const std::string_view middle = ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"error\":";
    std::string out;
    out.reserve(6 + id_text.size() + middle.size() + value_text.size() + 1);
    out += "{\"id\":";
    out += id_text;
    out += middle;
    out += value_text;
    out += '}';
    return out;
}

std::string reply_message(const nlohmann::json& id, bool ok, JsonText value) {
    // The bytes the tree above would give. The value's text is already the bulk of the message, so
    // the rest is put around it in its own buffer rather than the whole copied into a new one.
    std::string head = "{\"id\":" + dump_compact(id) + (ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"error\":");
    std::string out = std::move(value.text);
    out.insert(0, head);
    out += '}';
    return out;
}

std::string event_message(std::string_view event, const nlohmann::ordered_json& payload) {
    nlohmann::ordered_json j;
    j["event"] = event;
    j["payload"] = payload;
    return dump_compact(j);
}

}  // namespace brimvale::shell
