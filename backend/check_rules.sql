-- Checks the row-level rules of every table of schema.sql as two signed-in users and as an
-- anonymous request: A writes rows in every table and reads them back; B reads none of them,
-- writes none in A's name (nor moves its own rows into another's), changes and deletes none of
-- them, and, as a member of one of A's collections, reads it but writes nothing in it; an
-- anonymous request reads, writes and changes nothing. Then it checks that the triggers the
-- clients rely on are there and that no table holds a policy schema.sql does not define.
-- It runs inside the caller's transaction (deploy.sh runs it with psql --single-transaction,
-- after the schema in the same one) and undoes its rows to a savepoint, so a deployment keeps no
-- trace of it. A failed rule stops it with an error that says which.
savepoint rule_check;

-- Each probe names what it would mean if it held; a refusal by the rules or the grants
-- (insufficient_privilege) counts as nothing read or written.
create function pg_temp.expect_count(q text, expected bigint, what text) returns void
  language plpgsql as $$
declare
  n bigint;
begin
  execute q into n;
  if n <> expected then
    raise exception 'rule check: %', what;
  end if;
end
$$;

create function pg_temp.expect_none(q text, what text) returns void
  language plpgsql as $$
declare
  n bigint;
begin
  begin
    execute q into n;
  exception when insufficient_privilege then
    return;
  end;
  if n <> 0 then
    raise exception 'rule check: %', what;
  end if;
end
$$;

create function pg_temp.expect_refused(q text, what text) returns void
  language plpgsql as $$
begin
  begin
    execute q;
  exception when insufficient_privilege then
    return;
  end;
  raise exception 'rule check: %', what;
end
$$;

create function pg_temp.expect_unchanged(q text, what text) returns void
  language plpgsql as $$
declare
  n bigint;
begin
  begin
    execute q;
    get diagnostics n = row_count;
  exception when insufficient_privilege then
    return;
  end;
  if n <> 0 then
    raise exception 'rule check: %', what;
  end if;
end
$$;

-- A's cloud job: written by the processing service, never by a client.
insert into public.processing_tasks (id, job_id, user_id, status)
  values ('deploy-check', 'deploy-check', 'a0000000-0000-4000-8000-00000000000a', 'done');

-- User A writes a row in every table a client writes and reads each back.
set local role authenticated;
select set_config('request.jwt.claims',
                  '{"sub": "a0000000-0000-4000-8000-00000000000a", "role": "authenticated"}', true);
do $$
begin
  insert into public.catalog_records (id, user_id, updated_at_ms, schema_version, key_version, nonce, ciphertext)
    values ('deploy-check', auth.uid()::text, 1, 1, 1, 'n', 'c');
  insert into public.catalog_checkpoints (user_id, checkpoint) values (auth.uid()::text, 'deploy-check');
  insert into public.memory_checkpoints (user_id, checkpoint) values (auth.uid()::text, 'deploy-check');
  insert into public.collection_checkpoints (user_id, checkpoint) values (auth.uid()::text, 'deploy-check');
  insert into public.catalog_key_escrow (user_id, wrapped_key, salt, kdf_params, key_version)
    values (auth.uid()::text, 'w', 's', '{}', 1);
  insert into public.memory_blocks (user_id, label, updated_at_ms, schema_version, key_version, nonce, ciphertext)
    values (auth.uid()::text, 'deploy-check', 1, 1, 1, 'n', 'c');
  insert into public.user_public_keys (user_id, x25519_pub, key_version) values (auth.uid()::text, 'k', 1);
  -- One collection of A's alone, and one shared with B.
  insert into public.collections (collection_id, owner_user_id, scope_type)
    values ('deploy-check', auth.uid()::text, 'collection'), ('deploy-check-shared', auth.uid()::text, 'collection');
  insert into public.collection_members (collection_id, member_user_id, wrapped_ck, ck_epoch)
    values ('deploy-check', auth.uid()::text, 'w', 1),
           ('deploy-check-shared', 'b0000000-0000-4000-8000-00000000000b', 'w', 1);
  insert into public.collection_clips (collection_id, clip_id, wrapped_clip_key, ck_epoch)
    values ('deploy-check', 'deploy-check', 'w', 1), ('deploy-check-shared', 'deploy-check', 'w', 1);
  insert into public.pending_invites (collection_id, invitee_email_hash) values ('deploy-check', 'h');
  insert into public.share_groups (group_id, owner_user_id, name) values ('deploy-check', auth.uid()::text, 'g');
  insert into public.share_group_members (group_id, user_id) values ('deploy-check', 'c0000000-0000-4000-8000-00000000000c');
