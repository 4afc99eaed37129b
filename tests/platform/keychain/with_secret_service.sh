#!/usr/bin/env bash
# Runs a command inside a private D-Bus session bus with a throw-away, unlocked GNOME keyring,
# so that tests reach a real Secret Service without touching the user's own keyring.
set -euo pipefail

if [ -z "${VANTOREL_PRIVATE_BUS:-}" ]; then
  # The home is set before the bus starts, so that anything the bus starts lives in it too.
  home="$(mktemp -d)"
  trap 'rm -rf "$home"' EXIT
  export HOME="$home"
  export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
  export XDG_RUNTIME_DIR="$home/run"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  export VANTOREL_PRIVATE_BUS=1
  status=0
  dbus-run-session -- bash "$0" "$@" || status=$?
  exit "$status"
fi

# The keyring's password only guards this temporary keyring; --unlock reads it from stdin and
# creates the login keyring, which becomes the default collection.
# The daemon writes to a file of its own: one left holding the test's output pipe would keep CTest
# waiting on the test after it ended.
keyring_log="$HOME/keyring-daemon.log"
printf '%s' "vantorel-test-keyring" |
  gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>>"$keyring_log"

# Wait for the daemon to own its name. NameHasOwner never starts a service, unlike a call to the
# service itself, which would have the bus start a second, locked daemon.
ready=""
for _ in $(seq 1 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
       grep -q 'boolean true'; then
    ready=1
    break
  fi
  sleep 0.1
done
if [ -z "$ready" ]; then
  echo "with_secret_service: the keyring daemon did not come up on the private bus" >&2
  cat "$keyring_log" >&2 || true
  exit 1
fi

export VANTOREL_SECRET_SERVICE=1
"$@"
