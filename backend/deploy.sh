#!/usr/bin/env bash
# Loads the backend's schema into a PostgreSQL database and checks its row-level rules with two
# users. The database is the one psql reaches with the given connection (a URI or psql options)
# or, with none, libpq's environment (PGHOST, PGPORT, PGUSER, PGDATABASE, PGPASSWORD). Where the
# hosted services' roles and auth functions are missing (a plain PostgreSQL), hosted_services.sql
# adds them first; a hosted project's own are left alone. They, the schema and the rule check run
# in one transaction, so a failure anywhere leaves the database as it was.
# Usage: backend/deploy.sh [--check-only] [connection...]
#   --check-only  only checks the rules of a database that holds the schema already
# PSQL names the psql program (default: psql from PATH).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
psql_bin="${PSQL:-psql}"
load=1
if [ "${1:-}" = "--check-only" ]; then
  load=0
  shift
fi
if ! command -v "$psql_bin" >/dev/null 2>&1; then
  echo "deploy: psql was not found; install the PostgreSQL client or set PSQL to its path" >&2
  exit 2
fi
run_psql() {
  PGOPTIONS="-c client_min_messages=warning" "$psql_bin" -X -q -v ON_ERROR_STOP=1 "$@"
}

# psql's messages go to standard error as they come and to a file, from which a failure is told
# apart: a rule the check refused, or a statement of the schema that did not run.
messages="$(mktemp)"
trap 'rm -f "$messages"' EXIT
run_logged() {
  run_psql "$@" 2> >(tee "$messages" >&2) >/dev/null
}

files=()
if [ "$load" -eq 1 ]; then
  has_auth="$(run_psql "$@" -At -c "select to_regprocedure('auth.uid()') is not null
                                           and exists (select 1 from pg_roles where rolname = 'authenticated')
                                           and exists (select 1 from pg_roles where rolname = 'anon')")" || {
    echo "deploy: the database could not be reached (see psql's message above)" >&2
    exit 1
  }
  if [ "$has_auth" != "t" ]; then
    echo "deploy: no hosted services' roles and auth functions here; adding them (hosted_services.sql)"
    files+=(-f "$here/hosted_services.sql")
  fi
  files+=(-f "$here/schema.sql")
fi
files+=(-f "$here/check_rules.sql")

# One transaction for all of it: the roles, the schema and the check of its rules are committed
# together or not at all.
if ! run_logged "$@" --single-transaction "${files[@]}"; then
  wait
  if grep -q "rule check:" "$messages"; then
    if [ "$load" -eq 1 ]; then
      echo "deploy: the row-level rules failed their check (the message above says which); nothing was loaded, the database is unchanged" >&2
    else
      echo "deploy: the row-level rules failed their check (the message above says which)" >&2
    fi
  elif [ "$load" -eq 1 ]; then
    echo "deploy: the schema did not load (see psql's message above); the database is unchanged" >&2
  else
    echo "deploy: the rules could not be checked (see psql's message above); does the database hold the schema?" >&2
  fi
  exit 1
fi
[ "$load" -eq 1 ] && echo "deploy: schema.sql loaded"
echo "deploy: row-level rules checked on every table as two users and an anonymous request: each reads and writes only what is theirs"