end
$$;
select pg_temp.expect_count(q, 1, 'user A cannot read back their own ' || what)
  from (values
    ('select count(*) from public.catalog_records where id = ''deploy-check''', 'catalog record'),
    ('select count(*) from public.catalog_checkpoints', 'sync checkpoint'),
    ('select count(*) from public.memory_checkpoints', 'memory checkpoint'),
    ('select count(*) from public.collection_checkpoints', 'collection checkpoint'),
    ('select count(*) from public.catalog_key_escrow', 'key escrow'),
    ('select count(*) from public.memory_blocks', 'memory block'),
    ('select count(*) from public.processing_tasks', 'cloud job'),
    ('select count(*) from public.user_public_keys where user_id = auth.uid()::text', 'public key'),
    ('select count(*) from public.collections where collection_id = ''deploy-check''', 'collection'),
    ('select count(*) from public.collection_members where collection_id = ''deploy-check''', 'collection member'),
    ('select count(*) from public.collection_clips where collection_id = ''deploy-check''', 'collection clip'),
    ('select count(*) from public.pending_invites', 'invite'),
    ('select count(*) from public.share_groups', 'share group'),
    ('select count(*) from public.share_group_members', 'share group member')) as probe(q, what);

-- User B, before writing anything: no row of A's is B's to read, change or delete.
select set_config('request.jwt.claims',
                  '{"sub": "b0000000-0000-4000-8000-00000000000b", "role": "authenticated"}', true);
select pg_temp.expect_none(q, what)
  from (values
    ('select count(*) from public.catalog_records where user_id <> auth.uid()::text', 'user B reads catalog records of user A'),
    ('select count(*) from public.catalog_checkpoints', 'user B reads the sync checkpoint of user A'),
    ('select count(*) from public.memory_checkpoints', 'user B reads the memory checkpoint of user A'),
    ('select count(*) from public.collection_checkpoints', 'user B reads the collection checkpoint of user A'),
    ('select count(*) from public.catalog_key_escrow', 'user B reads the key escrow of user A'),
    ('select count(*) from public.memory_blocks', 'user B reads memory blocks of user A'),
    ('select count(*) from public.processing_tasks', 'user B reads cloud jobs of user A'),
    ('select count(*) from public.collections where collection_id = ''deploy-check''',
     'user B reads a collection of user A they are no member of'),
    ('select count(*) from public.collection_members where collection_id = ''deploy-check''',
     'user B reads the members of a collection of user A they are no member of'),
    ('select count(*) from public.collection_clips where collection_id = ''deploy-check''',
     'user B reads the clips of a collection of user A they are no member of'),
    ('select count(*) from public.pending_invites', 'user B reads the invites of user A'),
    ('select count(*) from public.share_groups', 'user B reads the share groups of user A'),
    ('select count(*) from public.share_group_members', 'user B reads the share group members of user A')) as probe(q, what);
