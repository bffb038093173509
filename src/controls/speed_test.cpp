#include "controls/speed_test.h"

#include <cmath>

#include "base/net/http_client.h"
#include "controls/service_json.h"
#include "store/database_error.h"
#include "store/settings.h"

namespace brimvale::controls {

namespace {

double seconds_since(const net::NetClock& clock, MonoTime start) {
    return std::chrono::duration<double>(clock.now() - start).count();
}

nlohmann::ordered_json number_or_null(double v) {
    if (!std::isfinite(v)) return nullptr;
    return v;
}

std::optional<double> measure_download(net::HttpClient& client, const SpeedTestSetup& setup,
                                       const SpeedTestLimits& limits) {
    const MonoTime start = setup.clock.now();
    net::HttpRequest request;
    request.url = setup.base + "/__down?bytes=" + std::to_string(limits.download_bytes);
    // A service that sends more than it was asked for is cut off, not followed for ever.
    request.max_body_bytes = static_cast<std::size_t>(limits.download_bytes) + 1024 * 1024;
    auto stream = client.open(request);
    if (!stream) return std::nullopt;
    // An error page measures nothing but the error page.
    if (stream->status() < 200 || stream->status() > 299) return std::nullopt;
    std::uint64_t bytes = 0;
    while (true) {
        auto chunk = stream->next_chunk();
        if (!chunk) return std::nullopt;
        if (!*chunk) break;
        bytes += (*chunk)->size();
        if (std::chrono::duration_cast<std::chrono::seconds>(setup.clock.now() - start) > limits.download_cut) break;
    }
    const double elapsed = seconds_since(setup.clock, start);
    if (elapsed <= 0) return 0.0;
    return static_cast<double>(bytes) * 8 / elapsed / 1'000'000;
}

double measure_upload(net::HttpClient& client, const SpeedTestSetup& setup, const SpeedTestLimits& limits) {
    net::HttpRequest request;
    request.method = "POST";
    request.url = setup.base + "/__up";
    request.body.assign(limits.upload_bytes, '\0');
    const MonoTime start = setup.clock.now();
    auto stream = client.open(request);
    if (!stream) return 0;
    if (stream->status() >= 400 && stream->status() <= 599) return 0;
    const double elapsed = seconds_since(setup.clock, start);
    if (elapsed <= 0) return 0;
    return static_cast<double>(limits.upload_bytes) * 8 / elapsed / 1'000'000;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const SpeedResult& r) {
    j = nlohmann::ordered_json::object();
    j["download_mbps"] = number_or_null(r.download_mbps);
    j["upload_mbps"] = number_or_null(r.upload_mbps);
    j["tested_utc"] = r.tested_utc;
}

std::optional<SpeedResult> parse_speed_result(std::string_view text) {
    auto value = parse_service_json(text, {"download_mbps", "upload_mbps", "tested_utc"});
    if (!value) return std::nullopt;
    const nlohmann::json *down = nullptr, *up = nullptr, *when = nullptr;
    if (value->is_array()) {
        if (value->size() != 3) return std::nullopt;
        down = &(*value)[0];
        up = &(*value)[1];
        when = &(*value)[2];
    } else if (value->is_object()) {
        auto member = [&](const char* key) -> const nlohmann::json* {
            auto it = value->find(key);
            return it == value->end() ? nullptr : &*it;
        };
        down = member("download_mbps");
        up = member("upload_mbps");
        when = member("tested_utc");
    }
    if (!down || !up || !when || !down->is_number() || !up->is_number()) return std::nullopt;
    auto tested = json_i64(*when);
    if (!tested) return std::nullopt;
    return SpeedResult{down->get<double>(), up->get<double>(), *tested};
}

std::optional<SpeedResult> run_speed_test(const SpeedTestSetup& setup, const SpeedTestLimits& limits) {
    SpeedResult result;
    result.tested_utc = setup.wall->now_utc();
    net::HttpClientOptions options;
    options.tls = setup.tls;
    options.clock = setup.clock;
    options.timeouts.total = limits.timeout;
    options.user_agent = "Brimvale/0.1";
    options.reuse_connections = false;
    auto client = net::HttpClient::create(std::move(options));
    if (!client) return std::nullopt;
    auto down = measure_download(**client, setup, limits);
    if (!down) return std::nullopt;
    result.download_mbps = *down;
    result.upload_mbps = measure_upload(**client, setup, limits);
    return result;
}

Result<SpeedResult, std::string> speed_run(Runtime& runtime, const store::StoreHandle& pool, const SpeedTest& test) {
    auto done = runtime.run_blocking([setup = test.setup()] { return run_speed_test(setup); });
    if (!done) return fail(runtime_error_to_string(std::move(done).error()));
    if (!*done) return fail(std::string(kSpeedUnreachable));
    const auto& result = **done;
    nlohmann::ordered_json j = result;
    if (auto stored = store::settings_set_value(pool, "speed_last", j.dump()); !stored)
        return fail(store::database_error_to_string(std::move(stored).error()));
    return result;
}

Result<std::optional<SpeedResult>, std::string> speed_last(const store::StoreHandle& pool) {
    auto stored = store::settings_get_value(pool, "speed_last");
    if (!stored) return fail(store::database_error_to_string(std::move(stored).error()));
    if (!*stored) return std::optional<SpeedResult>();
    return parse_speed_result(**stored);
}

}  // namespace brimvale::controls
