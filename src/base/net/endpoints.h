#pragma once
// Where the outside services live. The program's defaults; only the harness's endpoints file
// replaces them, to point the services at loopback fakes.
#include <filesystem>
#include <string>

#include "base/result.h"

namespace brimvale::net {

struct Endpoints {
    // Full URL of the Gemini Live WebSocket.
    std::string gemini_live =
        "wss://generativelanguage.googleapis.com/ws/"
        "google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent";
    // Base address of the Gemini REST API; callers add /v1beta/... paths.
    std::string gemini_rest = "https://generativelanguage.googleapis.com";
    // Full URL of the web-search MCP endpoint.
    std::string web_search = "https://search-mcp.parallel.ai/mcp";
    // Base addresses; callers add /v1/forecast, /v1/search, /__down and /__up.
    std::string weather_forecast = "https://api.open-meteo.com";
    std::string geocoding = "https://geocoding-api.open-meteo.com";
    std::string speed_test = "https://speed.cloudflare.com";
};

// Reads a JSON object whose members (each optional) replace the defaults: "gemini_live" (wss, or
// ws to a loopback host), and "gemini_rest", "web_search", "weather_forecast", "geocoding",
// "speed_test" (https, or http to a loopback host). An unknown member, a duplicate, a value that
// is not such a URL, or a file that is not one JSON object is an error naming the problem.
Result<Endpoints, std::string> load_endpoints_file(const std::filesystem::path& file);
Result<Endpoints, std::string> parse_endpoints(std::string_view text);

}  // namespace brimvale::net
