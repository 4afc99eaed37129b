-- The realtime service's source of row changes in the stand-in (backend/deploy.sh has loaded the
-- roles and auth functions before): each change of a table that carries the trigger (the
-- realtime stand-in adds it to every public table) is NOTIFYed as JSON.
create schema if not exists realtime;

create or replace function realtime.notify_change() returns trigger language plpgsql as $$
begin
  perform pg_notify('vantorel_realtime', json_build_object(
    'schema', TG_TABLE_SCHEMA, 'table', TG_TABLE_NAME, 'type', TG_OP,
    'at', to_char(clock_timestamp() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
    'record', case when TG_OP = 'DELETE' then null else to_jsonb(NEW) end,
    'old_record', case when TG_OP = 'INSERT' then null else to_jsonb(OLD) end)::text);
  return null;
end
$$;
