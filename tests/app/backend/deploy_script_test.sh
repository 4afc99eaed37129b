#!/usr/bin/env bash
# The deployment script against real PostgreSQL (run by with_postgres.sh, whose database it has
# deployed already): it brings a fresh database to the backend's state, runs again on it without
# harm, its rule check refuses a database whose rules let one user at another's rows, whose
# triggers are gone or that holds a policy the schema does not define, and a failed run leaves the
# database as it was.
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
create policy escrow_reads on public.catalog_key_escrow for select to authenticated using (true)|user B reads the key escrow of user A
alter table public.catalog_key_escrow disable row level security|user B reads the key escrow of user A
drop policy read_shared on public.collection_members; create policy read_all on public.collection_members for select to authenticated using (true)|user B reads the members of a collection of user A
drop policy own_key_update on public.user_public_keys; create policy any_key_update on public.user_public_keys for update to authenticated using (true)|user B changes the public key of user A
drop policy own_key on public.user_public_keys; create policy any_key on public.user_public_keys for insert to authenticated with check (true)|user B publishes a key in the name of another user
drop policy own_key_update on public.user_public_keys; create policy own_key_update on public.user_public_keys for update to authenticated using (user_id = auth.uid()::text) with check (true)|user B moves a public key into the name of another user
drop policy owner_writes on public.collection_members; create policy any_member on public.collection_members for insert to authenticated with check (true)|user B makes themselves a member of a collection of user A
drop policy owner_writes on public.collection_clips; create policy member_adds on public.collection_clips for insert to authenticated with check (public.owns_collection(collection_id) or public.is_collection_member(collection_id))|a member adds a clip to the collection shared with them
drop policy owner_updates on public.collections; create policy member_updates on public.collections for update to authenticated using (owner_user_id = auth.uid()::text or public.is_collection_member(collection_id))|user B changes collections of user A
drop policy own_rows on public.memory_blocks; create policy open_rows on public.memory_blocks for all to authenticated using (true) with check (true)|user B reads memory blocks of user A
drop policy own_rows on public.processing_tasks; create policy open_rows on public.processing_tasks for select to authenticated using (true)|user B reads cloud jobs of user A
grant insert on public.processing_tasks to authenticated; create policy own_insert on public.processing_tasks for insert to authenticated with check (true)|user B writes a cloud job
drop policy owner_only on public.pending_invites; create policy open_invites on public.pending_invites for all to authenticated using (true) with check (true)|user B reads the invites of user A
drop policy owner_only on public.share_group_members; create policy open_members on public.share_group_members for all to authenticated using (true) with check (true)|user B reads the share group members of user A
drop policy owner_only on public.share_groups; create policy own_groups on public.share_groups for all to authenticated using (owner_user_id = auth.uid()::text) with check (true)|user B writes a share group in the name of another user
drop policy owner_deletes on public.collections; create policy any_delete on public.collections for delete to authenticated using (true)|user B deletes collections of user A
grant select on public.user_public_keys to anon; create policy anyone_reads on public.user_public_keys for select to anon using (true)|an anonymous request reads public keys
grant insert on public.collection_clips to anon; create policy anyone_adds on public.collection_clips for insert to anon with check (true)|an anonymous request adds a collection clip
drop trigger catalog_records_keep_newer on public.catalog_records|catalog_records_keep_newer on public.catalog_records
alter table public.collection_clips disable trigger collection_clips_epoch|collection_clips_epoch on public.collection_clips
create policy left_over on public.share_groups as restrictive for select to authenticated using (true)|left_over on public.share_groups
CASES

# A failed load leaves nothing: a schema that cannot load (an object of another kind where a
# table goes) adds none of its parts, the hosted services' stand-ins included, and says so.
fresh deploy_failed
owner_sql deploy_failed "create view public.catalog_records as select 1 as id"
if output="$("$deploy" -d deploy_failed 2>&1)"; then
  fail "a schema that cannot load was deployed"
else
  [[ "$output" == *"did not load"*"the database is unchanged"* ]] || fail "a failed load said [$output]"
  [[ "$output" != *"rule"*"failed"* ]] || fail "a failed load blamed the rules: [$output]"
  left="$("$PSQL" -X -At -d deploy_failed -c "select (to_regnamespace('auth') is not null)::int
                                                      + (to_regclass('public.collections') is not null)::int")"
  [ "$left" = "0" ] || fail "a failed load left the auth schema or tables behind"
fi

# A deployment whose rules the check refuses commits nothing of its run: a policy left on a table
# is refused, and the trigger the run would have made again is still missing.
fresh deploy_refused
"$deploy" -d deploy_refused >/dev/null
owner_sql deploy_refused "drop trigger memory_blocks_keep_newer on public.memory_blocks;
                          create policy open_rows on public.catalog_records for all to authenticated using (true) with check (true)"
if output="$("$deploy" -d deploy_refused 2>&1)"; then
  fail "a deployment with a permissive policy left on a table passed"
else
  [[ "$output" == *"rule check:"* && "$output" == *"the database is unchanged"* ]] ||
    fail "a refused deployment said [$output]"
  trigger="$("$PSQL" -X -At -d deploy_refused -c "select count(*) from pg_trigger where tgname = 'memory_blocks_keep_newer'")"
  [ "$trigger" = "0" ] || fail "a refused deployment kept part of its run"
fi

# The tables the clients subscribe to are published for realtime.
published="$("$PSQL" -X -At -d deploy_fresh -c "select string_agg(tablename, ',' order by tablename)
                                                   from pg_publication_tables where pubname = 'supabase_realtime'")"
[ "$published" = "catalog_records,processing_tasks" ] || fail "a fresh deployment publishes [$published]"

# A database that cannot be reached is a clear failure, not a silent success.
if "$deploy" -d no_such_database >/dev/null 2>&1; then fail "a missing database counted as deployed"; fi

"$bin/dropdb" --if-exists deploy_fresh
"$bin/dropdb" --if-exists deploy_broken
"$bin/dropdb" --if-exists deploy_failed
"$bin/dropdb" --if-exists deploy_refused
if [ "$failures" -ne 0 ]; then
  echo "$failures deployment check(s) failed" >&2
  exit 1
fi
echo "deployment script: all checks passed"
