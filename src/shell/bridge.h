#pragma once
// The messages between a page and the shell, the same over every transport:
//   call   {"id":1,"cmd":"settings_get","args":{"key":"mascot_name"}}
//   reply  {"id":1,"ok":true,"value":…} or {"id":1,"ok":false,"error":"…"}
//   event  {"event":"clipboard-changed","payload":…}
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/ipc.h"

namespace brimvale::shell {

struct PageCall {
    nlohmann::json id;  // a number or a string, echoed back
    std::string cmd;
    nlohmann::json args = nlohmann::json::object();
    // JSON pointers, within `args`, of members the call gave more than once (the last one counts).
    std::vector<std::string> repeated_args;
};

// A message that is not a call gives the reason; `id` is filled when one could be read.
struct BadCall {
    nlohmann::json id;
    std::string reason;
};

Result<PageCall, BadCall> parse_page_call(std::string_view text);
std::string reply_message(const nlohmann::json& id, bool ok, nlohmann::ordered_json value);
// The same message around a value already written as text.
std::string reply_message(const nlohmann::json& id, bool ok, JsonText value);
std::string event_message(std::string_view event, const nlohmann::ordered_json& payload);

}  // namespace brimvale::shell
