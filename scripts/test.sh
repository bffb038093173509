#!/usr/bin/env bash
# Runs every test: CTest (the desktop host under Xvfb), then the page's unit tests and the browser tests.
set -euo pipefail
build="$1"
cd "$(dirname "$0")/.."
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --preset asan -j "$(nproc)"
if [ -f frontend/package.json ]; then
  (cd frontend && npm run --silent test)
  if grep -q '"e2e"' frontend/package.json; then
    (cd frontend && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      BRIMVALE_HARNESS="$OLDPWD/$build/src/shell/harness/brimvale-harness" npm run --silent e2e)
  fi
fi
