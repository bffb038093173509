#!/usr/bin/env bash
# Runs every benchmark binary; each figure is printed on one line beside its reference.
set -euo pipefail
build="$1"
for b in "$build"/bench/brimvale_bench_*; do
  [ -x "$b" ] || continue
  "$b" --benchmark_format=console --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
done
