#!/usr/bin/env bash
# Installs the page's npm packages from the lock file and builds frontend/dist when out of date.
set -euo pipefail
cd "$(dirname "$0")/../frontend"
[ -f package.json ] || exit 0
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
fi
stamp=dist/.built
if [ ! -f "$stamp" ] || [ -n "$(find src index.html package.json vite.config.* scripts ../src/app/command_catalogue.json ../CMakeLists.txt -newer "$stamp" -print -quit 2>/dev/null)" ]; then
  npm run --silent build >/dev/null
  touch "$stamp"
fi
