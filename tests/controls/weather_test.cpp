#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "controls/outside_fixture.h"
#include "controls/service_json.h"
#include "controls/weather.h"
#include "store/settings.h"

using namespace brimvale;
using namespace brimvale::controls;
using brimvale::peers::PeerReply;
using brimvale::peers::PeerRequest;

namespace {

constexpr const char* kBerlin = R"({"results":[{"name":"Berlin","latitude":52.52,"longitude":13.41,"country":"Germany"},{"name":"Berlin","latitude":1,"longitude":2}]})";
constexpr const char* kSunny = R"({"current":{"temperature_2m":21.37,"weather_code":0,"is_day":1}})";

}  // namespace

class Weather : public fixture::OutsideFixture {
protected:
    std::mutex mutex;
    std::function<PeerReply(const PeerRequest&)> geocode = [](const PeerRequest&) { return PeerReply::json(kBerlin); };
    std::function<PeerReply(const PeerRequest&)> forecast = [](const PeerRequest&) { return PeerReply::json(kSunny); };
    peers::HttpPeer peer{[this](const PeerRequest& r) {
                             std::lock_guard lock(mutex);
                             return r.target.starts_with("/v1/search") ? geocode(r) : forecast(r);
                         },
                         tls_options()};
    std::shared_ptr<WeatherService> service = make();

    std::shared_ptr<WeatherService> make() {
        platform::OutsideServices services;
        services.endpoints.geocoding = peer.url("");
        services.endpoints.weather_forecast = peer.url("");
        if (services.endpoints.geocoding.ends_with('/')) services.endpoints.geocoding.pop_back();
        services.endpoints.weather_forecast = services.endpoints.geocoding;
        services.tls = fixture::trusting_tls();
        services.clock = net_clock;
        return *WeatherService::create(services, clock);
    }
    void answer(std::string geo, std::string fc, int geo_status = 200) {
        std::lock_guard lock(mutex);
        geocode = [geo, geo_status](const PeerRequest&) { return PeerReply::json(geo, geo_status); };
        forecast = [fc](const PeerRequest&) { return PeerReply::json(fc); };
    }
    std::string error_for(std::string_view place) {
        auto r = service->report_for(place);
        return r ? std::string("ok") : std::string(to_string(r.error()));
    }
};

TEST_F(Weather, LooksThePlaceUpAndAsksForTheForecast) {
    auto report = service->report_for("  Berlin \t");
    ASSERT_TRUE(report);
    EXPECT_EQ(nlohmann::ordered_json(*report).dump(),
              R"({"place":"Berlin, Germany","temperature_c":21.37,"description":"Clear","icon":"clear","is_day":true})");
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v1/search?name=Berlin&count=1&language=en");
    EXPECT_EQ(requests[1].target, "/v1/forecast?latitude=52.52&longitude=13.41&current=temperature_2m%2Cweather_code%2Cis_day");
    EXPECT_EQ(requests[0].header("user-agent"), "Brimvale/0.1");
}

TEST_F(Weather, NoPlaceSendsNothing) {
    for (std::string place : {std::string(""), std::string(" \t\r\n "), std::string(101, 'x')})
        EXPECT_EQ(error_for(place), "no location is set") << place.size();
    EXPECT_TRUE(peer.requests().empty());
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += "ö";
    EXPECT_EQ(error_for(hundred), "ok");
    EXPECT_EQ(peer.requests()[0].target.substr(0, 26), "/v1/search?name=%C3%B6%C3%");
}

TEST_F(Weather, CacheHoldsFor599SecondsAndFoldsOnlyAsciiCase) {
    ASSERT_TRUE(service->report_for("Berlin"));
    clock->advance(std::chrono::seconds(599));
    answer(R"({"results":[{"name":"Elsewhere","latitude":0,"longitude":0}]})", kSunny);
    EXPECT_EQ(service->report_for(" BERLIN ")->place, "Berlin, Germany");
    EXPECT_EQ(peer.requests().size(), 2u);
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(service->report_for("berlin")->place, "Elsewhere");
    EXPECT_EQ(peer.requests().size(), 4u);

    ASSERT_TRUE(service->report_for("Ölberg"));
    ASSERT_TRUE(service->report_for("ölberg"));
    EXPECT_EQ(peer.requests().size(), 8u);
}

