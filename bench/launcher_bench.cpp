// The launcher's ranked query over 2,000 catalogue entries, beside a plain case-insensitive
// substring scan of the same names in the same run: warm (the median over many rounds of a mix of
// what users type) and cold (the first query on a fresh thread after a fresh catalogue build).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "launcher/catalogue.h"
#include "launcher/search.h"
#include "report.h"

using namespace brimvale;
using namespace brimvale::launcher;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kApps = 2000;

// What users type: one to three letters of a name, a word from the middle of names, and nothing
// that matches.
const char* const kMix[] = {"v", "vi", "sys", "player", "zqx"};

// 2,000 distinct, plausible names of two or three words, a few of them not ASCII, built and
// ordered as a rebuild does.
std::vector<AppRecord> catalogue() {
    static const char* first[] = {"Visual",  "Sticky",   "System",  "Sound",   "Disk",    "Text",     "Image",
                                  "Video",   "Music",    "Photo",   "Terminal", "Calendar", "Mail",    "Web",
                                  "Virtual", "Network",  "Screen",  "Power",   "Archive", "Font",     "Document",
                                  "Game",    "Éditeur",  "Ölmühle", "Remote",  "Office",  "Map",      "Color"};
    static const char* second[] = {"Editor",   "Viewer",   "Manager", "Studio",  "Player", "Monitor", "Settings",
                                   "Converter", "Recorder", "Browser", "Notes",   "Tool",   "Center",  "Reader",
                                   "Designer", "Scanner",  "Client",  "Console", "Mixer",  "Backup"};
    static const char* third[] = {"",    " 2",  " 3",       " Pro",       " Lite", " (Beta)",
                                  " 64", " XL", " Preview", " for Linux", " 2024", " Classic"};
    std::vector<AppRecord> apps;
    std::set<std::string> seen;
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (std::size_t i = 0; apps.size() < kApps; ++i) {
        std::string name = std::string(first[next(std::size(first))]) + " " + second[next(std::size(second))] +
                           third[next(std::size(third))];
        if (i >= 20000) name += " " + std::to_string(i);  // the combinations ran out
        if (!seen.insert(name).second) continue;
        apps.push_back(make_app_record(name, "shell:AppsFolder\\App" + std::to_string(apps.size()) + "!App"));
    }
    sort_apps_by_name(apps);
    return apps;
}

// The reference: the query folded as the names were, then every name searched for it, the hits
// collected.
__attribute__((noinline)) std::vector<const std::string*> plain_scan(const std::vector<std::string>& names,
                                                                    std::string_view query) {
    const std::string q = to_lower_full(query);
    std::vector<const std::string*> hits;
    for (const auto& name : names)
        if (name.find(q) != std::string::npos) hits.push_back(&name);
    return hits;
}

// A user's rows: a few dozen apps launched, a few of them starred.
UsageMap usage_of(const std::vector<AppRecord>& apps) {
    UsageMap usage;
    for (std::size_t i = 0; i < apps.size(); i += 67) {
        const auto& id = apps[i].id;
        usage[id] = {id, static_cast<std::int64_t>(i % 13), 1700000000 + static_cast<std::int64_t>(i), i % 200 == 0};
    }
    return usage;
}

std::vector<std::string> folded_names(const std::vector<AppRecord>& apps) {
    std::vector<std::string> names;
    for (const auto& app : apps) names.push_back(app.name_key);
    return names;
}

