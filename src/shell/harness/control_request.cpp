#include "shell/harness/control_request.h"

#include <optional>
#include <utility>

namespace brimvale::shell::harness {

Result<ControlRequest, ControlRefusal> read_control_request(std::string_view text) {
    auto read = parse_json_bounded(text);
    std::optional<std::string> too_deep;
    Json request;
    if (read) {
        request = std::move(*read);
    } else if (read.error().too_deep) {
        // Still answer with the request's id when it can be found.
        request = std::move(read.error().partial);
        too_deep = "invalid control request: " + read.error().message;
    }
    Json id;
    if (request.is_object()) {
        if (auto it = request.find("id"); it != request.end() && (it->is_number() || it->is_string())) id = *it;
    }
    if (too_deep) return fail(ControlRefusal{std::move(id), std::move(*too_deep)});
    if (!request.is_object()) return fail(ControlRefusal{std::move(id), "invalid control request"});
    auto op = request.find("op");
    if (op == request.end() || !op->is_string()) return fail(ControlRefusal{std::move(id), "invalid control request"});
    std::string name = op->get<std::string>();
    return ControlRequest{std::move(id), std::move(name), std::move(request)};
}

Json control_reply(const Json& id, bool ok, Json value) {
    Json j;
    if (!id.is_null()) j["id"] = id;
    j["ok"] = ok;
    j[ok ? "value" : "error"] = std::move(value);
    return j;
}

Result<bool, std::string> flag_field(const Json& object, const char* key, bool fallback) {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (!it->is_boolean()) return fail(std::string(key) + " must be true or false");
    return it->get<bool>();
}

}  // namespace brimvale::shell::harness
