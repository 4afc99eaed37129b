#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install.sh
cmake --preset release >/dev/null
cmake --build --preset release

app="build/release/src/app/vantorel"
if [ -x "$app" ]; then
  exec "$app" "$@"
fi
echo "Built the libraries in build/release. This build has no application window to start."
