-- Run once every device runs a version that pushes on the account and clip id (see README.md):
-- drops the unique index on the clip id alone that schema.sql leaves when it moves a deployment
-- keyed by the id alone, so that two accounts may hold the same clip id. Devices of the
-- version before fail every push from then on. Does nothing where there is no such index.
drop index if exists public.catalog_records_id_for_earlier_clients;
