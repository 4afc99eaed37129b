#!/usr/bin/env bash
# Runs a command beside a private PulseAudio server whose one output is a null sink: a real
# sound device that plays into nothing at the sink's own pace. The server's runtime folder is
# temporary, so it neither finds nor disturbs a desktop's sound server; the command finds it
# through XDG_RUNTIME_DIR and PULSE_SERVER. It exits 77 (a skip) where no server can start.
# Usage: with_sound_server.sh <command> [arguments...]
set -euo pipefail
if ! command -v pulseaudio >/dev/null; then
  echo "with_sound_server: no pulseaudio program (scripts/install.sh installs it); skipping" >&2
  exit 77
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vantorel-sound.XXXXXX")"
chmod 700 "$work"
export XDG_RUNTIME_DIR="$work" HOME="$work" PULSE_RUNTIME_PATH="$work/pulse"
mkdir -p "$PULSE_RUNTIME_PATH"
socket="$PULSE_RUNTIME_PATH/native"
pid=""
stop() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap stop EXIT

# -n: no default configuration; the two modules are all the server has. Root needs --system=no
# spelled out and may not drop privileges.
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no --system=no \
  --log-target=file:"$work/server.log" \
  -L "module-null-sink sink_name=vantorel_null rate=48000 channels=2" \
  -L "module-native-protocol-unix socket=$socket auth-anonymous=1" &
pid=$!
for _ in $(seq 1 100); do
  [ -S "$socket" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "with_sound_server: the server did not start; skipping" >&2
    cat "$work/server.log" >&2 || true
    exit 77
  fi
  sleep 0.1
done
if [ ! -S "$socket" ]; then
  echo "with_sound_server: the server made no socket within 10 s; skipping" >&2
  exit 77
fi
export PULSE_SERVER="unix:$socket"
"$@"
