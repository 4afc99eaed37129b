-- The realtime service's source of row changes in the stand-in (backend/deploy.sh has loaded the
-- roles and auth functions before): each change of a table that carries the trigger (the
-- realtime stand-in adds it to every public table) and that the realtime publication lists is
-- NOTIFYed as JSON, as the hosted service streams only the publication's tables. A deleted row's
-- primary key goes along as "old_keys": what the hosted service sends of it.
create schema if not exists realtime;

create or replace function realtime.notify_change() returns trigger language plpgsql as $$
begin
  if not exists (select 1 from pg_publication_tables
                  where pubname = 'supabase_realtime' and schemaname = TG_TABLE_SCHEMA and tablename = TG_TABLE_NAME) then
    return null;
  end if;
  perform pg_notify('vantorel_realtime', json_build_object(
    'schema', TG_TABLE_SCHEMA, 'table', TG_TABLE_NAME, 'type', TG_OP,
    'at', to_char(clock_timestamp() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
    'record', case when TG_OP = 'DELETE' then null else to_jsonb(NEW) end,
    'old_record', case when TG_OP = 'INSERT' then null else to_jsonb(OLD) end,
    'old_keys', case when TG_OP = 'DELETE' then
                  (select jsonb_object_agg(a.attname, to_jsonb(OLD) -> a.attname)
                     from pg_index i join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any(i.indkey)
                    where i.indrelid = TG_RELID and i.indisprimary)
                end)::text);
  return null;
end
$$;
