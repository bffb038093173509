// Wallpaper previews of pictures built to exhaust memory, within a fixed heap bound, and the
// statistics sample the stats panel polls every 1.5 s, beside bare reads of /proc.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include "controls/stats.h"
#include "controls/wallpaper.h"
#include "platform/linux/status_backends.h"
#include "report.h"

namespace {

// Heap use of this process, to hold a preview's peak against its bound.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    const auto live = g_live.fetch_add(n) + n;
    for (auto peak = g_peak.load(); live > peak && !g_peak.compare_exchange_weak(peak, live);) {
    }
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    void* base = static_cast<char*>(p) - 16;
    g_live.fetch_sub(*static_cast<std::size_t*>(base));
    std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
// The library's temporary buffers (stable_sort) come from these: they must pair with the above.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return operator new(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace {

using namespace brimvale;
namespace fs = std::filesystem;

constexpr std::size_t kPreviewBound = 64u << 20;  // 64 MiB of heap for one preview

fs::path scratch() {
    static const fs::path dir = fs::temp_directory_path() / ("brimvale-bench-controls-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

void write(const fs::path& path, const imaging::Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

imaging::Bytes png_of(std::uint32_t w, std::uint32_t h) {
    return *imaging::encode_png({w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 120)});
}

imaging::Bytes declaring(imaging::Bytes png, std::uint32_t w, std::uint32_t h) {
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
    }
    const auto crc = ::crc32(0, &png[12], 17);
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return png;
}

std::optional<std::string> slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

void preview(benchmark::State& state, const fs::path& picture) {
    std::size_t worst = 0;
    for (auto _ : state) {
        const auto base = g_live.load();
        g_peak.store(base);
        auto r = controls::make_preview(picture);
        benchmark::DoNotOptimize(r);
        worst = std::max(worst, g_peak.load() - base);
    }
    state.counters["peak_heap_MiB"] = static_cast<double>(worst) / (1 << 20);
    std::printf("preview %s: peak heap %.2f MiB (bound %zu MiB): %s\n", picture.filename().c_str(),
                static_cast<double>(worst) / (1 << 20), kPreviewBound >> 20, worst <= kPreviewBound ? "met" : "NOT met");
}

void BM_PreviewNeedle(benchmark::State& state) {
    const auto path = scratch() / "needle.png";
    if (!fs::exists(path)) write(path, png_of(1, 20000));
    preview(state, path);
}
BENCHMARK(BM_PreviewNeedle)->Unit(benchmark::kMillisecond);

void BM_PreviewDeclaredHuge(benchmark::State& state) {
    const auto path = scratch() / "huge.png";
    if (!fs::exists(path)) write(path, declaring(png_of(2, 2), 30000, 30000));
    preview(state, path);
}
BENCHMARK(BM_PreviewDeclaredHuge)->Unit(benchmark::kMillisecond);

void BM_StatsSample(benchmark::State& state) {
    controls::StatsCollector collector(platform::make_proc_system_info(), std::make_shared<SystemMonotonicClock>());
    std::size_t processes = 0;
    for (auto _ : state) {
        auto s = collector.collect_stats();
        processes = s.process_count;
        benchmark::DoNotOptimize(s);
    }
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_StatsSample)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The process list alone, as the first sample takes it: every process named and its status read,
// and smaps_rollup for the applications that can still be among the largest five.
void BM_ProcessListFirstSample(benchmark::State& state) {
    std::size_t processes = 0;
    for (auto _ : state) {
        platform::ProcProcesses list;
        auto read = list.read();
        processes = read.size();
        benchmark::DoNotOptimize(read);
    }
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_ProcessListFirstSample)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The samples after it: each process's status, and smaps_rollup again only for the processes that
// can change the five and whose counters moved. Back to back the counters move less than over the
// panel's 1.5 s, so this is the floor of a later sample, and the first one its ceiling.
void BM_ProcessListNextSamples(benchmark::State& state) {
    platform::ProcProcesses list;
    std::size_t processes = list.read().size();
    for (auto _ : state) {
        auto read = list.read();
        processes = read.size();
        benchmark::DoNotOptimize(read);
    }
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_ProcessListNextSamples)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The same list with every process's smaps_rollup read (statm where it cannot be): what a
// sample's process list cost before it walked only the processes that can change the five.
std::vector<platform::ProcessMemory> list_walking_every_process() {
    std::vector<platform::ProcessMemory> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const auto pid = it->path().filename().string();
        if (pid.empty() || !std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::optional<std::uint64_t> own;
        if (auto rollup = slurp(it->path() / "smaps_rollup")) own = platform::parse_smaps_rollup(*rollup);
        if (!own) {
            auto statm = slurp(it->path() / "statm");
            if (!statm) continue;
            std::uint64_t size = 0, resident = 0, shared = 0;
            std::istringstream(*statm) >> size >> resident >> shared;
            own = (resident > shared ? resident - shared : 0) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        }
        std::optional<std::string> exe;
        if (auto target = fs::read_symlink(it->path() / "exe", ec); !ec) exe = target.string();
        ec.clear();
        const auto stat = slurp(it->path() / "stat").value_or("");
        out.push_back({platform::process_name_from(exe, slurp(it->path() / "cmdline").value_or(""),
                                                   platform::stat_short_name(stat)),
                       *own});
    }
    return out;
}

void BM_ReferenceProcessListWalkingEveryProcess(benchmark::State& state) {
    std::size_t processes = 0;
    for (auto _ : state) {
        auto out = list_walking_every_process();
        processes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_ReferenceProcessListWalkingEveryProcess)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Both lists back to back, so that the machine's load weighs on both alike: the time of each, and
// how often the five largest applications come out the same (the processes' memory moves between
// the two, so the bytes may differ a little).
void BM_ProcessListBeforeAfter(benchmark::State& state) {
    platform::ProcProcesses list;
    // Kernel time of this process, most of what either list costs.
    const auto kernel_ms = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_stime.tv_sec) * 1e3 + static_cast<double>(usage.ru_stime.tv_usec) / 1e3;
    };
    double before = 0, after = 0, before_kernel = 0, after_kernel = 0, same = 0, rounds = 0;
    for (auto _ : state) {
        const auto k0 = kernel_ms();
        const auto t0 = std::chrono::steady_clock::now();
        const auto every = list_walking_every_process();
        const auto t1 = std::chrono::steady_clock::now();
        const auto k1 = kernel_ms();
        const auto bounded = list.read();
        const auto t2 = std::chrono::steady_clock::now();
        const auto k2 = kernel_ms();
        before += std::chrono::duration<double, std::milli>(t1 - t0).count();
        after += std::chrono::duration<double, std::milli>(t2 - t1).count();
        before_kernel += k1 - k0;
        after_kernel += k2 - k1;
        const auto a = controls::top_apps(every), b = controls::top_apps(bounded);
        same += std::ranges::equal(a, b, {}, &controls::AppMemory::name, &controls::AppMemory::name);
        ++rounds;
    }
    state.counters["before_ms"] = before / rounds;
    state.counters["after_ms"] = after / rounds;
    state.counters["before_kernel_ms"] = before_kernel / rounds;
    state.counters["after_kernel_ms"] = after_kernel / rounds;
    state.counters["same_five"] = same / rounds;
}
BENCHMARK(BM_ProcessListBeforeAfter)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The references beside one sample: a bare read of one /proc file of every process. statm is the
// floor of any per-process reading, status what the list reads of each; smaps_rollup is what each
// process's own share of memory costs, the kernel walking its page tables.
void read_every_process(benchmark::State& state, const char* file) {
    std::size_t read = 0;
    for (auto _ : state) {
        read = 0;
        std::error_code ec;
        for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
            std::ifstream in(it->path() / file, std::ios::binary);
            if (!in) continue;
            char buffer[4096];
            in.read(buffer, sizeof buffer);
            read += in.gcount() > 0;
        }
        benchmark::DoNotOptimize(read);
    }
    state.counters["files"] = static_cast<double>(read);
}

void BM_ReferenceReadAllStatm(benchmark::State& state) { read_every_process(state, "statm"); }
BENCHMARK(BM_ReferenceReadAllStatm)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ReferenceReadAllStatus(benchmark::State& state) { read_every_process(state, "status"); }
BENCHMARK(BM_ReferenceReadAllStatus)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ReferenceReadAllSmapsRollup(benchmark::State& state) { read_every_process(state, "smaps_rollup"); }
BENCHMARK(BM_ReferenceReadAllSmapsRollup)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
