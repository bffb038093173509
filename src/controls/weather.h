#pragma once
// Weather: the place the user typed, looked up with the geocoding service, and the current
// conditions there from the forecast service. The last report is kept for ten minutes.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/net/http_client.h"
#include "base/result.h"
#include "base/runtime.h"
#include "platform/outside_services.h"
#include "store/store_handle.h"

namespace brimvale::controls {

enum class WeatherIcon { clear, partly_cloudy, cloudy, fog, rain, snow, storm };
enum class WeatherError { no_location, not_found, unavailable };
std::string_view to_string(WeatherError error);

struct WeatherReport {
    std::string place;
    double temperature_c = 0;
    std::string description;
    WeatherIcon icon = WeatherIcon::cloudy;
    bool is_day = false;
};
void to_json(nlohmann::ordered_json& j, const WeatherReport& report);

struct WeatherCode {
    std::string_view description;
    WeatherIcon icon;
};
WeatherCode describe_weather_code(std::int64_t code);
// The shortest text that reads back to the same double, never with an exponent.
std::string coordinate_text(double value);

class WeatherService {
public:
    static constexpr auto kCacheAge = std::chrono::seconds(600);
    static constexpr auto kTimeout = std::chrono::seconds(8);

    // Nothing when the client cannot be built.
    static Result<std::shared_ptr<WeatherService>, std::string> create(const platform::OutsideServices& services,
                                                                      std::shared_ptr<const MonotonicClock> clock);

    // The place as stored in the setting, not yet trimmed.
    Result<WeatherReport, WeatherError> report_for(std::string_view place);

private:
    struct Entry {
        std::string key;
        WeatherReport report;
        MonoTime stored{};
    };

    WeatherService(std::shared_ptr<net::HttpClient> client, std::string geocoding, std::string forecast,
                   std::shared_ptr<const MonotonicClock> clock);
    Result<std::string, WeatherError> fetch(const std::string& url);

    std::shared_ptr<net::HttpClient> m_client;
    std::string m_geocoding;
    std::string m_forecast;
    std::shared_ptr<const MonotonicClock> m_clock;
    std::mutex m_mutex;
    std::optional<Entry> m_cache;
};

Result<WeatherReport, std::string> get_weather(Runtime& runtime, const store::StoreHandle& pool,
                                               const std::shared_ptr<WeatherService>& service);

}  // namespace brimvale::controls