template <class F>
double micros(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The first query after a rebuild: the catalogue built on a thread of its own, as the app-catalog
// worker does, then queried from another thread that has never queried. Alternating which of the
// two goes first, so neither finds the other's caches warm.
void report_cold() {
    constexpr int kTrials = 9;
    std::vector<double> ours, plain;
    for (int trial = 0; trial < kTrials; ++trial) {
        std::vector<AppRecord> apps;
        std::vector<std::string> names;
        UsageMap usage;
        std::thread([&] {
            apps = catalogue();
            names = folded_names(apps);
            usage = usage_of(apps);
        }).join();
        std::thread([&] {
            // A worker has allocated before it serves its first query.
            benchmark::DoNotOptimize(std::make_unique<char[]>(64).get());
            const auto run_ours = [&] {
                return micros([&] { benchmark::DoNotOptimize(search_apps(apps, usage, kMix[0], kResultsForQuery)); });
            };
            const auto run_plain = [&] {
                return micros([&] { benchmark::DoNotOptimize(plain_scan(names, kMix[0])); });
            };
            if (trial % 2 == 0) {
                plain.push_back(run_plain());
                ours.push_back(run_ours());
            } else {
                ours.push_back(run_ours());
                plain.push_back(run_plain());
            }
        }).join();
    }
    bench::report_ratio_in("launcher first query after a rebuild, 2000 apps, p50 of 9", median(ours),
                           "the same plain substring scan, first run", median(plain), 1.5, "us");
}

// Warm: every round runs the whole mix through both, interleaved; the figure is the median round's
// time per query.
void report_warm() {
    constexpr int kWarmUp = 50, kRounds = 600;
    const auto apps = catalogue();
    const auto names = folded_names(apps);
    const auto usage = usage_of(apps);
    constexpr std::size_t kQueries = std::size(kMix);
    std::vector<double> ours, plain;
    std::vector<std::vector<double>> ours_each(kQueries), plain_each(kQueries);
    std::size_t results = 0, hits = 0;
    for (int round = 0; round < kWarmUp + kRounds; ++round) {
        double ours_round = 0, plain_round = 0;
        for (std::size_t i = 0; i < kQueries; ++i) {
            const double o = micros([&] { results += search_apps(apps, usage, kMix[i], kResultsForQuery).size(); });
            const double p = micros([&] { hits += plain_scan(names, kMix[i]).size(); });
            ours_round += o;
            plain_round += p;
            if (round >= kWarmUp) {
                ours_each[i].push_back(o);
                plain_each[i].push_back(p);
            }
        }
        if (round < kWarmUp) continue;
        ours.push_back(ours_round / kQueries);
        plain.push_back(plain_round / kQueries);
    }
    benchmark::DoNotOptimize(results);
    benchmark::DoNotOptimize(hits);
    for (std::size_t i = 0; i < kQueries; ++i)
        std::printf("  query \"%s\": %zu results of %zu matches, p50 %.1f us; plain scan p50 %.1f us\n", kMix[i],
                    search_apps(apps, usage, kMix[i], kResultsForQuery).size(), plain_scan(names, kMix[i]).size(),
                    median(ours_each[i]), median(plain_each[i]));
    // What the command adds around the query, for the record: the catalogue copy it searches and
    // the view (lists and summaries) built from it.
    std::vector<double> copies, views;
    for (int round = 0; round < 200; ++round) {
        std::vector<AppRecord> copy;
        copies.push_back(micros([&] { copy = apps; }));
        views.push_back(micros([&] { benchmark::DoNotOptimize(build_launcher_view(copy, usage, kMix[round % kQueries])); }));
    }
    std::printf("  around the query: the catalogue copy p50 %.1f us, the whole view from it p50 %.1f us\n",
                median(copies), median(views));
    const double ours_us = median(ours), plain_us = median(plain);
    bench::report_ratio_in("launcher query over 2000 apps, per query of the mix, p50", ours_us,
                           "plain substring scan of the same names", plain_us, 1.5, "us");
    bench::report_below_in("launcher query over 2000 apps, per query of the mix, p50", ours_us, 50, "us");
}

// For profiling: the mix, query after query.
void BM_QueryMix(benchmark::State& state) {
    const auto apps = catalogue();
    const auto usage = usage_of(apps);
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(search_apps(apps, usage, kMix[i++ % std::size(kMix)], kResultsForQuery));
}
BENCHMARK(BM_QueryMix);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The cold figure first, before anything in this process has queried.
    report_cold();
    report_warm();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
