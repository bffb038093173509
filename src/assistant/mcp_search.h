#pragma once
// Web search for the model over the Model Context Protocol (Streamable HTTP): JSON-RPC posted to one
// endpoint, answered with a JSON document or an event stream. A session is opened only after a call
// failed; the tool's answer becomes one cleaned, bounded text or one of four failure kinds. The
// service's own error texts never reach the model: they only pick Busy or Unreachable.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/net/http_client.h"
#include "base/result.h"

namespace brimvale::assistant {

enum class SearchError { SwitchedOff, Busy, Unreachable, NoResult };

std::string_view search_error_name(SearchError error);

inline constexpr std::size_t kMcpBodyLimit = 400'000;
inline constexpr std::size_t kSearchTextLimit = 3500;
inline constexpr std::string_view kMcpProtocolVersion = "2025-06-18";

// What the assistant's search tool calls.
class WebSearch {
public:
    virtual ~WebSearch() = default;
    // Blocks for up to four requests of 8 s each: call it from a blocking-pool thread.
    virtual Result<std::string, SearchError> search_web(std::string_view objective, std::string_view query) = 0;
};

struct McpReply {
    std::uint16_t reply_status = 0;
    std::optional<std::string> mcp_session;
    std::string reply_body;
};

// The body up to the first JSON-RPC response to `id` (a non-negative integer id); a JSON document
// or the data lines of an event stream.
std::optional<nlohmann::json> find_reply(std::string_view body, std::int64_t id);
// The tool response as the model's text: content texts joined, control characters dropped, cut at
// 3500 characters with "…", trimmed.
Result<std::string, SearchError> extract_search_text(const nlohmann::json& response);

// The 64 lower-case hex digits that name this program run to the service.
std::string make_client_id();

struct McpSearchOptions {
    std::shared_ptr<const net::TlsContext> tls;  // null: the system roots alone
    net::NetClock clock;
};

class McpSearchClient final : public WebSearch {
public:
    McpSearchClient(std::string endpoint_url, std::shared_ptr<net::HttpClient> transport, std::string client_id);

    Result<std::string, SearchError> search_web(std::string_view objective, std::string_view query) override;

    const std::string& client_id() const { return m_client_id; }
    std::optional<std::string> session() const;

    // One message; any failure to get a whole reply is a transport failure (nothing).
    std::optional<McpReply> post_mcp_message(const nlohmann::ordered_json& message);

private:
    Result<std::string, SearchError> call_search_tool(std::string_view objective, std::string_view query);

    std::string m_endpoint_url;
    std::string m_client_id;
    std::shared_ptr<net::HttpClient> m_transport;
    mutable std::mutex m_session_mutex;
    std::optional<std::string> m_mcp_session;
};

// A client for `endpoint` with an 8-second bound on each request.
std::shared_ptr<McpSearchClient> new_web_search_client(std::string endpoint, McpSearchOptions options = {});

}  // namespace brimvale::assistant
