#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <expected>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/hash.h"
#include "base/runtime.h"
#include "base/text.h"
#include "report.h"

static void BM_ChannelSendRecv(benchmark::State& state) {
    auto [tx, rx] = brimvale::make_channel<int>(256);
    for (auto _ : state) {
        tx.try_send(1);
        benchmark::DoNotOptimize(rx.try_recv());
    }
}
BENCHMARK(BM_ChannelSendRecv);

static void BM_TrimLower200(benchmark::State& state) {
    std::string text = "\u3000  ";
    while (text.size() < 190) text += "Stra\u00DFe \u039F\u0394\u039F\u03A3 Hello ";
    text += " \u00A0";
    for (auto _ : state) benchmark::DoNotOptimize(brimvale::to_lower_full(brimvale::trim_white_space(text)));
}
BENCHMARK(BM_TrimLower200);

static void BM_Sha384_4KiB(benchmark::State& state) {
    const std::vector<std::uint8_t> data(4096, 0x5a);
    for (auto _ : state) benchmark::DoNotOptimize(brimvale::sha384_hex(data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_Sha384_4KiB);

static void BM_SipHash13_64B(benchmark::State& state) {
    const std::vector<std::uint8_t> data(64, 0x21);
    for (auto _ : state) benchmark::DoNotOptimize(brimvale::siphash13(1, 2, data));
}
BENCHMARK(BM_SipHash13_64B);

namespace {

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

template <class P>
bool wait_until(P done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A burst of 500 tasks that each hold a thread of the task pool at once, then rest: the memory the
// process holds once the pool is back to its standing thread, against before the burst. The pool
// must give the ended threads' memory back by itself: no thread is started after the burst.
void burst_memory_figure() {
    constexpr int kBurst = 500;
    auto starts = std::make_shared<std::atomic<int>>(0);
    auto rt = brimvale::Runtime::create({
        .workers = 1,
        .task_threads = kBurst,
        .idle_timeout = std::chrono::milliseconds(100),
        .start_thread = [starts](std::string_view, std::function<void()> body)
            -> std::expected<std::thread, std::error_code> {
            ++*starts;
            return std::thread(std::move(body));
        },
    });
    auto settled = [&] { return rt->pool_threads() == 3 && rt->unjoined_threads() == 0; };
    // At rest before: a first task has run, so the pools' standing threads have done some work.
    std::atomic<bool> warmed{false};
    rt->spawn([&] { warmed = true; });
    if (!wait_until([&] { return warmed.load() && settled(); }, std::chrono::seconds(30))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double before = resident_mib();

    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> holding{0};
    for (int i = 0; i < kBurst; ++i) rt->spawn([&] {
        ++holding;
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return open; });
    });
    if (!wait_until([&] { return holding.load() == kBurst; }, std::chrono::seconds(60))) return;
    const int started = starts->load();
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    opened.notify_all();
    if (!wait_until(settled, std::chrono::seconds(60))) {
        std::fprintf(stderr, "runtime burst: the task pool did not settle\n");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double after = resident_mib();
    const int new_starts = starts->load() - started;
    std::printf("runtime burst: resident %.2f MiB before, %.2f MiB after %d threads, %d threads started since\n",
                before, after, kBurst, new_starts);
    // A start after the burst would join the ended threads for the pool: such a run measures nothing.
    brimvale::bench::report_below_in("resident memory at rest after a 500-thread burst, over before, no thread started",
                                     new_starts == 0 ? after - before : 1e9, 1.0, "MiB");
    rt->shutdown();
}

}  // namespace

int main(int argc, char** argv) {
    // First, while the process is small and has no other threads.
    burst_memory_figure();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
