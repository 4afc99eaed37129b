#!/usr/bin/env bash
# Starts the application on the X server of $DISPLAY with a fresh home, waits at most 20 s for
# its window, then sends SIGTERM and expects exit status 0.
set -uo pipefail
app="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config"
# Its own runtime folder, so that a running Vantorel does not take this one's place.
mkdir -m 700 "$home/run"
export XDG_RUNTIME_DIR="$home/run"

"$app" &
pid=$!
if ! timeout 20 xdotool search --sync --onlyvisible --name '^Vantorel$' >/dev/null; then
  echo "no window named Vantorel within 20 s"
  kill -KILL "$pid" 2>/dev/null
  exit 1
fi
echo "window shown"
kill -TERM "$pid"
wait "$pid"
status=$?
echo "exit status after SIGTERM: $status"
exit "$status"
