#include "controls/weather.h"

#include <charconv>
#include <cmath>

#include "base/text.h"
#include "controls/service_json.h"
#include "store/database_error.h"
#include "store/settings.h"

namespace brimvale::controls {

namespace {

constexpr std::size_t kMaxPlaceChars = 100;
// Either reply is a few hundred bytes; anything past this is not one of theirs.
constexpr std::size_t kMaxReplyBytes = 1024 * 1024;

std::string_view icon_text(WeatherIcon icon) {
    switch (icon) {
        case WeatherIcon::clear: return "clear";
        case WeatherIcon::partly_cloudy: return "partly_cloudy";
        case WeatherIcon::cloudy: return "cloudy";
        case WeatherIcon::fog: return "fog";
        case WeatherIcon::rain: return "rain";
        case WeatherIcon::snow: return "snow";
        case WeatherIcon::storm: return "storm";
    }
    return "cloudy";
}

bool same_place(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

std::optional<double> json_f64(const nlohmann::json& v) {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

// An optional text member: absent or null is none.
Result<std::optional<std::string>, WeatherError> optional_text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail(WeatherError::unavailable);
    return std::optional(it->get<std::string>());
}

}  // namespace

std::string_view to_string(WeatherError error) {
    switch (error) {
        case WeatherError::no_location: return "no location is set";
        case WeatherError::not_found: return "location not found";
        case WeatherError::unavailable: return "weather service unavailable";
    }
    return "weather service unavailable";
}

void to_json(nlohmann::ordered_json& j, const WeatherReport& r) {
    j = nlohmann::ordered_json::object();
    j["place"] = r.place;
    j["temperature_c"] = std::isfinite(r.temperature_c) ? nlohmann::ordered_json(r.temperature_c) : nlohmann::ordered_json(nullptr);
    j["description"] = r.description;
    j["icon"] = icon_text(r.icon);
    j["is_day"] = r.is_day;
}

WeatherCode describe_weather_code(std::int64_t code) {
    switch (code) {
        case 0: return {"Clear", WeatherIcon::clear};
        case 1: return {"Mostly clear", WeatherIcon::clear};
        case 2: return {"Partly cloudy", WeatherIcon::partly_cloudy};
        case 3: return {"Overcast", WeatherIcon::cloudy};
        case 45: case 48: return {"Fog", WeatherIcon::fog};
        case 51: case 53: case 55: case 56: case 57: return {"Drizzle", WeatherIcon::rain};
        case 61: case 63: case 65: case 66: case 67: case 80: case 81: case 82: return {"Rain", WeatherIcon::rain};
        case 71: case 73: case 75: case 77: case 85: case 86: return {"Snow", WeatherIcon::snow};
        case 95: case 96: case 99: return {"Thunderstorm", WeatherIcon::storm};
        default: return {"Unknown", WeatherIcon::cloudy};
    }
}

std::string coordinate_text(double value) {
    char buffer[512];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

Result<std::shared_ptr<WeatherService>, std::string> WeatherService::create(const platform::OutsideServices& services,
                                                                           std::shared_ptr<const MonotonicClock> clock) {
    net::HttpClientOptions options;
    options.tls = services.tls;
    options.clock = services.clock;
    options.timeouts.total = kTimeout;
    options.user_agent = "Brimvale/0.1";
    options.max_body_bytes = kMaxReplyBytes;
    auto client = net::HttpClient::create(std::move(options));
    if (!client) return fail(std::string("http client"));
    return std::shared_ptr<WeatherService>(new WeatherService(std::move(*client), services.endpoints.geocoding,
                                                              services.endpoints.weather_forecast, std::move(clock)));
}

WeatherService::WeatherService(std::shared_ptr<net::HttpClient> client, std::string geocoding, std::string forecast,
                               std::shared_ptr<const MonotonicClock> clock)
    : m_client(std::move(client)), m_geocoding(std::move(geocoding)), m_forecast(std::move(forecast)),
      m_clock(std::move(clock)) {}

Result<std::string, WeatherError> WeatherService::fetch(const std::string& url) {
    net::HttpRequest request;
    request.url = url;
    auto response = m_client->request(request);
    if (!response) return fail(WeatherError::unavailable);
    // An error page is the service failing, never an answer about the place.
    if (response->status < 200 || response->status > 299) return fail(WeatherError::unavailable);
    return to_valid_utf8(response->body);
}

Result<WeatherReport, WeatherError> WeatherService::report_for(std::string_view stored) {
    const std::string place = trim_white_space(stored);
    if (place.empty() || scalar_count(place) > kMaxPlaceChars) return fail(WeatherError::no_location);
    {
        std::lock_guard lock(m_mutex);
        if (m_cache && same_place(m_cache->key, place)) {
            const auto age = m_clock->now() - m_cache->stored;
            if (std::chrono::duration_cast<std::chrono::seconds>(age) < kCacheAge) return m_cache->report;
        }
    }

    BRIMVALE_TRY(auto geo_text, fetch(m_geocoding + "/v1/search?name=" + form_encode(place) + "&count=1&language=en"));
    auto geo = parse_service_json(geo_text, {"results", "name", "latitude", "longitude", "country"});
    if (!geo || !geo->is_object()) return fail(WeatherError::unavailable);
    auto results = geo->find("results");
    if (results == geo->end() || results->is_null()) return fail(WeatherError::not_found);
    if (!results->is_array()) return fail(WeatherError::unavailable);
    // Every result must be a well-formed record, though only the first is used.
    for (const auto& r : *results) {
        if (!r.is_object() || !r.contains("name") || !r["name"].is_string() || !r.contains("latitude") ||
            !json_f64(r["latitude"]) || !r.contains("longitude") || !json_f64(r["longitude"]))
            return fail(WeatherError::unavailable);
        BRIMVALE_TRY_VOID(optional_text(r, "country"));
    }
    if (results->empty()) return fail(WeatherError::not_found);
    const auto& first = results->front();
    BRIMVALE_TRY(auto country, optional_text(first, "country"));
    std::string display = first["name"].get<std::string>();
    if (country && !country->empty()) display += ", " + *country;
    const double latitude = *json_f64(first["latitude"]);
    const double longitude = *json_f64(first["longitude"]);

    BRIMVALE_TRY(auto forecast_text, fetch(m_forecast + "/v1/forecast?latitude=" + form_encode(coordinate_text(latitude)) +
                                               "&longitude=" + form_encode(coordinate_text(longitude)) +
                                               "&current=" + form_encode("temperature_2m,weather_code,is_day")));
    auto forecast = parse_service_json(forecast_text, {"current", "temperature_2m", "weather_code", "is_day"});
    if (!forecast || !forecast->is_object()) return fail(WeatherError::unavailable);
    auto current = forecast->find("current");
    if (current == forecast->end() || !current->is_object()) return fail(WeatherError::unavailable);
    auto field = [&](const char* key) -> const nlohmann::json* {
        auto it = current->find(key);
        return it == current->end() ? nullptr : &*it;
    };
    const auto* temperature = field("temperature_2m");
    const auto* code = field("weather_code");
    const auto* day = field("is_day");
    if (!temperature || !code || !day || !json_f64(*temperature)) return fail(WeatherError::unavailable);
    const auto code_value = json_i64(*code);
    const auto day_value = json_i64(*day);
    if (!code_value || !day_value) return fail(WeatherError::unavailable);

    const auto described = describe_weather_code(*code_value);
    WeatherReport report{display, *json_f64(*temperature), std::string(described.description), described.icon,
                         *day_value == 1};
    {
        std::lock_guard lock(m_mutex);
        m_cache = Entry{place, report, m_clock->now()};
    }
    return report;
}

Result<WeatherReport, std::string> get_weather(Runtime& runtime, const store::StoreHandle& pool,
                                               const std::shared_ptr<WeatherService>& service) {
    auto stored = store::settings_get_value(pool, "weather_place");
    if (!stored) return fail(store::database_error_to_string(std::move(stored).error()));
    auto done = runtime.run_blocking([service, place = stored->value_or("")] { return service->report_for(place); });
    if (!done) return fail(runtime_error_to_string(std::move(done).error()));
    if (!*done) return fail(std::string(to_string(done->error())));
    return std::move(**done);
}

}  // namespace brimvale::controls