TEST_F(Weather, RepliesAndTheirAnswers) {
    struct Case {
        std::string geo;
        std::string forecast;
        int geo_status;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"{}", kSunny, 200, "location not found"},
        {R"({"results":null})", kSunny, 200, "location not found"},
        {R"({"results":[]})", kSunny, 200, "location not found"},
        {"{}", kSunny, 500, "weather service unavailable"},  // an error page is no answer about the place
        {"<html>", kSunny, 200, "weather service unavailable"},
        {R"({"results":[]} x)", kSunny, 200, "weather service unavailable"},
        {R"({"results":[{"name":"X","longitude":1}]})", kSunny, 200, "weather service unavailable"},
        {R"({"results":[],"results":[]})", kSunny, 200, "weather service unavailable"},
        {kBerlin, "{}", 200, "weather service unavailable"},
        {kBerlin, R"({"current":null})", 200, "weather service unavailable"},
        {kBerlin, R"({"current":{"temperature_2m":1,"weather_code":3.0,"is_day":1}})", 200, "weather service unavailable"},
        {kBerlin, R"({"current":{"temperature_2m":1,"weather_code":1e2,"is_day":1}})", 200, "weather service unavailable"},
        {kBerlin, R"({"current":{"temperature_2m":1,"weather_code":9223372036854775808,"is_day":1}})", 200, "weather service unavailable"},
        {kBerlin, R"({"current":{"temperature_2m":"1","weather_code":1,"is_day":1}})", 200, "weather service unavailable"},
        {kBerlin, std::string(70, '[') + std::string(70, ']'), 200, "weather service unavailable"},
    };
    int n = 0;
    for (const auto& c : cases) {
        answer(c.geo, c.forecast, c.geo_status);
        EXPECT_EQ(error_for("Place " + std::to_string(n++)), c.expected) << c.geo << " / " << c.forecast;
    }
}

TEST_F(Weather, CodesDaylightAndNames) {
    answer(R"({"results":[{"name":"Madrid","latitude":40,"longitude":-3.7,"country":""}]})",
           R"({"current":{"temperature_2m":-2,"weather_code":52,"is_day":2}})");
    auto r = service->report_for("Madrid");
    ASSERT_TRUE(r);
    EXPECT_EQ(nlohmann::ordered_json(*r).dump(),
              R"({"place":"Madrid","temperature_c":-2.0,"description":"Unknown","icon":"cloudy","is_day":false})");
    EXPECT_EQ(peer.requests().back().target.substr(0, 37), "/v1/forecast?latitude=40&longitude=-3");
    for (auto [code, text] : std::vector<std::pair<int, std::string_view>>{
             {0, "Clear"}, {1, "Mostly clear"}, {2, "Partly cloudy"}, {3, "Overcast"}, {48, "Fog"}, {57, "Drizzle"},
             {82, "Rain"}, {86, "Snow"}, {99, "Thunderstorm"}, {-1, "Unknown"}, {100, "Unknown"}, {4, "Unknown"}})
        EXPECT_EQ(describe_weather_code(code).description, text) << code;
    EXPECT_EQ(coordinate_text(52.52), "52.52");
    EXPECT_EQ(coordinate_text(-0.1257), "-0.1257");
    EXPECT_EQ(coordinate_text(10.0), "10");
    EXPECT_EQ(coordinate_text(1e-7), "0.0000001");
    EXPECT_EQ(form_encode("São Paulo*-._~"), "S%C3%A3o+Paulo*-._%7E");
}

TEST_F(Weather, AStalledForecastTimesOutAndAnOldEntryIsNotAnswered) {
    ASSERT_TRUE(service->report_for("Berlin"));
    clock->advance(std::chrono::seconds(600));
    {
        std::lock_guard lock(mutex);
        forecast = [](const PeerRequest&) { return PeerReply::stall(); };
    }
    auto call = std::async(std::launch::async, [&] { return service->report_for("Berlin"); });
    advance_until(call);
    auto r = call.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), WeatherError::unavailable);
}

TEST_F(Weather, CommandReadsThePlaceSetting) {
    EXPECT_EQ(get_weather(*runtime, pool, service).error(), "no location is set");
    ASSERT_TRUE(store::settings_set_value(pool, "weather_place", "Berlin"));
    EXPECT_EQ(get_weather(*runtime, pool, service)->place, "Berlin, Germany");
}
