-- Checks, as two signed-in users and as an anonymous request, that the row-level rules keep
-- each user's rows their own: A writes and reads back a catalog record, the sync checkpoints and a
-- collection, B sees, changes and writes none of them, and an anonymous request reads no catalog
-- record or checkpoint. It runs in
-- one transaction that is rolled back, so a deployment keeps no trace of it. A failed rule
-- stops it with an error that says which.
begin;

set local role authenticated;
select set_config('request.jwt.claims',
                  '{"sub": "a0000000-0000-4000-8000-00000000000a", "role": "authenticated"}', true);
do $$
declare
  n bigint;
begin
  insert into public.catalog_records (id, user_id, updated_at_ms, schema_version, key_version, nonce, ciphertext)
    values ('deploy-check', auth.uid()::text, 1, 1, 1, 'n', 'c');
  select count(*) into n from public.catalog_records where id = 'deploy-check';
  if n <> 1 then
    raise exception 'rule check: user A cannot read back their own catalog record';
  end if;
  insert into public.catalog_checkpoints (user_id, checkpoint) values (auth.uid()::text, 'deploy-check');
  select count(*) into n from public.catalog_checkpoints;
  if n <> 1 then
    raise exception 'rule check: user A cannot read back their own sync checkpoint';
  end if;
  insert into public.memory_checkpoints (user_id, checkpoint) values (auth.uid()::text, 'deploy-check');
  select count(*) into n from public.memory_checkpoints;
  if n <> 1 then
    raise exception 'rule check: user A cannot read back their own memory checkpoint';
  end if;
  insert into public.collection_checkpoints (user_id, checkpoint) values (auth.uid()::text, 'deploy-check');
  select count(*) into n from public.collection_checkpoints;
  if n <> 1 then
    raise exception 'rule check: user A cannot read back their own collection checkpoint';
  end if;
  insert into public.collections (collection_id, owner_user_id, scope_type)
    values ('deploy-check', auth.uid()::text, 'collection');
  select count(*) into n from public.collections where collection_id = 'deploy-check';
  if n <> 1 then
    raise exception 'rule check: user A cannot read back their own collection';
  end if;
end
$$;

select set_config('request.jwt.claims',
                  '{"sub": "b0000000-0000-4000-8000-00000000000b", "role": "authenticated"}', true);
do $$
declare
  n bigint;
begin
  select count(*) into n from public.catalog_records where user_id <> auth.uid()::text;
  if n <> 0 then
    raise exception 'rule check: user B reads catalog records of user A';
  end if;
  select count(*) into n from public.collections where collection_id = 'deploy-check';
  if n <> 0 then
    raise exception 'rule check: user B reads a collection of user A they are no member of';
  end if;
  -- No condition on a column: an update that reads none is judged by the update rules alone.
  -- B has no rows, so every row it changes is another's (a newer time, which the sync trigger keeps).
  update public.catalog_records set ciphertext = 'changed', updated_at_ms = 9000000000000;
  get diagnostics n = row_count;
  if n <> 0 then
    raise exception 'rule check: user B changes catalog records of user A';
  end if;
  select count(*) into n from public.catalog_checkpoints;
  if n <> 0 then
    raise exception 'rule check: user B reads the sync checkpoint of user A';
  end if;
  update public.catalog_checkpoints set checkpoint = 'changed';
  get diagnostics n = row_count;
  if n <> 0 then
    raise exception 'rule check: user B changes the sync checkpoint of user A';
  end if;
  select count(*) into n from public.memory_checkpoints;
  if n <> 0 then
    raise exception 'rule check: user B reads the memory checkpoint of user A';
  end if;
  update public.memory_checkpoints set checkpoint = 'changed';
  get diagnostics n = row_count;
  if n <> 0 then
    raise exception 'rule check: user B changes the memory checkpoint of user A';
  end if;
  select count(*) into n from public.collection_checkpoints;
  if n <> 0 then
    raise exception 'rule check: user B reads the collection checkpoint of user A';
  end if;
  update public.collection_checkpoints set checkpoint = 'changed';
  get diagnostics n = row_count;
  if n <> 0 then
    raise exception 'rule check: user B changes the collection checkpoint of user A';
  end if;
  begin
    insert into public.memory_checkpoints (user_id, checkpoint)
      values ('c0000000-0000-4000-8000-00000000000c', 'forged');
    raise exception 'rule check: user B writes a memory checkpoint in the name of another user';
  exception when insufficient_privilege then
    null;  -- refused, as it must be
  end;
  -- In the name of an account without one, so that no key conflict can answer in the rules' place.
  begin
    insert into public.catalog_checkpoints (user_id, checkpoint)
      values ('c0000000-0000-4000-8000-00000000000c', 'forged');
    raise exception 'rule check: user B writes a sync checkpoint in the name of another user';
  exception when insufficient_privilege then
    null;  -- refused, as it must be
  end;
  begin
    insert into public.catalog_records (id, user_id, updated_at_ms, schema_version, key_version, nonce, ciphertext)
      values ('deploy-check-b', 'a0000000-0000-4000-8000-00000000000a', 1, 1, 1, 'n', 'c');
    raise exception 'rule check: user B writes a catalog record in the name of user A';
  exception when insufficient_privilege then
    null;  -- refused, as it must be
  end;
end
$$;

set local role anon;
select set_config('request.jwt.claims', '', true);
do $$
declare
  n bigint;
begin
  begin
    select count(*) into n from public.catalog_records;
    if n <> 0 then
      raise exception 'rule check: an anonymous request reads catalog records';
    end if;
  exception when insufficient_privilege then
    null;  -- no access at all
  end;
  begin
    select count(*) into n from public.catalog_checkpoints;
    if n <> 0 then
      raise exception 'rule check: an anonymous request reads sync checkpoints';
    end if;
  exception when insufficient_privilege then
    null;  -- no access at all
  end;
  begin
    select count(*) into n from public.memory_checkpoints;
    if n <> 0 then
      raise exception 'rule check: an anonymous request reads memory checkpoints';
    end if;
  exception when insufficient_privilege then
    null;  -- no access at all
  end;
end
$$;

rollback;