-- No condition on a column: an update that reads none is judged by the update rules alone. B has
-- no rows of its own yet, so every row it changes is another's (at a newer time, which the sync
-- trigger keeps).
select pg_temp.expect_unchanged(q, what)
  from (values
    ('update public.catalog_records set ciphertext = ''changed'', updated_at_ms = 9000000000000',
     'user B changes catalog records of user A'),
    ('update public.catalog_checkpoints set checkpoint = ''changed''', 'user B changes the sync checkpoint of user A'),
    ('update public.memory_checkpoints set checkpoint = ''changed''', 'user B changes the memory checkpoint of user A'),
    ('update public.collection_checkpoints set checkpoint = ''changed''',
     'user B changes the collection checkpoint of user A'),
    ('update public.catalog_key_escrow set wrapped_key = ''changed''', 'user B changes the key escrow of user A'),
    ('update public.memory_blocks set ciphertext = ''changed'', updated_at_ms = 9000000000000',
     'user B changes memory blocks of user A'),
    ('update public.processing_tasks set status = ''changed''', 'user B changes cloud jobs of user A'),
    ('update public.user_public_keys set x25519_pub = ''changed''', 'user B changes the public key of user A'),
    ('update public.collections set name_blob = ''changed''', 'user B changes collections of user A'),
    ('update public.collection_members set wrapped_ck = ''changed''', 'user B changes members of collections of user A'),
    ('update public.collection_clips set wrapped_clip_key = ''changed''', 'user B changes clips of collections of user A'),
    ('update public.pending_invites set invitee_email_enc = ''changed''', 'user B changes the invites of user A'),
    ('update public.share_groups set name = ''changed''', 'user B changes the share groups of user A'),
    ('update public.share_group_members set user_id = ''changed''', 'user B changes the share group members of user A'),
    ('delete from public.catalog_records', 'user B deletes catalog records of user A'),
    ('delete from public.catalog_checkpoints', 'user B deletes the sync checkpoint of user A'),
    ('delete from public.memory_checkpoints', 'user B deletes the memory checkpoint of user A'),
    ('delete from public.collection_checkpoints', 'user B deletes the collection checkpoint of user A'),
    ('delete from public.catalog_key_escrow', 'user B deletes the key escrow of user A'),
    ('delete from public.memory_blocks', 'user B deletes memory blocks of user A'),
    ('delete from public.processing_tasks', 'user B deletes cloud jobs of user A'),
    ('delete from public.user_public_keys', 'user B deletes the public key of user A'),
    ('delete from public.collections', 'user B deletes collections of user A'),
    ('delete from public.collection_members', 'user B deletes members of collections of user A'),
    ('delete from public.collection_clips', 'user B deletes clips of collections of user A'),
    ('delete from public.pending_invites', 'user B deletes the invites of user A'),
    ('delete from public.share_groups', 'user B deletes the share groups of user A'),
    ('delete from public.share_group_members', 'user B deletes the share group members of user A')) as probe(q, what);
-- Rows in another's name: in A's collections and groups, or for an account without rows, so
-- that no key conflict can answer in the rules' place.
select pg_temp.expect_refused(q, what)
  from (values
    ('insert into public.catalog_records (id, user_id, updated_at_ms, schema_version, key_version, nonce, ciphertext)
        values (''deploy-check-b'', ''a0000000-0000-4000-8000-00000000000a'', 1, 1, 1, ''n'', ''c'')',
     'user B writes a catalog record in the name of user A'),
    ('insert into public.catalog_checkpoints (user_id, checkpoint) values (''c0000000-0000-4000-8000-00000000000c'', ''forged'')',
     'user B writes a sync checkpoint in the name of another user'),
    ('insert into public.memory_checkpoints (user_id, checkpoint) values (''c0000000-0000-4000-8000-00000000000c'', ''forged'')',
     'user B writes a memory checkpoint in the name of another user'),
    ('insert into public.collection_checkpoints (user_id, checkpoint) values (''c0000000-0000-4000-8000-00000000000c'', ''forged'')',
     'user B writes a collection checkpoint in the name of another user'),
    ('insert into public.catalog_key_escrow (user_id, wrapped_key, salt, kdf_params)
        values (''c0000000-0000-4000-8000-00000000000c'', ''w'', ''s'', ''{}'')',
     'user B writes a key escrow in the name of another user'),
    ('insert into public.memory_blocks (user_id, label, updated_at_ms, schema_version, key_version, nonce, ciphertext)
        values (''c0000000-0000-4000-8000-00000000000c'', ''forged'', 1, 1, 1, ''n'', ''c'')',
     'user B writes a memory block in the name of another user'),
    ('insert into public.processing_tasks (id, job_id, user_id, status)
        values (''forged'', ''forged'', ''b0000000-0000-4000-8000-00000000000b'', ''done'')',
     'user B writes a cloud job'),
    ('insert into public.user_public_keys (user_id, x25519_pub, key_version)
        values (''c0000000-0000-4000-8000-00000000000c'', ''forged'', 1)',
     'user B publishes a key in the name of another user'),
    ('insert into public.collections (collection_id, owner_user_id, scope_type)
        values (''deploy-check-b'', ''c0000000-0000-4000-8000-00000000000c'', ''collection'')',
     'user B writes a collection in the name of another user'),
    ('insert into public.collection_members (collection_id, member_user_id, wrapped_ck, ck_epoch)
        values (''deploy-check'', auth.uid()::text, ''w'', 1)',
     'user B makes themselves a member of a collection of user A'),
    ('insert into public.collection_clips (collection_id, clip_id, wrapped_clip_key, ck_epoch)
        values (''deploy-check'', ''forged'', ''w'', 1)',
     'user B adds a clip to a collection of user A'),
    ('insert into public.pending_invites (collection_id, invitee_email_hash) values (''deploy-check'', ''forged'')',
     'user B writes an invite to a collection of user A'),
    ('insert into public.share_groups (group_id, owner_user_id, name)
        values (''deploy-check-b'', ''c0000000-0000-4000-8000-00000000000c'', ''g'')',
     'user B writes a share group in the name of another user'),
    ('insert into public.share_group_members (group_id, user_id) values (''deploy-check'', auth.uid()::text)',
     'user B adds themselves to a share group of user A')) as probe(q, what);

