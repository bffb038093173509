// The store pool's cost per statement, as the page sees it: the round trip of `settings_get`
// (one pooled statement) against that of `get_assistant_state` (a synchronous command that does not
// touch the store), both through a running harness and the same client in the same run; and that
// cheap round trip against a plain WebSocket echo server's over loopback.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "peers/ws_peer.h"
#include "report.h"
#include "support/harness_client.h"
#include "support/process.h"

namespace {

using namespace brimvale::testing;
using Clock = std::chrono::steady_clock;

double median_us(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / ("brimvale-pool-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    int status = 1;
    {
        ChildProcess harness({BRIMVALE_HARNESS_PATH, "--data-dir", (dir / "data").string()});
        auto line = harness.read_line(std::chrono::seconds(60));
        if (!line) {
            std::fprintf(stderr, "the harness did not start\n");
        } else {
            WsClient ipc(json::parse(*line)["ipc"].get<std::string>());
            int id = 0;
            auto round_trip = [&](const char* cmd, const json& args) {
                const auto start = Clock::now();
                (void)ipc.call({{"id", ++id}, {"cmd", cmd}, {"args", args}});
                return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            };
            // The transport's own floor: a plain WebSocket echo server over loopback, the same client.
            brimvale::peers::WsPeer echo_peer;
            WsClient echo(echo_peer.url("/"));
            auto echo_trip = [&] {
                const auto start = Clock::now();
                (void)echo.call({{"id", ++id}, {"cmd", "get_assistant_state"}, {"args", json::object()}});
                return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            };
            const json key = {{"key", "mascot_name"}};
            std::vector<double> store_calls, sync_calls, echo_calls;
            // Interleaved, so both see the same machine load; the first rounds warm up.
            constexpr int rounds = 3000, warm_up = 300;
            for (int i = 0; i < rounds; ++i) {
                const double s = round_trip("settings_get", key);
                const double a = round_trip("get_assistant_state", json::object());
                const double e = echo_trip();
                if (i < warm_up) continue;
                echo_calls.push_back(e);
                store_calls.push_back(s);
                sync_calls.push_back(a);
            }
            const double store_us = median_us(store_calls), sync_us = median_us(sync_calls),
                         echo_us = median_us(echo_calls);
            brimvale::bench::report_ratio_in("get_assistant_state round trip through the harness, p50", sync_us,
                                             "plain WebSocket echo server", echo_us, 1.5, "us");
            brimvale::bench::report_ratio_in("settings_get round trip through the harness, p50", store_us,
                                             "get_assistant_state round trip", sync_us, 1.5, "us");
            status = 0;
        }
        harness.close_stdin();
        (void)harness.wait(std::chrono::seconds(10));
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return status;
}
