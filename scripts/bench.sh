#!/usr/bin/env bash
# Runs every benchmark binary; each figure is printed on one line beside its reference, and a
# table of the targets ends the run.
set -euo pipefail
build="$1"
figures="$(mktemp)"
trap 'rm -f "$figures"' EXIT
export BRIMVALE_BENCH_FIGURES="$figures"
for b in "$build"/bench/brimvale_bench_*; do
  [ -x "$b" ] || continue
  "$b" --benchmark_format=console --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
done
if [ -s "$figures" ]; then
  echo
  echo "Targets"
  awk -F '\t' '$3 != "info" { printf "  %-8s %-60s %s\n", $3, $1, $2 }' "$figures"
  if grep -q $'\tinfo$' "$figures"; then
    echo "For information"
    awk -F '\t' '$3 == "info" { printf "  %-8s %-60s %s\n", "", $1, $2 }' "$figures"
  fi
fi