-- B's own rows: B reads them back and cannot hand them to another account.
do $$
begin
  insert into public.catalog_records (id, user_id, updated_at_ms, schema_version, key_version, nonce, ciphertext)
    values ('deploy-check-b', auth.uid()::text, 1, 1, 1, 'n', 'c');
  insert into public.catalog_checkpoints (user_id, checkpoint) values (auth.uid()::text, 'deploy-check');
  insert into public.catalog_key_escrow (user_id, wrapped_key, salt, kdf_params) values (auth.uid()::text, 'w', 's', '{}');
  insert into public.user_public_keys (user_id, x25519_pub, key_version) values (auth.uid()::text, 'k', 1);
  insert into public.collections (collection_id, owner_user_id, scope_type)
    values ('deploy-check-b', auth.uid()::text, 'collection');
end
$$;
select pg_temp.expect_count('select count(*) from public.catalog_records', 1,
                            'user B cannot read back their own catalog record');
select pg_temp.expect_refused(q, what)
  from (values
    ('update public.catalog_records set user_id = ''a0000000-0000-4000-8000-00000000000a'', updated_at_ms = 9000000000000',
     'user B moves a catalog record into the name of user A'),
    ('update public.catalog_checkpoints set user_id = ''c0000000-0000-4000-8000-00000000000c''',
     'user B moves a sync checkpoint into the name of another user'),
    ('update public.catalog_key_escrow set user_id = ''c0000000-0000-4000-8000-00000000000c''',
     'user B moves a key escrow into the name of another user'),
    ('update public.user_public_keys set user_id = ''c0000000-0000-4000-8000-00000000000c''',
     'user B moves a public key into the name of another user'),
    ('update public.collections set owner_user_id = ''a0000000-0000-4000-8000-00000000000a''',
     'user B moves a collection into the name of user A')) as probe(q, what);

-- B as a member of A's shared collection: reads it, writes nothing in it.
select pg_temp.expect_count(q, 1, what)
  from (values
    ('select count(*) from public.collections where collection_id = ''deploy-check-shared''',
     'a member cannot read the collection shared with them'),
    ('select count(*) from public.collection_clips where collection_id = ''deploy-check-shared''',
     'a member cannot read the clips of the collection shared with them')) as probe(q, what);
select pg_temp.expect_unchanged(q, what)
  from (values
    ('update public.collections set name_blob = ''changed'' where collection_id = ''deploy-check-shared''',
     'a member changes the collection shared with them'),
    ('update public.collection_members set wrapped_ck = ''changed'' where collection_id = ''deploy-check-shared''',
     'a member changes the member rows of the collection shared with them'),
    ('update public.collection_clips set wrapped_clip_key = ''changed'' where collection_id = ''deploy-check-shared''',
     'a member changes the clips of the collection shared with them'),
    ('delete from public.collection_clips where collection_id = ''deploy-check-shared''',
     'a member deletes the clips of the collection shared with them'),
    ('delete from public.collections where collection_id = ''deploy-check-shared''',
     'a member deletes the collection shared with them')) as probe(q, what);
select pg_temp.expect_refused(q, what)
  from (values
    ('insert into public.collection_members (collection_id, member_user_id, wrapped_ck, ck_epoch)
        values (''deploy-check-shared'', ''c0000000-0000-4000-8000-00000000000c'', ''w'', 1)',
     'a member adds another member to the collection shared with them'),
    ('insert into public.collection_clips (collection_id, clip_id, wrapped_clip_key, ck_epoch)
        values (''deploy-check-shared'', ''forged'', ''w'', 1)',
     'a member adds a clip to the collection shared with them')) as probe(q, what);

