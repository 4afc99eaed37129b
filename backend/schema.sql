-- The hosted backend's tables, rules and procedure as the application relies on them. Every
-- deployment runs this file; the test stand-in loads the same file. It expects the hosted
-- backend's own pieces to exist already: the roles "anon" and "authenticated" and auth.uid(),
-- the id of the user whose verified token the request carries.
--
-- Ids are text: the clients write user ids lower-cased and compare them with auth.uid()::text.
-- Row-level security decides what each user reads and writes; the triggers keep the rules the
-- sync and collection clients rely on whatever a client sends.

-- Catalog sync: sealed records and the passphrase escrow of the catalog key.
-- A row is keyed by its account and clip id: two accounts syncing one catalog on one machine
-- hold the same clip ids, and neither may block the other.
create table if not exists public.catalog_records (
  id text not null,
  user_id text not null,
  updated_at_ms bigint not null,
  schema_version integer not null,
  key_version integer not null,
  deleted boolean not null default false,
  nonce text not null,
  ciphertext text not null,
  primary key (user_id, id)
);

-- Migration: deployments made before were keyed by the clip id alone. Their rows keep their
-- values; only the key changes. Runs on a fresh load as well, where it finds the new key.
-- Devices still running the version before upsert on the id alone, which needs a unique index
-- on it: the migration leaves one, so that they keep syncing until they update, and
-- finish_key_migration.sql drops it once every device has (until then a clip id is still
-- one account's). A fresh load has no such devices and gets none.
do $$
declare
  old_key text;
begin
  select c.conname into old_key
    from pg_constraint c
   where c.conrelid = 'public.catalog_records'::regclass and c.contype = 'p'
     and c.conkey = array[(select a.attnum from pg_attribute a
                            where a.attrelid = c.conrelid and a.attname = 'id')]::smallint[];
  if old_key is not null then
    execute format('alter table public.catalog_records drop constraint %I', old_key);
    alter table public.catalog_records add primary key (user_id, id);
    create unique index if not exists catalog_records_id_for_earlier_clients
      on public.catalog_records (id);
  end if;
end
$$;
create index if not exists catalog_records_keyset on public.catalog_records (user_id, updated_at_ms, id);

-- The order pulls follow: when the server stored each row, by the database's clock. Writers'
-- clocks disagree, so a row stamped by a slow clock can arrive after a pull has passed its stamp;
-- by this column it sorts after everything the pull has seen. Clients read a few minutes behind
-- their cursor, since writes commit out of order. Rows already stored read 0, before all others.
-- Runs on a fresh load and on an existing deployment alike.
alter table public.catalog_records add column if not exists server_changed_at_ms bigint not null default 0;
create index if not exists catalog_records_server_order
  on public.catalog_records (user_id, server_changed_at_ms, id);

create or replace function public.stamp_server_changed_at() returns trigger
  language plpgsql as $$
begin
  new.server_changed_at_ms := (extract(epoch from clock_timestamp()) * 1000)::bigint;
  return new;
end
$$;

-- Named to fire after the keep-newer trigger (triggers fire by name): a write that trigger
-- drops keeps the row's order as it was.
drop trigger if exists catalog_records_server_order on public.catalog_records;
create trigger catalog_records_server_order before insert or update on public.catalog_records
  for each row execute function public.stamp_server_changed_at();

-- The account's freshness checkpoint: one sealed blob per account that each device writes after
-- a pass and a fresh device checks its first pull against, so an old state served in place of
-- the current one is noticed. Opaque here: the server can withhold or replace it, not forge it.
-- "create if not exists" adds it to a deployment made before as well as to a fresh load.
create table if not exists public.catalog_checkpoints (
  user_id text primary key,
  checkpoint text not null
);
-- The same for the agent's memory blocks, sealed under its own label.
create table if not exists public.memory_checkpoints (
  user_id text primary key,
  checkpoint text not null
);

-- The account's sealed collection state (removals, key epochs, deletions), one per account.
create table if not exists public.collection_checkpoints (
  user_id text primary key,
  checkpoint text not null
);

create table if not exists public.catalog_key_escrow (
  user_id text primary key,
  wrapped_key text not null,
  salt text not null,
  kdf_params jsonb not null,
  key_version integer
);

-- The director agent's memory blocks, sealed.
create table if not exists public.memory_blocks (
  user_id text not null,
  label text not null,
  updated_at_ms bigint not null,
  schema_version integer not null,
  key_version integer not null,
  deleted boolean not null default false,
  nonce text not null,
  ciphertext text not null,
  primary key (user_id, label)
);
create index if not exists memory_blocks_keyset on public.memory_blocks (user_id, updated_at_ms, label);
-- The server's order, as for catalog_records.
alter table public.memory_blocks add column if not exists server_changed_at_ms bigint not null default 0;
create index if not exists memory_blocks_server_order
  on public.memory_blocks (user_id, server_changed_at_ms, label);
drop trigger if exists memory_blocks_server_order on public.memory_blocks;
create trigger memory_blocks_server_order before insert or update on public.memory_blocks
  for each row execute function public.stamp_server_changed_at();

-- Cloud processing tasks, read for job status.
create table if not exists public.processing_tasks (
  id text primary key,
  job_id text not null,
  user_id text not null,
  video_name text not null default '',
  status text not null,
  summary text,
  tags jsonb,
  scenes jsonb,
  raw_description text,
  folder_path text,
  folder_explanation text,
  tokens_in integer not null default 0,
  tokens_out integer not null default 0,
  error text
);
create index if not exists processing_tasks_job on public.processing_tasks (job_id);

-- Shared collections and their keys.
create table if not exists public.collections (
  collection_id text primary key,
  owner_user_id text not null,
  scope_type text not null,
  scope_ref text,
  ck_epoch bigint not null default 1,
  deleted boolean not null default false,
  name_blob text
);
-- One live "self" collection per owner: two devices creating it at once end with one.
create unique index if not exists collections_one_live_self
  on public.collections (owner_user_id) where scope_type = 'self' and not deleted;

create table if not exists public.collection_members (
  collection_id text not null references public.collections (collection_id) on delete cascade,
  member_user_id text not null,
  wrapped_ck text not null,
  ck_epoch bigint not null,
  owner_pin_blob text,
  primary key (collection_id, member_user_id)
);
create index if not exists collection_members_member on public.collection_members (member_user_id);

create table if not exists public.collection_clips (
  collection_id text not null references public.collections (collection_id) on delete cascade,
  clip_id text not null,
  wrapped_clip_key text not null,
  ck_epoch bigint not null,
  meta_blob text,
  primary key (collection_id, clip_id)
);
create index if not exists collection_clips_clip on public.collection_clips (clip_id);

create table if not exists public.user_public_keys (
  user_id text primary key,
  x25519_pub text not null,
  key_version integer not null
);

create table if not exists public.pending_invites (
  collection_id text not null references public.collections (collection_id) on delete cascade,
  invitee_email_hash text not null,
  invitee_email_enc text,
  primary key (collection_id, invitee_email_hash)
);

create table if not exists public.share_groups (
  group_id text primary key,
  owner_user_id text not null,
  name text not null
);

create table if not exists public.share_group_members (
  group_id text not null references public.share_groups (group_id) on delete cascade,
  user_id text not null,
  primary key (group_id, user_id)
);

-- Membership tests for the policies. Security definer, so that the policies of collections and
-- members do not consult each other's policies (which would recurse).
create or replace function public.owns_collection(p_collection_id text) returns boolean
  language sql stable security definer set search_path = public as $$
  select exists (select 1 from public.collections
                 where collection_id = p_collection_id and owner_user_id = auth.uid()::text)
$$;

create or replace function public.is_collection_member(p_collection_id text) returns boolean
  language sql stable security definer set search_path = public as $$
  select exists (select 1 from public.collection_members
                 where collection_id = p_collection_id and member_user_id = auth.uid()::text)
$$;

create or replace function public.owns_share_group(p_group_id text) returns boolean
  language sql stable security definer set search_path = public as $$
  select exists (select 1 from public.share_groups
                 where group_id = p_group_id and owner_user_id = auth.uid()::text)
$$;

-- A synced row is replaced only by a strictly newer one: an equal or older write (a device's
-- echo of a row it pulled) leaves the stored row and is no error.
create or replace function public.keep_newer_synced_row() returns trigger
  language plpgsql as $$
begin
  if new.updated_at_ms <= old.updated_at_ms then
    return null;
  end if;
  return new;
end
$$;

drop trigger if exists catalog_records_keep_newer on public.catalog_records;
create trigger catalog_records_keep_newer before update on public.catalog_records
  for each row execute function public.keep_newer_synced_row();
drop trigger if exists memory_blocks_keep_newer on public.memory_blocks;
create trigger memory_blocks_keep_newer before update on public.memory_blocks
  for each row execute function public.keep_newer_synced_row();

-- A member or clip row is written only at its collection's current epoch. The collection row
-- is read with a share lock, so a write waits for a rotation in progress and then sees its
-- epoch: no row can land at the epoch a rotation has just left.
create or replace function public.require_current_epoch() returns trigger
  language plpgsql security definer set search_path = public as $$
declare
  current_epoch bigint;
begin
  -- Only the owner's writes are checked here; the tables' rules refuse everyone else's.
  select ck_epoch into current_epoch from public.collections
    where collection_id = new.collection_id and owner_user_id = auth.uid()::text for share;
  if found and current_epoch <> new.ck_epoch then
    raise exception 'ck_epoch % is not the current epoch % of collection %',
      new.ck_epoch, current_epoch, new.collection_id
      using errcode = '40001';
  end if;
  return new;
end
$$;

drop trigger if exists collection_members_epoch on public.collection_members;
create trigger collection_members_epoch before insert or update on public.collection_members
  for each row execute function public.require_current_epoch();
drop trigger if exists collection_clips_epoch on public.collection_clips;
create trigger collection_clips_epoch before insert or update on public.collection_clips
  for each row execute function public.require_current_epoch();

-- Key rotation as a compare-and-set: moves the collection from p_expected_epoch to p_new_epoch
-- with the sent name, member wraps and clip rows, in one transaction; rows not sent are left
-- as they are. False (nothing changed) when the collection is not the caller's or is at
-- another epoch. Runs as the caller, so the tables' rules apply.
create or replace function public.rotate_collection(
  p_collection_id text,
  p_expected_epoch bigint,
  p_new_epoch bigint,
  p_member_wraps jsonb default '[]',
  p_clip_rows jsonb default '[]',
  p_name_blob text default null) returns boolean
  language plpgsql security invoker set search_path = public as $$
begin
  update public.collections
     set ck_epoch = p_new_epoch, name_blob = p_name_blob
   where collection_id = p_collection_id
     and ck_epoch = p_expected_epoch
     and owner_user_id = auth.uid()::text;
  if not found then
    return false;
  end if;
  insert into public.collection_members (collection_id, member_user_id, wrapped_ck, ck_epoch, owner_pin_blob)
    select p_collection_id, w.member_user_id, w.wrapped_ck, p_new_epoch, w.owner_pin_blob
      from jsonb_to_recordset(coalesce(p_member_wraps, '[]')) as w(member_user_id text, wrapped_ck text, owner_pin_blob text)
  on conflict (collection_id, member_user_id) do update
    set wrapped_ck = excluded.wrapped_ck, ck_epoch = excluded.ck_epoch, owner_pin_blob = excluded.owner_pin_blob;
  insert into public.collection_clips (collection_id, clip_id, wrapped_clip_key, ck_epoch, meta_blob)
    select p_collection_id, c.clip_id, c.wrapped_clip_key, p_new_epoch, c.meta_blob
      from jsonb_to_recordset(coalesce(p_clip_rows, '[]')) as c(clip_id text, wrapped_clip_key text, meta_blob text)
  on conflict (collection_id, clip_id) do update
    set wrapped_clip_key = excluded.wrapped_clip_key, ck_epoch = excluded.ck_epoch, meta_blob = excluded.meta_blob;
  return true;
end
$$;

-- Row-level rules by the token's user.
alter table public.catalog_records enable row level security;
alter table public.catalog_key_escrow enable row level security;
alter table public.catalog_checkpoints enable row level security;
alter table public.memory_checkpoints enable row level security;
alter table public.collection_checkpoints enable row level security;
alter table public.memory_blocks enable row level security;
alter table public.processing_tasks enable row level security;
alter table public.collections enable row level security;
alter table public.collection_members enable row level security;
alter table public.collection_clips enable row level security;
alter table public.user_public_keys enable row level security;
alter table public.pending_invites enable row level security;
alter table public.share_groups enable row level security;
alter table public.share_group_members enable row level security;

drop policy if exists own_rows on public.catalog_records;
create policy own_rows on public.catalog_records for all to authenticated
  using (user_id = auth.uid()::text) with check (user_id = auth.uid()::text);
drop policy if exists own_rows on public.catalog_key_escrow;
create policy own_rows on public.catalog_key_escrow for all to authenticated
  using (user_id = auth.uid()::text) with check (user_id = auth.uid()::text);
drop policy if exists own_rows on public.catalog_checkpoints;
create policy own_rows on public.catalog_checkpoints for all to authenticated
  using (user_id = auth.uid()::text) with check (user_id = auth.uid()::text);
drop policy if exists own_rows on public.memory_checkpoints;
create policy own_rows on public.memory_checkpoints for all to authenticated
  using (user_id = auth.uid()::text) with check (user_id = auth.uid()::text);
drop policy if exists own_rows on public.collection_checkpoints;
create policy own_rows on public.collection_checkpoints for all to authenticated
  using (user_id = auth.uid()::text) with check (user_id = auth.uid()::text);
drop policy if exists own_rows on public.memory_blocks;
create policy own_rows on public.memory_blocks for all to authenticated
  using (user_id = auth.uid()::text) with check (user_id = auth.uid()::text);
drop policy if exists own_rows on public.processing_tasks;
create policy own_rows on public.processing_tasks for select to authenticated
  using (user_id = auth.uid()::text);

-- Collections, members and clips: read by the owner and the members, written by the owner.
drop policy if exists read_shared on public.collections;
create policy read_shared on public.collections for select to authenticated
  using (owner_user_id = auth.uid()::text or public.is_collection_member(collection_id));
drop policy if exists owner_writes on public.collections;
create policy owner_writes on public.collections for insert to authenticated
  with check (owner_user_id = auth.uid()::text);
drop policy if exists owner_updates on public.collections;
create policy owner_updates on public.collections for update to authenticated
  using (owner_user_id = auth.uid()::text) with check (owner_user_id = auth.uid()::text);
drop policy if exists owner_deletes on public.collections;
create policy owner_deletes on public.collections for delete to authenticated
  using (owner_user_id = auth.uid()::text);

drop policy if exists read_shared on public.collection_members;
create policy read_shared on public.collection_members for select to authenticated
  using (public.owns_collection(collection_id) or public.is_collection_member(collection_id));
drop policy if exists owner_writes on public.collection_members;
create policy owner_writes on public.collection_members for insert to authenticated
  with check (public.owns_collection(collection_id));
drop policy if exists owner_updates on public.collection_members;
create policy owner_updates on public.collection_members for update to authenticated
  using (public.owns_collection(collection_id)) with check (public.owns_collection(collection_id));
drop policy if exists owner_deletes on public.collection_members;
create policy owner_deletes on public.collection_members for delete to authenticated
  using (public.owns_collection(collection_id));

drop policy if exists read_shared on public.collection_clips;
create policy read_shared on public.collection_clips for select to authenticated
  using (public.owns_collection(collection_id) or public.is_collection_member(collection_id));
drop policy if exists owner_writes on public.collection_clips;
create policy owner_writes on public.collection_clips for insert to authenticated
  with check (public.owns_collection(collection_id));
drop policy if exists owner_updates on public.collection_clips;
create policy owner_updates on public.collection_clips for update to authenticated
  using (public.owns_collection(collection_id)) with check (public.owns_collection(collection_id));
drop policy if exists owner_deletes on public.collection_clips;
create policy owner_deletes on public.collection_clips for delete to authenticated
  using (public.owns_collection(collection_id));

-- Published identity keys: read by every signed-in user, written by their own user.
drop policy if exists read_all on public.user_public_keys;
create policy read_all on public.user_public_keys for select to authenticated using (true);
drop policy if exists own_key on public.user_public_keys;
create policy own_key on public.user_public_keys for insert to authenticated
  with check (user_id = auth.uid()::text);
drop policy if exists own_key_update on public.user_public_keys;
create policy own_key_update on public.user_public_keys for update to authenticated
  using (user_id = auth.uid()::text) with check (user_id = auth.uid()::text);

-- Invites belong to the collection's owner; groups and their members to the group's owner.
drop policy if exists owner_only on public.pending_invites;
create policy owner_only on public.pending_invites for all to authenticated
  using (public.owns_collection(collection_id)) with check (public.owns_collection(collection_id));
drop policy if exists owner_only on public.share_groups;
create policy owner_only on public.share_groups for all to authenticated
  using (owner_user_id = auth.uid()::text) with check (owner_user_id = auth.uid()::text);
drop policy if exists owner_only on public.share_group_members;
create policy owner_only on public.share_group_members for all to authenticated
  using (public.owns_share_group(group_id)) with check (public.owns_share_group(group_id));

grant usage on schema public to authenticated;
grant select, insert, update, delete on
  public.catalog_records, public.catalog_key_escrow, public.catalog_checkpoints, public.memory_checkpoints,
  public.collection_checkpoints, public.memory_blocks, public.collections,
  public.collection_members, public.collection_clips, public.user_public_keys,
  public.pending_invites, public.share_groups, public.share_group_members
  to authenticated;
grant select on public.processing_tasks to authenticated;
revoke all on function public.rotate_collection(text, bigint, bigint, jsonb, jsonb, text) from public;
grant execute on function public.rotate_collection(text, bigint, bigint, jsonb, jsonb, text) to authenticated;

-- Realtime: the row changes the clients subscribe to (catalog notices, cloud job status) are
-- published. A hosted project has the publication; a plain PostgreSQL gets an empty one first.
do $$
declare
  t text;
  messages text := current_setting('client_min_messages');
begin
  if not exists (select 1 from pg_publication where pubname = 'supabase_realtime') then
    -- Without logical decoding the server warns here; the publication is still the list.
    perform set_config('client_min_messages', 'error', true);
    create publication supabase_realtime;
    perform set_config('client_min_messages', messages, true);
  end if;
  foreach t in array array['catalog_records', 'processing_tasks'] loop
    if not exists (select 1 from pg_publication_tables
                    where pubname = 'supabase_realtime' and schemaname = 'public' and tablename = t) then
      execute format('alter publication supabase_realtime add table public.%I', t);
    end if;
  end loop;
end
$$;
