#!/usr/bin/env bash
# Starts Brimvale: the desktop island on the current display, or the loopback harness without one.
set -euo pipefail
build="$1"
if [ -n "${DISPLAY:-}" ] && [ -x "$build/src/brimvale" ]; then
  exec "$build/src/brimvale"
fi
data="${XDG_DATA_HOME:-$HOME/.local/share}/brimvale-harness"
mkdir -p "$data"
echo "No display: starting the harness." >&2
exec "$build/src/shell/harness/brimvale-harness" --data-dir "$data"
