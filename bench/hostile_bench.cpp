// The harness's private memory and threads after hostile clients: read once it has started, then again once
// deeply nested calls, 16 MB frames, an oversized frame, a page that stops reading (fed broadcasts
// until it is cut off) and a few hundred short connections have come and gone. Held against the
// first reading; the largest reading in between is printed beside it.
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "report.h"
#include "support/harness_client.h"
#include "support/process.h"

namespace {

using namespace brimvale::testing;
using namespace std::chrono_literals;

// Private_Dirty of a process, in MiB: the pages it has written that no other process shares (its
// heap, stacks and buffers). Private_Clean is left out: the clean pages of its libraries count as
// private only while no other process maps the same library, which changes with what else runs.
double private_mib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    double mib = 0;
    while (std::getline(in, line)) {
        char key[64];
        double kb = 0;
        if (std::sscanf(line.c_str(), "%63s %lf kB", key, &kb) != 2) continue;  // the range line
        const std::string k = key;
        if (k == "Private_Dirty:") mib += kb / 1024;
    }
    return mib;
}

// The hostile clients of the harness's test suite, one after another; false when the harness
// stopped answering.
bool run_hostile_clients(const std::string& ipc_url, const std::string& control_url, pid_t pid, double& peak) {
    auto sample = [&] { peak = std::max(peak, private_mib(pid)); };
    HostileClient ipc(ipc_url);
    HostileClient control(control_url);
    for (int i = 0; i < 4; ++i) {
        if (!ipc.try_send_text(R"({"id":1,"cmd":"settings_get","args":)" + nested(150'000) + "}") ||
            !ipc.reply_text())
            return false;
        if (!control.try_send_text(R"({"id":2,"op":"set_monitors","monitors":)" + nested(150'000) + "}") ||
            !control.reply_text())
            return false;
    }
    sample();
    // Just under the page channel's limit, answered; then over it, which closes that connection.
    const std::string big = R"({"id":3,"cmd":"no_such_cmd","args":{"v":")" + std::string(16'000'000, 'a') + "\"}}";
    for (int i = 0; i < 4; ++i) {
        if (!ipc.try_send_text(big) || !ipc.reply_text()) return false;
        sample();
        HostileClient oversized(ipc_url);
        (void)oversized.try_send_text(std::string(17 * 1024 * 1024, ' '));
        (void)oversized.receive();
    }
    // A page that stops reading, fed 1 MiB events until it is cut off; the emitter reads its own.
    {
        HostileClient stalled(ipc_url, "", 4096);
        if (!stalled.try_send_text(R"({"id":4,"cmd":"event:listen","args":{"event":"big"}})") ||
            !stalled.reply_text())
            return false;
        const std::string emit =
            R"({"id":5,"cmd":"event:emit","args":{"event":"big","payload":")" + std::string(1024 * 1024, 'p') + "\"}}";
        for (int i = 0; i < 64 && !stalled.cut_off(0ms); ++i) {
            if (!ipc.try_send_text(emit) || !ipc.reply_text()) return false;
            sample();
        }
        if (!stalled.cut_off(30s)) {
            std::fprintf(stderr, "the stalled page was never cut off\n");
            return false;
        }
    }
    // Many short connections, each with one call.
    for (int i = 0; i < 300; ++i) {
        HostileClient c(ipc_url);
        if (!c.try_send_text(R"({"id":6,"cmd":"event:listen","args":{"event":"x"}})") || !c.reply_text()) return false;
    }
    sample();
    return true;
}

// The threads of a process now.
int thread_count(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    return 0;
}

// The harness's resting size: the lowest of 20 readings over 5 s, so that what the last
// connections' work still holds for a moment has been let go.
double resting_mib(pid_t pid) {
    double lowest = private_mib(pid);
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(250ms);
        lowest = std::min(lowest, private_mib(pid));
    }
    return lowest;
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / ("brimvale-hostile-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    int status = 1;
    {
        ChildProcess harness({BRIMVALE_HARNESS_PATH, "--data-dir", (dir / "data").string()});
        auto line = harness.read_line(60s);
        if (!line) {
            std::fprintf(stderr, "the harness did not start\n");
        } else {
            const auto ready = json::parse(*line);
            const auto ipc = ready["ipc"].get<std::string>(), control = ready["control"].get<std::string>();
            {
                // A page and the control channel that have each made a call: the harness as a test finds it.
                HostileClient page(ipc), ops(control);
                (void)page.try_send_text(R"({"id":1,"cmd":"event:listen","args":{"event":"x"}})");
                (void)page.reply_text();
                (void)ops.try_send_text(R"({"id":1,"op":"window_state"})");
                (void)ops.reply_text();
            }
            const double start = resting_mib(harness.pid());
            const int threads_at_start = thread_count(harness.pid());
            double peak = start;
            if (run_hostile_clients(ipc, control, harness.pid(), peak)) {
                const double after = resting_mib(harness.pid());
                const int threads_after = thread_count(harness.pid());
                std::printf("harness threads: %d at start, %d after the hostile clients\n", threads_at_start,
                            threads_after);
                // At most 8 more than at start.
                brimvale::bench::report_below_in("harness threads gained over the hostile clients",
                                                 threads_after - threads_at_start, 9, "threads");
                std::printf("harness private memory: %.1f MiB at start, %.1f MiB at the most, %.1f MiB after\n", start,
                            peak, after);
                brimvale::bench::report_ratio_in("harness private memory after hostile clients", after,
                                                 "private memory at start", start, 1.2, "MiB");
                status = 0;
            } else {
                std::fprintf(stderr, "the harness stopped answering the hostile clients\n");
            }
        }
        harness.close_stdin();
        (void)harness.wait(10s);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return status;
}
