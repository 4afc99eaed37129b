#!/usr/bin/env bash
# The deployment script against real PostgreSQL (run by with_postgres.sh, whose database it has
# deployed already): it brings a fresh database to the backend's state, runs again on it without
# harm, and its rule check refuses a database whose rules let one user at another's rows.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
bin="${VANTOREL_PG_BIN:-/usr/lib/postgresql/15/bin}"
export PSQL="$bin/psql"
deploy="$root/backend/deploy.sh"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
fresh() {
  "$bin/dropdb" --if-exists "$1" 2>/dev/null
  "$bin/createdb" "$1"
}
owner_sql() {
  "$PSQL" -X -q -v ON_ERROR_STOP=1 -d "$1" -c "$2" >/dev/null
}

# A fresh database: deployed, the tables there, and a second run changes nothing it needs.
fresh deploy_fresh
"$deploy" -d deploy_fresh >/dev/null || fail "a fresh database was not deployed"
tables="$("$PSQL" -X -At -d deploy_fresh -c "select count(*) from pg_tables where schemaname = 'public' and rowsecurity")"
[ "$tables" -ge 11 ] || fail "a fresh deployment has $tables tables under row-level rules, not 11"
"$deploy" -d deploy_fresh >/dev/null || fail "a second run on a deployed database failed"
"$deploy" --check-only -d deploy_fresh >/dev/null || fail "the check refused a sound deployment"

# Rules that let one user at another's rows (or lock a user out of their own): the check says so.
# Each row: what breaks the rules | a text the check's failure must hold.
while IFS='|' read -r breakage expected; do
  [ -n "$breakage" ] || continue
  fresh deploy_broken
  "$deploy" -d deploy_broken >/dev/null
  owner_sql deploy_broken "$breakage"
  if output="$("$deploy" --check-only -d deploy_broken 2>&1)"; then
    fail "the check passed after: $breakage"
  elif [[ "$output" != *"$expected"* ]]; then
    fail "after [$breakage] the check said [$output], not [$expected]"
  fi
done <<'CASES'
alter table public.catalog_records disable row level security|user B reads catalog records of user A
drop policy own_rows on public.catalog_records; create policy open_rows on public.catalog_records for all to authenticated using (true) with check (true)|user B reads catalog records of user A
drop policy own_rows on public.catalog_records; create policy own_read on public.catalog_records for select to authenticated using (user_id = auth.uid()::text); create policy any_write on public.catalog_records for insert to authenticated with check (true); create policy own_update on public.catalog_records for update to authenticated using (user_id = auth.uid()::text)|user B writes a catalog record in the name of user A
drop policy own_rows on public.catalog_records; create policy own_read on public.catalog_records for select to authenticated using (user_id = auth.uid()::text); create policy own_write on public.catalog_records for insert to authenticated with check (user_id = auth.uid()::text); create policy any_update on public.catalog_records for update to authenticated using (true)|user B changes catalog records of user A
drop policy read_shared on public.collections; create policy read_all on public.collections for select to authenticated using (true)|user B reads a collection of user A
grant select on public.catalog_records to anon; create policy anyone_reads on public.catalog_records for select to anon using (true)|an anonymous request reads catalog records
drop policy own_rows on public.catalog_records|row-level security
alter table public.catalog_checkpoints disable row level security|user B reads the sync checkpoint of user A
drop policy own_rows on public.catalog_checkpoints; create policy own_read on public.catalog_checkpoints for select to authenticated using (user_id = auth.uid()::text); create policy any_write on public.catalog_checkpoints for insert to authenticated with check (true)|user B writes a sync checkpoint in the name of another user
alter table public.memory_checkpoints disable row level security|user B reads the memory checkpoint of user A
drop policy own_rows on public.memory_checkpoints; create policy own_read on public.memory_checkpoints for select to authenticated using (user_id = auth.uid()::text); create policy any_write on public.memory_checkpoints for insert to authenticated with check (true)|user B writes a memory checkpoint in the name of another user
grant select on public.memory_checkpoints to anon; create policy anyone_reads on public.memory_checkpoints for select to anon using (true)|an anonymous request reads memory checkpoints
alter table public.collection_checkpoints disable row level security|user B reads the collection checkpoint of user A
CASES

# A database that cannot be reached is a clear failure, not a silent success.
if "$deploy" -d no_such_database >/dev/null 2>&1; then fail "a missing database counted as deployed"; fi

"$bin/dropdb" --if-exists deploy_fresh
"$bin/dropdb" --if-exists deploy_broken
if [ "$failures" -ne 0 ]; then
  echo "$failures deployment check(s) failed" >&2
  exit 1
fi
echo "deployment script: all checks passed"