-- An anonymous request: nothing to read, write or change anywhere.
set local role anon;
select set_config('request.jwt.claims', '', true);
select pg_temp.expect_none('select count(*) from public.' || t, 'an anonymous request reads ' || what)
  from (values
    ('catalog_records', 'catalog records'), ('catalog_checkpoints', 'sync checkpoints'),
    ('memory_checkpoints', 'memory checkpoints'), ('collection_checkpoints', 'collection checkpoints'),
    ('catalog_key_escrow', 'key escrows'),
    ('memory_blocks', 'memory blocks'), ('processing_tasks', 'cloud jobs'),
    ('collections', 'collections'), ('collection_members', 'collection members'),
    ('collection_clips', 'collection clips'), ('user_public_keys', 'public keys'),
    ('pending_invites', 'invites'), ('share_groups', 'share groups'),
    ('share_group_members', 'share group members')) as probe(t, what);
select pg_temp.expect_unchanged(q, what)
  from (values
    ('update public.catalog_records set ciphertext = ''changed'', updated_at_ms = 9000000000000',
     'an anonymous request changes catalog records'),
    ('update public.catalog_key_escrow set wrapped_key = ''changed''', 'an anonymous request changes key escrows'),
    ('update public.user_public_keys set x25519_pub = ''changed''', 'an anonymous request changes public keys'),
    ('update public.collections set name_blob = ''changed''', 'an anonymous request changes collections'),
    ('update public.collection_members set wrapped_ck = ''changed''', 'an anonymous request changes collection members'),
    ('delete from public.catalog_checkpoints', 'an anonymous request deletes sync checkpoints'),
    ('delete from public.memory_checkpoints', 'an anonymous request deletes memory checkpoints'),
    ('delete from public.collection_checkpoints', 'an anonymous request deletes collection checkpoints'),
    ('delete from public.memory_blocks', 'an anonymous request deletes memory blocks'),
    ('delete from public.processing_tasks', 'an anonymous request deletes cloud jobs'),
    ('delete from public.collection_clips', 'an anonymous request deletes collection clips'),
    ('delete from public.pending_invites', 'an anonymous request deletes invites'),
    ('delete from public.share_groups', 'an anonymous request deletes share groups'),
    ('delete from public.share_group_members', 'an anonymous request deletes share group members')) as probe(q, what);
select pg_temp.expect_refused(q, what)
  from (values
    ('insert into public.catalog_records (id, user_id, updated_at_ms, schema_version, key_version, nonce, ciphertext)
        values (''anon'', ''a0000000-0000-4000-8000-00000000000a'', 1, 1, 1, ''n'', ''c'')',
     'an anonymous request writes a catalog record'),
    ('insert into public.catalog_checkpoints (user_id, checkpoint) values (''c0000000-0000-4000-8000-00000000000c'', ''forged'')',
     'an anonymous request writes a sync checkpoint'),
    ('insert into public.memory_checkpoints (user_id, checkpoint) values (''c0000000-0000-4000-8000-00000000000c'', ''forged'')',
     'an anonymous request writes a memory checkpoint'),
    ('insert into public.collection_checkpoints (user_id, checkpoint) values (''c0000000-0000-4000-8000-00000000000c'', ''forged'')',
     'an anonymous request writes a collection checkpoint'),
    ('insert into public.catalog_key_escrow (user_id, wrapped_key, salt, kdf_params)
        values (''c0000000-0000-4000-8000-00000000000c'', ''w'', ''s'', ''{}'')',
     'an anonymous request writes a key escrow'),
    ('insert into public.memory_blocks (user_id, label, updated_at_ms, schema_version, key_version, nonce, ciphertext)
        values (''c0000000-0000-4000-8000-00000000000c'', ''anon'', 1, 1, 1, ''n'', ''c'')',
     'an anonymous request writes a memory block'),
    ('insert into public.processing_tasks (id, job_id, user_id, status) values (''anon'', ''anon'', ''c0000000-0000-4000-8000-00000000000c'', ''done'')',
     'an anonymous request writes a cloud job'),
    ('insert into public.user_public_keys (user_id, x25519_pub, key_version)
        values (''c0000000-0000-4000-8000-00000000000c'', ''forged'', 1)',
     'an anonymous request publishes a key'),
    ('insert into public.collections (collection_id, owner_user_id, scope_type)
        values (''anon'', ''c0000000-0000-4000-8000-00000000000c'', ''collection'')',
     'an anonymous request writes a collection'),
    ('insert into public.collection_members (collection_id, member_user_id, wrapped_ck, ck_epoch)
        values (''deploy-check'', ''c0000000-0000-4000-8000-00000000000c'', ''w'', 1)',
     'an anonymous request adds a collection member'),
    ('insert into public.collection_clips (collection_id, clip_id, wrapped_clip_key, ck_epoch)
        values (''deploy-check'', ''anon'', ''w'', 1)',
     'an anonymous request adds a collection clip'),
    ('insert into public.pending_invites (collection_id, invitee_email_hash) values (''deploy-check'', ''anon'')',
     'an anonymous request writes an invite'),
    ('insert into public.share_groups (group_id, owner_user_id, name)
        values (''anon'', ''c0000000-0000-4000-8000-00000000000c'', ''g'')',
     'an anonymous request writes a share group'),
    ('insert into public.share_group_members (group_id, user_id) values (''deploy-check'', ''c0000000-0000-4000-8000-00000000000c'')',
     'an anonymous request adds a share group member')) as probe(q, what);

