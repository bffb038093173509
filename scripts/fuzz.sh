#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each one on its seed corpus.
#   scripts/fuzz.sh [seconds per target] [target…]     (default 300 s, every target)
# New inputs go to build/fuzz/corpus/<target>; findings to build/fuzz/findings/<target>.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"
shift || true
build=build/fuzz
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "${JOBS:-4}"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$build"/fuzz_*; do targets+=("$(basename "$t" | sed 's/^fuzz_//')"); done
fi
status=0
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  echo "== $t: ${seconds}s"
  if ! UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 "$build/fuzz_$t" -max_total_time="$seconds" \
      -artifact_prefix="$build/findings/$t/" -print_final_stats=1 "$build/corpus/$t" "fuzz/corpus/$t"; then
    echo "!! $t found a fault: see $build/findings/$t"
    status=1
  fi
done
exit $status
