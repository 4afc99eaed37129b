#!/usr/bin/env bash
# Runs a command beside a private PostgreSQL 15 server: a cluster made in a temporary folder,
# listening only on 127.0.0.1 on a free port (password required) and on a socket in that
# folder (the only way in without one), one database named after the command, deployed by
# backend/deploy.sh, with the realtime stand-in's trigger function. The command finds it through
# PGHOST, PGPORT, PGUSER and PGDATABASE. The server is stopped by its data folder when the command ends.
# initdb refuses root: under root the server runs as the package's "postgres" account.
# Usage: with_postgres.sh <command> [arguments...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
bin="${VANTOREL_PG_BIN:-/usr/lib/postgresql/15/bin}"
if [ ! -x "$bin/initdb" ]; then
  echo "with_postgres: no PostgreSQL 15 server in $bin (scripts/install.sh installs postgresql-15); skipping" >&2
  exit 77
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vantorel-pg.XXXXXX")"
chmod 700 "$work"
as_server=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres: "$work"
  as_server=(runuser -u postgres --)
fi
data="$work/data"
stop() {
  "${as_server[@]}" "$bin/pg_ctl" -D "$data" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
user="$("${as_server[@]}" id -un)"
password="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
printf '%s\n' "$password" > "$work/pw"
[ ${#as_server[@]} -gt 0 ] && chown postgres: "$work/pw"
"${as_server[@]}" "$bin/initdb" -D "$data" -U "$user" --pwfile="$work/pw" --auth-local=trust \
  --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$work/initdb.log" 2>&1 || {
  cat "$work/initdb.log" >&2
  exit 1
}
rm -f "$work/pw"
"${as_server[@]}" "$bin/pg_ctl" -D "$data" -l "$work/server.log" -w \
  -o "-c listen_addresses=127.0.0.1 -p $port -k $work -c fsync=off -c max_connections=100" start >/dev/null || {
  cat "$work/server.log" >&2
  exit 1
}

database="$(basename "$1" | tr -c 'a-zA-Z0-9_\n' '_')"
export PGHOST="$work" PGPORT="$port" PGUSER="$user" PGDATABASE="$database"
"$bin/createdb" "$database"
# The deployment script itself brings the fresh database to the backend's state.
PSQL="$bin/psql" "$root/backend/deploy.sh" >/dev/null
PGOPTIONS="-c client_min_messages=warning" "$bin/psql" -X -q -v ON_ERROR_STOP=1 \
  -f "$here/realtime_stand_in.sql" >/dev/null

set +e
"$@"
status=$?
set -e
exit $status