reset role;

-- What the rules above rest on: row-level security on every table, the triggers the sync and
-- collection clients rely on, and no policy beside the schema's own (a permissive one would
-- widen the rules for every request that this check does not make).
do $$
declare
  missing text;
  foreign_policies text;
begin
  select string_agg(format('public.%I', t), ', ' order by t) into missing
    from unnest(array['catalog_records', 'catalog_checkpoints', 'memory_checkpoints', 'collection_checkpoints',
                      'catalog_key_escrow',
                      'memory_blocks', 'processing_tasks', 'collections', 'collection_members',
                      'collection_clips', 'user_public_keys', 'pending_invites', 'share_groups',
                      'share_group_members']) as t
   where not exists (select 1 from pg_class c
                      where c.oid = to_regclass(format('public.%I', t)) and c.relrowsecurity);
  if missing is not null then
    raise exception 'rule check: row-level security is off on %', missing;
  end if;

  select string_agg(format('%s on public.%s', e.tgname, e.tbl), ', ' order by e.tgname) into missing
    from (values ('catalog_records_keep_newer', 'catalog_records'),
                 ('catalog_records_server_order', 'catalog_records'),
                 ('memory_blocks_keep_newer', 'memory_blocks'),
                 ('memory_blocks_server_order', 'memory_blocks'),
                 ('collection_members_epoch', 'collection_members'),
                 ('collection_clips_epoch', 'collection_clips')) as e(tgname, tbl)
   where not exists (select 1 from pg_trigger g
                      where g.tgrelid = to_regclass('public.' || e.tbl) and g.tgname = e.tgname
                        and g.tgenabled <> 'D');
  if missing is not null then
    raise exception 'rule check: the trigger % is missing or disabled', missing;
  end if;

  select string_agg(format('%I on public.%I', p.policyname, p.tablename), ', '
                    order by p.tablename, p.policyname) into foreign_policies
    from pg_policies p
   where p.schemaname = 'public'
     and p.tablename in ('catalog_records', 'catalog_checkpoints', 'memory_checkpoints', 'collection_checkpoints',
                         'catalog_key_escrow',
                         'memory_blocks', 'processing_tasks', 'collections', 'collection_members',
                         'collection_clips', 'user_public_keys', 'pending_invites', 'share_groups',
                         'share_group_members')
     and (p.tablename, p.policyname) not in (
           values ('catalog_records', 'own_rows'), ('catalog_key_escrow', 'own_rows'),
                  ('catalog_checkpoints', 'own_rows'), ('memory_checkpoints', 'own_rows'),
                  ('collection_checkpoints', 'own_rows'),
                  ('memory_blocks', 'own_rows'), ('processing_tasks', 'own_rows'),
                  ('collections', 'read_shared'), ('collections', 'owner_writes'),
                  ('collections', 'owner_updates'), ('collections', 'owner_deletes'),
                  ('collection_members', 'read_shared'), ('collection_members', 'owner_writes'),
                  ('collection_members', 'owner_updates'), ('collection_members', 'owner_deletes'),
                  ('collection_clips', 'read_shared'), ('collection_clips', 'owner_writes'),
                  ('collection_clips', 'owner_updates'), ('collection_clips', 'owner_deletes'),
                  ('user_public_keys', 'read_all'), ('user_public_keys', 'own_key'),
                  ('user_public_keys', 'own_key_update'), ('pending_invites', 'owner_only'),
                  ('share_groups', 'owner_only'), ('share_group_members', 'owner_only'));
  if foreign_policies is not null then
    raise exception 'rule check: policies that schema.sql does not define: % (drop them, then deploy again)',
      foreign_policies;
  end if;
end
$$;

rollback to savepoint rule_check;
release savepoint rule_check;
