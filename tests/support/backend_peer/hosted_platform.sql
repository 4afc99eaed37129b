-- What the hosted backend provides before its schema runs, in the least form the stand-in
-- needs: the request roles and the verified token's claims as auth.jwt() and auth.uid(). The
-- gateway sets "request.jwt.claims" for each request's transaction.
do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'anon') then
    create role anon nologin;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'authenticated') then
    create role authenticated nologin;
  end if;
end
$$;

create schema if not exists auth;

create or replace function auth.jwt() returns jsonb language sql stable as $$
  select coalesce(nullif(current_setting('request.jwt.claims', true), ''), '{}')::jsonb
$$;

create or replace function auth.uid() returns uuid language sql stable as $$
  select nullif(auth.jwt() ->> 'sub', '')::uuid
$$;

grant usage on schema auth to anon, authenticated;

-- The realtime service's source of row changes: each change of a table that carries the
-- trigger (the realtime stand-in adds it to every public table) is NOTIFYed as JSON.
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
