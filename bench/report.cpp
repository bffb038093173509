#include "report.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace brimvale::bench {

namespace {

void record_as(const std::string& figure, const std::string& target, const char* status) {
    const char* path = std::getenv("BRIMVALE_BENCH_FIGURES");
    if (!path || !*path) return;
    std::ofstream(path, std::ios::app) << figure << '\t' << target << '\t' << status << '\n';
}

void record(const std::string& figure, const std::string& target, bool met) {
    record_as(figure, target, met ? "met" : "NOT met");
}

}  // namespace

void report_ratio(const std::string& figure, double ours, const std::string& reference, double reference_value,
                  double max_ratio) {
    const double ratio = reference_value > 0 ? ours / reference_value : 0;
    const bool met = reference_value > 0 && ratio <= max_ratio;
    char target[64];
    std::snprintf(target, sizeof target, "ratio <= %.2f", max_ratio);
    std::printf("FIGURE %s: %.1f ms; reference %s: %.1f ms; ratio %.3f (%s) %s\n", figure.c_str(), ours * 1e3,
                reference.c_str(), reference_value * 1e3, ratio, target, met ? "met" : "NOT met");
    std::fflush(stdout);
    char line[96];
    std::snprintf(line, sizeof line, "%s, now %.3f", target, ratio);
    record(figure, line, met);
}

void report_below(const std::string& figure, double value, double limit) {
    const bool met = value < limit;
    std::printf("FIGURE %s: %.3f ms; reference: the limit %.3f ms; ratio %.3f (below 1) %s\n", figure.c_str(),
                value * 1e3, limit * 1e3, value / limit, met ? "met" : "NOT met");
    std::fflush(stdout);
    char line[96];
    std::snprintf(line, sizeof line, "< %.1f ms, now %.3f ms", limit * 1e3, value * 1e3);
    record(figure, line, met);
}

void report_ratio_in(const std::string& figure, double ours, const std::string& reference, double reference_value,
                     double max_ratio, const std::string& unit) {
    const double ratio = reference_value > 0 ? ours / reference_value : 0;
    const bool met = reference_value > 0 && ratio <= max_ratio;
    char target[64];
    std::snprintf(target, sizeof target, "ratio <= %.2f", max_ratio);
    std::printf("FIGURE %s: %.3f %s; reference %s: %.3f %s; ratio %.3f (%s) %s\n", figure.c_str(), ours, unit.c_str(),
                reference.c_str(), reference_value, unit.c_str(), ratio, target, met ? "met" : "NOT met");
    std::fflush(stdout);
    char line[96];
    std::snprintf(line, sizeof line, "%s, now %.3f", target, ratio);
    record(figure, line, met);
}

void report_below_in(const std::string& figure, double value, double limit, const std::string& unit) {
    const bool met = value < limit;
    std::printf("FIGURE %s: %.3f %s; reference: the limit %.3f %s; ratio %.3f (below 1) %s\n", figure.c_str(), value,
                unit.c_str(), limit, unit.c_str(), value / limit, met ? "met" : "NOT met");
    std::fflush(stdout);
    char line[96];
    std::snprintf(line, sizeof line, "< %.3g %s, now %.3f %s", limit, unit.c_str(), value, unit.c_str());
    record(figure, line, met);
}

void report_info(const std::string& figure, double ours, const std::string& reference, double reference_value,
                 const std::string& unit) {
    const double ratio = reference_value > 0 ? ours / reference_value : 0;
    std::printf("FIGURE %s: %.3f %s; reference %s: %.3f %s; ratio %.3f (information)\n", figure.c_str(), ours,
                unit.c_str(), reference.c_str(), reference_value, unit.c_str(), ratio);
    std::fflush(stdout);
    char line[96];
    std::snprintf(line, sizeof line, "no target, now %.3f", ratio);
    record_as(figure, line, "info");
}

}  // namespace brimvale::bench
