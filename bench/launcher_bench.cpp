#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/text.h"
#include "launcher/catalogue.h"
#include "launcher/search.h"
#include "report.h"

using namespace brimvale;
using namespace brimvale::launcher;

namespace {

// 2,000 plausible app names: a few words each, some sharing prefixes.
std::vector<AppRecord> catalogue() {
    static const char* words[] = {"Notes", "Mail", "Calendar", "Photo", "Studio", "Code", "Sticky", "Terminal",
                                  "Music", "Video", "Paint", "Office", "Browser", "Files", "Weather", "Clock"};
    std::vector<AppRecord> apps;
    for (int i = 0; i < 2000; ++i) {
        const std::string name = std::string(words[i % 16]) + " " + words[(i / 16) % 16] + " " + std::to_string(i);
        const std::string target = "shell:AppsFolder\\App" + std::to_string(i) + "!App";
        apps.push_back({app_id_for_target(target), name, target, to_lower_full(name)});
    }
    // As a rebuild leaves them: in name order, ranked.
    std::sort(apps.begin(), apps.end(), [](const AppRecord& a, const AppRecord& b) { return a.name_key < b.name_key; });
    for (std::size_t i = 0; i < apps.size(); ++i) apps[i].name_rank = static_cast<std::uint32_t>(i + 1);
    return apps;
}

}  // namespace

// The ranked query beside a plain substring scan over the same lower-cased names, in one run, so
// the ratio holds whatever the machine's load.
static void BM_QueryOf2000Apps(benchmark::State& state) {
    const auto apps = catalogue();
    const UsageMap usage;
    const std::string query = "term";
    std::vector<std::string> names;
    for (const auto& app : apps) names.push_back(app.name_key);
    double ours = 0, plain = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(search_apps(apps, usage, query, kResultsForQuery));
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        std::vector<const std::string*> hits;
        for (const auto& name : names)
            if (name.find(query) != std::string::npos) hits.push_back(&name);
        benchmark::DoNotOptimize(hits);
        plain += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["query_us"] = ours / n * 1e6;
    state.counters["plain_scan_us"] = plain / n * 1e6;
    state.counters["ratio_to_plain"] = plain > 0 ? ours / plain : 0;
    bench::report_ratio("launcher query over 2000 apps", ours / n, "plain substring scan", plain / n, 1.5);
    bench::report_below("launcher query over 2000 apps", ours / n, 50e-6);
}
BENCHMARK(BM_QueryOf2000Apps);

BENCHMARK_MAIN();
