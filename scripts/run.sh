#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install.sh
cmake --preset release >/dev/null
# The application's own target (and the vector module it loads), not every test and benchmark.
cmake --build --preset release --target vantorel

app="build/release/bin/vantorel"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Built $app, but there is no display to open its window on (neither DISPLAY nor WAYLAND_DISPLAY is set)."
  exit 1
fi
exec "$app" "$@"
