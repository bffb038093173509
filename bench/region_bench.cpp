// Capturing and encoding a 3840 × 2160 selection (the PNG and its preview): from the simulated
// frame source, and from the X screen of $DISPLAY when there is one, against ImageMagick's
// `import` of the same area in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sim/sim_screen.h"
#include "region/capture.h"
#include "report.h"

namespace {

using namespace brimvale;
using Clock = std::chrono::steady_clock;

constexpr region::RegionRect kArea{0, 0, 3840, 2160};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double capture_seconds(platform::ScreenSource& screen, const platform::MonitorEntry& monitor) {
    std::atomic<bool> cancel{false};
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        auto capture = region::capture_monitor_area(screen, monitor, kArea, {}, cancel, {});
        runs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (!capture) std::printf("the capture failed: %d\n", static_cast<int>(capture.error()));
    }
    return median(runs);
}

// `import` of the same area into a PNG, or a negative time when it cannot run here.
double import_seconds() {
    if (!std::getenv("DISPLAY") || std::system("command -v import >/dev/null 2>&1") != 0) return -1;
    const auto out = std::filesystem::temp_directory_path() / "brimvale-region-bench.png";
    const std::string command = "import -window root -crop 3840x2160+0+0 " + out.string() + " >/dev/null 2>&1";
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) return -1;
        runs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::filesystem::remove(out);
    return median(runs);
}

void BM_SimFrameCapture(benchmark::State& state) {
    platform::sim::SimScreen screen;
    const platform::MonitorEntry monitor{0, 0, 3840, 2160, 1, 96};
    screen.set_monitors({monitor});
    std::atomic<bool> cancel{false};
    for (auto _ : state) benchmark::DoNotOptimize(region::capture_monitor_area(screen, monitor, kArea, {}, cancel, {}));
}
BENCHMARK(BM_SimFrameCapture)->Unit(benchmark::kMillisecond)->Iterations(3);

void report_figures() {
    platform::sim::SimScreen sim;
    const platform::MonitorEntry big{0, 0, 3840, 2160, 1, 96};
    sim.set_monitors({big});
    const double sim_time = capture_seconds(sim, big);
    const double import_time = import_seconds();
    if (import_time < 0) {
        std::printf("import (ImageMagick) or an X display is missing: the comparison is skipped\n");
        bench::report_below("3840x2160 selection from the harness frame: capture + PNG + preview", sim_time, 2.0);
        return;
    }
    bench::report_ratio("3840x2160 selection from the harness frame: capture + PNG + preview", sim_time,
                        "import of the same area", import_time, 1.0);
    auto x11 = platform::make_x11_screen();
    auto monitors = x11.source->monitors();
    if (!monitors || monitors->empty() || monitors->front().width < 3840 || monitors->front().height < 2160) {
        std::printf("the X screen is smaller than 3840x2160: the X11 figure is skipped\n");
        return;
    }
    bench::report_ratio("3840x2160 selection from the X screen: capture + PNG + preview",
                        capture_seconds(*x11.source, monitors->front()), "import of the same area", import_time, 1.0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    report_figures();
    benchmark::Shutdown();
    return 0;
}
