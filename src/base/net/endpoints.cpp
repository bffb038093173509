#include "base/net/endpoints.h"

#include <fstream>

#include "base/json.h"
#include "base/net/url.h"

namespace brimvale::net {

namespace {

// The endpoints file is read once at start-up; a bigger one is not an endpoints file.
constexpr std::size_t max_file_bytes = 64 * 1024;

Result<std::string, std::string> checked(const std::string& name, const Json& value, bool websocket) {
    if (!value.is_string()) return fail("endpoint \"" + name + "\" is not a string");
    auto text = value.get<std::string>();
    auto url = parse_url(text);
    if (!url) return fail("endpoint \"" + name + "\": " + url.error().message);
    bool plain_ok = url->is_loopback();
    bool ok = websocket ? (url->scheme == "wss" || (url->scheme == "ws" && plain_ok))
                        : (url->scheme == "https" || (url->scheme == "http" && plain_ok));
    if (!ok)
        return fail("endpoint \"" + name + "\" must be " + (websocket ? "wss" : "https") +
                    " (plain only to a loopback host)");
    while (!websocket && text.ends_with('/')) text.pop_back();
    return text;
}

}  // namespace

Result<Endpoints, std::string> parse_endpoints(std::string_view text) {
    auto doc = parse_json_strict(text);
    if (!doc) return fail("endpoints file: " + doc.error());
    if (!doc->is_object()) return fail(std::string("endpoints file: not a JSON object"));
    Endpoints out;
    struct Slot {
        const char* name;
        std::string Endpoints::*field;
        bool websocket;
    };
    static const Slot slots[] = {
        {"gemini_live", &Endpoints::gemini_live, true},
        {"gemini_rest", &Endpoints::gemini_rest, false},
        {"web_search", &Endpoints::web_search, false},
        {"weather_forecast", &Endpoints::weather_forecast, false},
        {"geocoding", &Endpoints::geocoding, false},
        {"speed_test", &Endpoints::speed_test, false},
    };
    for (const auto& [key, value] : doc->items()) {
        const Slot* slot = nullptr;
        for (const auto& s : slots)
            if (key == s.name) slot = &s;
        if (!slot) return fail("endpoints file: unknown endpoint \"" + key + "\"");
        auto url = checked(key, value, slot->websocket);
        if (!url) return fail("endpoints file: " + url.error());
        out.*(slot->field) = std::move(*url);
    }
    return out;
}

Result<Endpoints, std::string> load_endpoints_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("endpoints file: cannot open " + file.string());
    std::string text(max_file_bytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > max_file_bytes) return fail(std::string("endpoints file: too large"));
    return parse_endpoints(text);
}

}  // namespace brimvale::net
