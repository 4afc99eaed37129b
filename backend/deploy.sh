#!/usr/bin/env bash
# Loads the backend's schema into a PostgreSQL database and checks its row-level rules with two
# users. The database is the one psql reaches with the given connection (a URI or psql options)
# or, with none, libpq's environment (PGHOST, PGPORT, PGUSER, PGDATABASE, PGPASSWORD). Where the
# hosted services' roles and auth functions are missing (a plain PostgreSQL), hosted_services.sql
# adds them first; a hosted project's own are left alone. The schema loads in one transaction,
# so a failure leaves the database as it was.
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

if [ "$load" -eq 1 ]; then
  has_auth="$(run_psql "$@" -At -c "select to_regprocedure('auth.uid()') is not null
                                           and exists (select 1 from pg_roles where rolname = 'authenticated')
                                           and exists (select 1 from pg_roles where rolname = 'anon')")" || {
    echo "deploy: the database could not be reached (see psql's message above)" >&2
    exit 1
  }
  if [ "$has_auth" != "t" ]; then
    echo "deploy: no hosted services' roles and auth functions here; adding them (hosted_services.sql)"
    run_psql "$@" --single-transaction -f "$here/hosted_services.sql" >/dev/null
  fi
  run_psql "$@" --single-transaction -f "$here/schema.sql" >/dev/null || {
    echo "deploy: schema.sql did not load; the database is unchanged" >&2
    exit 1
  }
  echo "deploy: schema.sql loaded"
fi

run_psql "$@" -f "$here/check_rules.sql" >/dev/null || {
  echo "deploy: the row-level rules failed their check (the message above says which)" >&2
  exit 1
}
echo "deploy: row-level rules checked with two users: each reads and writes only their own rows"
