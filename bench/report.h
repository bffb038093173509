#pragma once
// The figures `make bench` prints: one line each, with the reference it is held against, the
// ratio and whether the target is met. Each figure is also appended to the file named by
// BRIMVALE_BENCH_FIGURES, from which scripts/bench.sh prints the closing table of targets.
#include <string>

namespace brimvale::bench {

// `ours` against `reference`, both in seconds; met when ours / reference <= max_ratio.
void report_ratio(const std::string& figure, double ours, const std::string& reference, double reference_value,
                  double max_ratio);

// A figure with a fixed limit, both in seconds; met when value < limit.
void report_below(const std::string& figure, double value, double limit);

// The same two, for figures that are not times: values are printed as they are, with `unit`.
void report_ratio_in(const std::string& figure, double ours, const std::string& reference, double reference_value,
                     double max_ratio, const std::string& unit);
void report_below_in(const std::string& figure, double value, double limit, const std::string& unit);

// A figure beside its reference for information only: printed and listed, with no target to meet.
void report_info(const std::string& figure, double ours, const std::string& reference, double reference_value,
                 const std::string& unit);

}  // namespace brimvale::bench
