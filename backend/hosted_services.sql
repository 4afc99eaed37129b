-- What the hosted services provide before backend/schema.sql runs, in the least form the schema
-- needs: the request roles "anon" and "authenticated", and the verified token's claims as
-- auth.jwt() and auth.uid(). A hosted project has these already (deploy.sh then leaves them
-- alone); a plain PostgreSQL database gets them from this file. The gateway in front of the
-- database sets "request.jwt.claims" for each request's transaction.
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
