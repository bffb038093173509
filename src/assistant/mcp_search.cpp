#include "assistant/mcp_search.h"

#include <unistd.h>

#include <array>
#include <chrono>

#include <nlohmann/json.hpp>

#include "base/hash.h"
#include "base/json.h"
#include "base/text.h"

namespace brimvale::assistant {

namespace {

constexpr std::chrono::seconds kRequestTimeout{8};

bool visible_header_text(std::string_view text) {
    for (const unsigned char c : text)
        if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return false;
    return true;
}

std::string trim_ascii_space(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::optional<nlohmann::json> parse_candidate(std::string_view text) {
    auto parsed = parse_json_bounded(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

bool is_reply_to(const nlohmann::json& value, std::int64_t id) {
    if (!value.is_object()) return false;
    const auto found = value.find("id");
    if (found == value.end()) return false;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>() == static_cast<std::uint64_t>(id);
    if (found->is_number_integer()) return found->get<std::int64_t>() >= 0 && found->get<std::int64_t>() == id;
    return false;
}

void collect_texts(const nlohmann::json& content, bool only_text_type, std::vector<std::string>& out) {
    if (!content.is_array()) return;
    for (const auto& element : content) {
        if (!element.is_object()) continue;
        const auto text = element.find("text");
        if (text == element.end() || !text->is_string()) continue;
        if (only_text_type) {
            const auto type = element.find("type");
            if (type != element.end() && type->is_string() && type->get_ref<const std::string&>() != "text") continue;
        }
        out.push_back(text->get<std::string>());
    }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::string clean_search_text(std::string_view text) {
    std::string out;
    std::size_t kept = 0;
    for_each_scalar(text, [&](char32_t c, std::size_t, std::size_t) {
        if (kept >= kSearchTextLimit) {
            out += "\u2026";
            return false;
        }
        if (c == U'\t' || c == U'\n' || (c >= 0x20 && (c < 0x7F || c > 0x9F))) {
            append_utf8(out, c);
            ++kept;
        }
        return true;
    });
    return trim_white_space(out);
}

void append_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(i < 8 ? static_cast<std::uint8_t>(value >> (8 * i)) : 0);
}

nlohmann::ordered_json initialize_message() {
    nlohmann::ordered_json message;
    message["jsonrpc"] = "2.0";
    message["id"] = 1;
    message["method"] = "initialize";
    message["params"]["protocolVersion"] = kMcpProtocolVersion;
    message["params"]["capabilities"] = nlohmann::ordered_json::object();
    message["params"]["clientInfo"] = {{"name", "brimvale"}, {"version", "0.1.0"}};
    return message;
}

nlohmann::ordered_json initialized_notification() {
    nlohmann::ordered_json message;
    message["jsonrpc"] = "2.0";
    message["method"] = "notifications/initialized";
    return message;
}

}  // namespace

std::string_view search_error_name(SearchError error) {
    switch (error) {
    case SearchError::SwitchedOff: return "SwitchedOff";
    case SearchError::Busy: return "Busy";
    case SearchError::Unreachable: return "Unreachable";
    case SearchError::NoResult: return "NoResult";
    }
    return "Unreachable";
}

std::optional<nlohmann::json> find_reply(std::string_view body, std::int64_t id) {
    std::vector<std::string> candidates;
    const std::size_t first = body.find_first_not_of(" \t\r\n\f\v");
    if (first != std::string_view::npos && body[first] == '{') {
        candidates.push_back(trim_ascii_space(body));
    } else {
        std::size_t start = 0;
        while (start <= body.size()) {
            std::size_t end = body.find('\n', start);
            if (end == std::string_view::npos) end = body.size();
            std::string_view line = body.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            const std::string trimmed = trim_ascii_space(line);
            if (trimmed.starts_with("data:")) candidates.push_back(trim_ascii_space(std::string_view(trimmed).substr(5)));
            start = end + 1;
        }
    }
    for (const auto& candidate : candidates) {
        auto value = parse_candidate(candidate);
        if (value && is_reply_to(*value, id)) return value;
    }
    return std::nullopt;
}

Result<std::string, SearchError> extract_search_text(const nlohmann::json& response) {
    if (!response.is_object()) return fail(SearchError::NoResult);
    if (response.contains("error")) return fail(SearchError::Unreachable);
    const auto result = response.find("result");
    if (result == response.end()) return fail(SearchError::NoResult);
    const nlohmann::json empty;
    const auto member = [&](std::string_view name) -> const nlohmann::json& {
        if (!result->is_object()) return empty;
        const auto found = result->find(name);
        return found == result->end() ? empty : *found;
    };
    if (const auto& is_error = member("isError"); is_error.is_boolean() && is_error.get<bool>()) {
        std::vector<std::string> texts;
        collect_texts(member("content"), false, texts);
        const std::string lowered = to_lower_full(join(texts, " "));
        for (const auto* word : {"rate", "limit", "quota"})
            if (lowered.find(word) != std::string::npos) return fail(SearchError::Busy);
        return fail(SearchError::Unreachable);
    }
    const auto& content = member("content");
    if (!content.is_array()) return fail(SearchError::NoResult);
    std::vector<std::string> texts;
    collect_texts(content, true, texts);
    std::string cleaned = clean_search_text(join(texts, "\n"));
    if (cleaned.empty()) return fail(SearchError::NoResult);
    return cleaned;
}

std::string make_client_id() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    std::vector<std::uint8_t> seed;
    // A 128-bit little-endian count: the signed 64-bit nanoseconds fill its low half.
    append_le(seed, nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0, 16);
    append_le(seed, static_cast<std::uint32_t>(::getpid()), 4);
    auto block = std::make_unique<std::uint8_t>(0);
    append_le(seed, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block.get())), 8);
    block.reset();
    return sha256_hex(ByteView(seed.data(), seed.size()));
}

McpSearchClient::McpSearchClient(std::string endpoint_url, std::shared_ptr<net::HttpClient> transport, std::string client_id)
    : m_endpoint_url(std::move(endpoint_url)), m_client_id(std::move(client_id)), m_transport(std::move(transport)) {}

std::optional<std::string> McpSearchClient::session() const {
    std::lock_guard lock(m_session_mutex);
    return m_mcp_session;
}

std::optional<McpReply> McpSearchClient::post_mcp_message(const nlohmann::ordered_json& message) {
    net::HttpRequest request;
    request.method = "POST";
    request.url = m_endpoint_url;
    request.headers = {{"Content-Type", "application/json"},
                       {"Accept", "application/json, text/event-stream"},
                       {"mcp-protocol-version", std::string(kMcpProtocolVersion)}};
    if (auto current = session()) request.headers.emplace_back("mcp-session-id", std::move(*current));
    request.body = dump_compact(message);

    if (!m_transport) return std::nullopt;
    auto stream = m_transport->open(request);
    if (!stream) return std::nullopt;
    McpReply reply;
    reply.reply_status = static_cast<std::uint16_t>(stream->status());
    if (auto header = stream->header("mcp-session-id"); header && visible_header_text(*header))
        reply.mcp_session = std::string(*header);
    // Past the limit the body is still read to its end (within the request's deadline), not kept.
    std::string kept;
    while (true) {
        auto chunk = stream->next_chunk();
        if (!chunk) return std::nullopt;
        if (!*chunk) break;
        if (kept.size() < kMcpBodyLimit) kept.append(**chunk, 0, kMcpBodyLimit - kept.size());
    }
    reply.reply_body = to_valid_utf8(kept);
    return reply;
}

Result<std::string, SearchError> McpSearchClient::call_search_tool(std::string_view objective, std::string_view query) {
    nlohmann::ordered_json message;
    message["jsonrpc"] = "2.0";
    message["id"] = 2;
    message["method"] = "tools/call";
    message["params"]["name"] = "web_search";
    auto& arguments = message["params"]["arguments"];
    arguments["objective"] = std::string(objective);
    arguments["search_queries"] = nlohmann::ordered_json::array({std::string(query)});
    arguments["session_id"] = m_client_id;
    arguments["model_name"] = "brimvale";

    auto reply = post_mcp_message(message);
    if (!reply) return fail(SearchError::Unreachable);
    if (reply->reply_status == 429) return fail(SearchError::Busy);
    if (reply->reply_status < 200 || reply->reply_status > 299) return fail(SearchError::Unreachable);
    auto response = find_reply(reply->reply_body, 2);
    if (!response) return fail(SearchError::NoResult);
    return extract_search_text(*response);
}

Result<std::string, SearchError> McpSearchClient::search_web(std::string_view objective, std::string_view query) {
    auto first = call_search_tool(objective, query);
    if (first || first.error() == SearchError::Busy) return first;

    {
        std::lock_guard lock(m_session_mutex);
        m_mcp_session.reset();
    }
    auto initialized = post_mcp_message(initialize_message());
    if (!initialized) return fail(SearchError::Unreachable);
    if (initialized->reply_status == 429) return fail(SearchError::Busy);
    if (initialized->reply_status < 200 || initialized->reply_status > 299) return fail(SearchError::Unreachable);
    if (initialized->mcp_session) {
        std::lock_guard lock(m_session_mutex);
        m_mcp_session = initialized->mcp_session;
    }
    (void)post_mcp_message(initialized_notification());
    return call_search_tool(objective, query);
}

std::shared_ptr<McpSearchClient> new_web_search_client(std::string endpoint, McpSearchOptions options) {
    net::HttpClientOptions http;
    http.tls = options.tls;
    http.clock = options.clock;
    http.timeouts.total = kRequestTimeout;
    auto transport = net::HttpClient::create(http);
    if (!transport) {
        net::HttpClientOptions plain;
        plain.tls = options.tls;
        transport = net::HttpClient::create(plain);
    }
    // Without any client every post fails, which reads as Unreachable.
    return std::make_shared<McpSearchClient>(std::move(endpoint), transport ? *transport : nullptr, make_client_id());
}

}  // namespace brimvale::assistant
