#include "assistant/api_key_check.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "store/protector.h"

namespace brimvale::assistant {

namespace {

constexpr std::chrono::seconds kProbeTimeout{8};

bool header_value_ok(std::string_view value) {
    for (const unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

}  // namespace

std::string_view key_check_outcome_name(KeyCheckOutcome outcome) {
    switch (outcome) {
    case KeyCheckOutcome::valid: return "valid";
    case KeyCheckOutcome::invalid: return "invalid";
    case KeyCheckOutcome::rate_limited: return "rate_limited";
    case KeyCheckOutcome::unreachable: return "unreachable";
    }
    return "unreachable";
}

std::string_view key_check_message(KeyCheckOutcome outcome) {
    switch (outcome) {
    case KeyCheckOutcome::valid: return "The key works.";
    case KeyCheckOutcome::invalid:
        return "Google did not accept this key. Check that it was copied completely and that the Generative "
               "Language API is allowed for it.";
    case KeyCheckOutcome::rate_limited: return "The key looks valid, but its free quota is used up for now.";
    case KeyCheckOutcome::unreachable: return "Could not reach Google to check the key. Try again later.";
    }
    return "Could not reach Google to check the key. Try again later.";
}

KeyCheckOutcome classify_key_status(int status) {
    if (status >= 200 && status <= 299) return KeyCheckOutcome::valid;
    if (status == 400 || status == 401 || status == 403) return KeyCheckOutcome::invalid;
    if (status == 429) return KeyCheckOutcome::rate_limited;
    return KeyCheckOutcome::unreachable;
}

nlohmann::ordered_json key_check_result_json(KeyCheckOutcome outcome) {
    nlohmann::ordered_json out;
    out["outcome"] = key_check_outcome_name(outcome);
    out["message"] = key_check_message(outcome);
    return out;
}

Result<net::HttpRequest, std::string> probe_gemini_key(std::string_view rest_base, std::string_view key) {
    if (!header_value_ok(key)) return fail(std::string("the key cannot be sent in a header"));
    net::HttpRequest request;
    request.method = "GET";
    request.url = std::string(rest_base) + "/v1beta/models?pageSize=1";
    request.headers = {{"x-goog-api-key", std::string(key)}, {"accept", "application/json"}};
    return request;
}

KeyCheckOutcome check_gemini_key(const KeyCheckTarget& target, std::string_view key) {
    net::HttpClientOptions options;
    options.tls = target.tls;
    options.clock = target.clock;
    options.user_agent = "Brimvale/0.1";
    options.timeouts.total = kProbeTimeout;
    options.reuse_connections = false;
    auto client = net::HttpClient::create(options);
    if (!client) return KeyCheckOutcome::unreachable;
    auto request = probe_gemini_key(target.rest_base, key);
    if (!request) return KeyCheckOutcome::unreachable;
    auto head = (*client)->open(*request);
    for (auto& [name, value] : request->headers) store::secure_zero(value);
    if (!head) return KeyCheckOutcome::unreachable;
    return classify_key_status(head->status());
}

Result<nlohmann::ordered_json, std::string> gemini_check_key(Runtime& runtime, const store::SecretStore& secrets,
                                                             const KeyCheckTarget& target) {
    auto key = secrets.secrets_get_payload(store::SecretName::gemini_api_key);
    if (!key) return fail(store::secret_error_to_string(key.error()));
    if (!*key) return fail(std::string("no key is saved yet"));
    auto outcome = runtime.run_blocking([&] { return check_gemini_key(target, **key); });
    store::secure_zero(**key);
    if (!outcome) return fail(runtime_error_to_string(std::move(outcome).error()));
    return key_check_result_json(*outcome);
}

}  // namespace brimvale::assistant
