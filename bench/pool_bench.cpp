// The store pool's cost per statement, as the page sees it: the round trip of `settings_get`
// (one pooled statement) against that of `get_assistant_state` (a synchronous command that does not
// touch the store), both through a running harness and the same client in the same run; and that
// cheap round trip against a plain WebSocket echo server's over loopback. The echo server runs in a
// process of its own, as the harness does, so both answers cross the same process boundary.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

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

// The test peers' echo server in a child process: it reports its port on a pipe and ends when the
// pipe from this process closes.
class EchoServerProcess {
public:
    EchoServerProcess() {
        int to_child[2], from_child[2];
        if (::pipe(to_child) != 0) return;
        if (::pipe(from_child) != 0) {
            ::close(to_child[0]);
            ::close(to_child[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(to_child[1]);
            ::close(from_child[0]);
            int status = 1;
            {
                brimvale::peers::WsPeer peer;
                const std::uint16_t port = peer.port();
                if (::write(from_child[1], &port, sizeof port) == sizeof port) {
                    char byte;
                    while (::read(to_child[0], &byte, 1) > 0) {
                    }
                    status = 0;
                }
            }
            ::_exit(status);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        m_keep_alive = to_child[1];
        std::uint16_t port = 0;
        if (m_pid > 0 && ::read(from_child[0], &port, sizeof port) == sizeof port) m_port = port;
        ::close(from_child[0]);
    }
    ~EchoServerProcess() {
        if (m_keep_alive >= 0) ::close(m_keep_alive);
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    }
    EchoServerProcess(const EchoServerProcess&) = delete;
    EchoServerProcess& operator=(const EchoServerProcess&) = delete;

    std::optional<std::string> url() const {
        if (!m_port) return std::nullopt;
        return "ws://127.0.0.1:" + std::to_string(*m_port) + "/";
    }

private:
    pid_t m_pid = -1;
    int m_keep_alive = -1;
    std::optional<std::uint16_t> m_port;
};

// The threads a process has now, from /proc.
double thread_count(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "Threads:") {
            double count = 0;
            status >> count;
            return count;
        }
    }
    return 0;
}

// `total` settings_get over `connections` connections, each keeping `in_flight` unanswered; the
// seconds from the first request to the last answer. Each connection has a thread of its own.
double spread_burst(const std::string& url, int connections, int in_flight, int total, bool& replies_ok) {
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int c = 0; c < connections; ++c) clients.push_back(std::make_unique<WsClient>(url));
    std::atomic<bool> all_ok{true};
    const std::string request = json{{"id", 1}, {"cmd", "settings_get"}, {"args", {{"key", "panel_scale"}}}}.dump();
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        const int share = total / connections + (c < total % connections ? 1 : 0);
        threads.emplace_back([&, client = clients[c].get(), share] {
            int sent = 0, answered = 0;
            for (; sent < std::min(in_flight, share); ++sent) client->send_text(request);
            while (answered < share) {
                const std::string reply = client->receive_text();
                if (reply.starts_with("{\"event\"")) continue;
                ++answered;
                if (reply.find("\"ok\":true") == std::string::npos) all_ok = false;
                if (sent < share) {
                    client->send_text(request);
                    ++sent;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!all_ok) replies_ok = false;
    return seconds;
}

double median_us(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int main() {
    // Forked first, while this process has a single thread.
    EchoServerProcess echo_server;
    const auto echo_url = echo_server.url();
    if (!echo_url) {
        std::fprintf(stderr, "the echo server did not start\n");
        return 1;
    }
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
            WsClient echo(*echo_url);
            // One round trip as the client sees it: the request's text is made before the clock
            // starts, and the reply's raw frame is read whole before it stops; the reply is checked
            // after, outside the timed span. The same for the harness and the echo server, which
            // answers with the request itself.
            int id = 0;
            bool replies_ok = true;
            auto round_trip = [&](WsClient& client, const char* cmd, const json& args, bool echoed) {
                const int sent_id = ++id;
                const std::string request = json{{"id", sent_id}, {"cmd", cmd}, {"args", args}}.dump();
                const auto start = Clock::now();
                client.send_text(request);
                std::string reply = client.receive_text();
                while (!echoed && reply.starts_with("{\"event\"")) reply = client.receive_text();
                const double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                const json answer = json::parse(reply, nullptr, false);
                const bool ok = echoed ? reply == request
                                       : answer.is_object() && answer.value("id", 0) == sent_id && answer.value("ok", false);
                replies_ok = replies_ok && ok;
                return took;
            };
            const json key = {{"key", "mascot_name"}};
            // Each figure's two round trips are timed in a pair of their own, interleaved so both see
            // the same machine load, and in a turning order so neither always follows the other; the
            // first rounds warm up. A third kind in the same rotation changes its neighbours' figures:
            // with settings_get (answered from a pool thread) among them, the scheduler ran the echo
            // server's thread on the client's own processor straight after it in almost every run,
            // instead of waking an idle one, and the echo's round trip was a third shorter, while the
            // harness's stayed the same.
            constexpr int rounds = 3000, warm_up = 300;
            auto paired = [&](auto first, auto second) {
                std::pair<std::vector<double>, std::vector<double>> calls;
                for (int i = 0; i < rounds; ++i) {
                    double a = 0, b = 0;
                    if (i % 2 == 0) {
                        a = first();
                        b = second();
                    } else {
                        b = second();
                        a = first();
                    }
                    if (i < warm_up) continue;
                    calls.first.push_back(a);
                    calls.second.push_back(b);
                }
                return std::pair{median_us(calls.first), median_us(calls.second)};
            };
            auto sync_call = [&] { return round_trip(ipc, "get_assistant_state", json::object(), false); };
            auto echo_call = [&] { return round_trip(echo, "get_assistant_state", json::object(), true); };
            auto store_call = [&] { return round_trip(ipc, "settings_get", key, false); };
            const auto [sync_us, echo_us] = paired(sync_call, echo_call);
            const auto [store_us, sync_beside_store_us] = paired(store_call, sync_call);
            if (!replies_ok) std::fprintf(stderr, "a reply was not the one expected\n");
            brimvale::bench::report_ratio_in("get_assistant_state round trip through the harness, p50", sync_us,
                                             "plain WebSocket echo server", echo_us, 1.5, "us");
            brimvale::bench::report_ratio_in("settings_get round trip through the harness, p50", store_us,
                                             "get_assistant_state round trip", sync_beside_store_us, 1.5, "us");
            // A stalled speaker read under 64 panel polls: the worst round trip of four other
            // commands, held against 200 ms.
            WsClient control(json::parse(*line)["control"].get<std::string>());
            control.send(json{{"id", 1}, {"op", "controls_sim_fault"}, {"operation", "sound.default_output"}, {"fault", "stall"}});
            (void)control.receive_text();
            WsClient busy(json::parse(*line)["ipc"].get<std::string>());
            for (int i = 0; i < 64; ++i) busy.send(json{{"id", 1000 + i}, {"cmd", "controls_state"}, {"args", json::object()}});
            const std::vector<std::pair<const char*, json>> others = {
                {"speed_last", json::object()},
                {"settings_get", {{"key", "panel_scale"}}},
                {"clipboard_list", {{"query", ""}}},
                {"tasks_list", json::object()},
            };
            double worst_us = 0;
            for (int round = 0; round < 20; ++round)
                for (const auto& [cmd, args] : others) worst_us = std::max(worst_us, round_trip(ipc, cmd, args, false));
            control.send(json{{"id", 2}, {"op", "controls_sim_release"}});
            (void)control.receive_text();
            for (int answered = 0; answered < 64;)
                if (!busy.receive_text().starts_with("{\"event\"")) ++answered;
            brimvale::bench::report_below("slowest of four commands while a control read stalls under 64 polls",
                                          worst_us / 1e6, 0.2);
            // A burst: 10,000 settings_get in flight at once on one connection, against the same
            // 10,000 over 8 connections of 64 in flight each; and the harness's threads after it.
            const std::string ipc_url = json::parse(*line)["ipc"].get<std::string>();
            const double threads_before = thread_count(harness.pid());
            const double spread_s = spread_burst(ipc_url, 8, 64, 10'000, replies_ok);
            const double burst_s = spread_burst(ipc_url, 1, 10'000, 10'000, replies_ok);
            const double threads_after = thread_count(harness.pid());
            brimvale::bench::report_ratio("10,000 settings_get in flight at once on one connection", burst_s,
                                          "the same over 8 connections of 64 in flight each", spread_s, 1.25);
            brimvale::bench::report_ratio_in("harness threads after 10,000 settings_get in flight on one connection",
                                             threads_after, "its threads before", threads_before, 1.5, "threads");
            status = replies_ok ? 0 : 1;
        }
        harness.close_stdin();
        (void)harness.wait(std::chrono::seconds(10));
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return status;
}
