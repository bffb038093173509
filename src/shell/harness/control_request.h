#pragma once
// Reading one message of the control channel: the op to run, its id and its fields, or the reply
// that refuses it. Kept apart from the host so that it can be tested and fuzzed on its own.
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace brimvale::shell::harness {

struct ControlRequest {
    Json id;  // a number or a string, or null when the request had none
    std::string op;
    Json fields;  // the whole request object; each op checks its own fields
};

struct ControlRefusal {
    Json id;
    std::string error;
};

Result<ControlRequest, ControlRefusal> read_control_request(std::string_view text);

// The field `key` of a request as true or false: `fallback` when it is absent, a refusal when it
// is anything but a boolean.
Result<bool, std::string> flag_field(const Json& object, const char* key, bool fallback);

// {"id":…,"ok":…,"value"|"error":…}; no "id" when the request had none.
Json control_reply(const Json& id, bool ok, Json value);

}  // namespace brimvale::shell::harness
