#include "controls/service_json.h"

#include <set>
#include <string>
#include <vector>

namespace brimvale::controls {

std::optional<nlohmann::json> parse_service_json(std::string_view text, std::initializer_list<std::string_view> watched) {
    using nlohmann::json;
    std::vector<std::set<std::string, std::less<>>> keys;
    bool refused = false;
    auto check = [&](int depth, json::parse_event_t event, json& parsed) {
        if (refused) return false;
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                if (depth >= 64) refused = true;
                if (event == json::parse_event_t::object_start) keys.emplace_back();
                break;
            case json::parse_event_t::object_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case json::parse_event_t::key: {
                const auto& k = parsed.get_ref<const std::string&>();
                for (auto w : watched)
                    if (k == w && !keys.empty() && !keys.back().insert(k).second) refused = true;
                break;
            }
            default: break;
        }
        return !refused;
    };
    try {
        auto value = json::parse(text.begin(), text.end(), check, true, false);
        if (refused || value.is_discarded()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::int64_t> json_i64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::string form_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

}  // namespace brimvale::controls
