#pragma once
// Whether the saved Gemini key works, from one small authenticated read of the REST API, sorted into
// four outcomes each with its fixed sentence. The key travels only in the request's header.
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/net/http_client.h"
#include "base/result.h"
#include "base/runtime.h"
#include "store/secrets.h"

namespace brimvale::assistant {

enum class KeyCheckOutcome { valid, invalid, rate_limited, unreachable };

std::string_view key_check_outcome_name(KeyCheckOutcome outcome);
std::string_view key_check_message(KeyCheckOutcome outcome);
KeyCheckOutcome classify_key_status(int status);

// {"outcome": …, "message": …}
nlohmann::ordered_json key_check_result_json(KeyCheckOutcome outcome);

// Where the probe goes: the REST base address (the path is added) and the TLS settings.
struct KeyCheckTarget {
    std::string rest_base;
    std::shared_ptr<const net::TlsContext> tls;
    net::NetClock clock;
};

// GET {base}/v1beta/models?pageSize=1 with the key header; refused when the key cannot be a header
// value.
Result<net::HttpRequest, std::string> probe_gemini_key(std::string_view rest_base, std::string_view key);

// Sends the probe with a client of its own and classifies the status; the body is never read.
KeyCheckOutcome check_gemini_key(const KeyCheckTarget& target, std::string_view key);

// The command body: the saved key's outcome, or "no key is saved yet" / the secret store's message.
Result<nlohmann::ordered_json, std::string> gemini_check_key(Runtime& runtime, const store::SecretStore& secrets,
                                                             const KeyCheckTarget& target);

}  // namespace brimvale::assistant
