#!/usr/bin/env python3
"""The backend's stand-in driven by the hosted backend's own Python client (test use only).

Run by with_postgres.sh with the hosted_stand_in program as its argument. A small gateway in
front gives the stand-in's auth, REST and realtime halves one address, as a hosted project has;
the client then signs two users up and in, refreshes and signs out, reads and writes rows under
the row rules as both, and watches a subscription see an insert and a delete. Each check prints
a line; the last line says how many passed and failed.
"""

import asyncio
import http.client
import json
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from postgrest.exceptions import APIError
from supabase import AsyncClientOptions, acreate_client
from supabase_auth.errors import AuthApiError

HOP_HEADERS = {"connection", "keep-alive", "transfer-encoding", "upgrade", "host", "proxy-connection"}


def split(url):
    parsed = urllib.parse.urlsplit(url)
    return parsed.hostname, parsed.port


class Gateway(BaseHTTPRequestHandler):
    """Routes each request by its path to the stand-in's part that serves it."""

    protocol_version = "HTTP/1.1"
    routes = {}

    def log_message(self, *args):
        pass

    def route(self):
        for prefix, target in self.routes.items():
            if self.path.startswith(prefix):
                return target
        return None

    def forward(self):
        target = self.route()
        if target is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.headers.get("Upgrade", "").lower() == "websocket":
            return self.tunnel(target)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_HEADERS}
        upstream = http.client.HTTPConnection(*target, timeout=30)
        upstream.request(self.command, self.path, body=body, headers=headers)
        answer = upstream.getresponse()
        data = answer.read()
        self.send_response(answer.status, answer.reason)
        for key, value in answer.getheaders():
            if key.lower() not in HOP_HEADERS and key.lower() != "content-length":
                self.send_header(key, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        upstream.close()

    def tunnel(self, target):
        upstream = socket.create_connection(target)
        head = f"{self.command} {self.path} {self.request_version}\r\n"
        head += "".join(f"{k}: {v}\r\n" for k, v in self.headers.items())
        upstream.sendall((head + "\r\n").encode())
        client = self.connection

        def pipe(source, sink):
            try:
                while chunk := source.recv(65536):
                    sink.sendall(chunk)
            except OSError:
                pass
            for s in (source, sink):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        back = threading.Thread(target=pipe, args=(upstream, client), daemon=True)
        back.start()
        pipe(client, upstream)
        back.join()
        upstream.close()
        self.close_connection = True

    do_GET = do_POST = do_PATCH = do_PUT = do_DELETE = do_HEAD = forward


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, condition, what, detail=""):
        if condition:
            self.passed += 1
            print(f"ok: {what}")
        else:
            self.failed += 1
            print(f"FAIL: {what} {detail}")

    def refused(self, code, call_result_error, what):
        self.check(isinstance(call_result_error, APIError) and call_result_error.code == code, what,
                   repr(call_result_error))


async def refused_error(coroutine):
    try:
        await coroutine
    except APIError as error:
        return error
    return None


def confirm(auth_url, email):
    """Opens the mailed confirmation link as a person would, without following it back."""
    with urllib.request.urlopen(f"{auth_url}/_mailbox?email={urllib.parse.quote(email)}") as answer:
        link = json.load(answer)["link"]

    class Stop(urllib.request.HTTPRedirectHandler):
        def redirect_request(self, *args, **kwargs):
            return None

    try:
        urllib.request.build_opener(Stop).open(link)
    except urllib.error.HTTPError as answer:
        if answer.code != 303:
            raise


async def signed_up(url, key, auth_url, email, password, checks):
    client = await acreate_client(url, key, AsyncClientOptions(auto_refresh_token=False))
    signed = await client.auth.sign_up({"email": email, "password": password})
    checks.check(signed.user is not None and signed.session is None and signed.user.email == email,
                 f"sign-up of {email} answers its user, waiting for the e-mail's confirmation")
    checks.check(signed.user is not None and signed.user.created_at is not None and
                 signed.user.app_metadata.get("provider") == "email" and signed.user.user_metadata == {},
                 "the signed-up user carries created_at, app_metadata and user_metadata")
    confirm(auth_url, email)
    session = await client.auth.sign_in_with_password({"email": email, "password": password})
    checks.check(session.session is not None and session.user.id == signed.user.id,
                 f"{email} signs in after confirming")
    return client, session.user.id


def record(user_id, clip, updated=1, ciphertext="c"):
    return {"id": clip, "user_id": user_id, "updated_at_ms": updated, "schema_version": 1, "key_version": 1,
            "nonce": "n", "ciphertext": ciphertext}


async def run(endpoints):
    checks = Checks()
    url, key = endpoints["url"], endpoints["key"]
    stamp = uuid.uuid4().hex[:8]
    a, a_id = await signed_up(url, key, endpoints["auth"], f"a-{stamp}@example.com", "password-a", checks)
    b, b_id = await signed_up(url, key, endpoints["auth"], f"b-{stamp}@example.com", "password-b", checks)

    # Realtime first, so that every change below is streamed after the join.
    seen = asyncio.Queue()
    await a.realtime.set_auth((await a.auth.get_session()).access_token)
    channel = a.channel(f"catalog-{stamp}")
    channel.on_postgres_changes("*", schema="public", table="catalog_records", filter=f"user_id=eq.{a_id}",
                                callback=lambda change: seen.put_nowait(("catalog_records", change)))
    channel.on_postgres_changes("*", schema="public", table="catalog_checkpoints",
                                callback=lambda change: seen.put_nowait(("catalog_checkpoints", change)))
    joined = asyncio.get_running_loop().create_future()
    await channel.subscribe(lambda state, error: joined.done() or joined.set_result((state, error)))
    state, error = await asyncio.wait_for(joined, 15)
    checks.check(str(state).endswith("SUBSCRIBED"), "a realtime channel subscribes with the session's token",
                 f"{state} {error}")

    # Select, insert, upsert, update, delete as A, and the same on A's rows as B.
    inserted = await a.table("catalog_records").insert(record(a_id, "clip-1")).execute()
    checks.check(len(inserted.data) == 1 and inserted.data[0]["user_id"] == a_id, "A inserts a row of their own")
    await a.table("catalog_checkpoints").insert({"user_id": a_id, "checkpoint": "x"}).execute()
    mine = await a.table("catalog_records").select("*").execute()
    checks.check([r["id"] for r in mine.data] == ["clip-1"], "A selects their row")
    upserted = await a.table("catalog_records").upsert(record(a_id, "clip-1", 2, "newer"),
                                                       on_conflict="user_id,id").execute()
    checks.check(upserted.data and upserted.data[0]["ciphertext"] == "newer", "A upserts over their row")
    updated = await a.table("catalog_records").update({"ciphertext": "newest", "updated_at_ms": 3}) \
        .eq("id", "clip-1").execute()
    checks.check(len(updated.data) == 1, "A updates their row")

    theirs = await b.table("catalog_records").select("*").execute()
    checks.check(theirs.data == [], "B selects none of A's rows")
    checks.refused("42501", await refused_error(b.table("catalog_records").insert(record(a_id, "forged")).execute()),
                   "B's insert in A's name is refused by the rules")
    checks.refused("42501", await refused_error(
        b.table("catalog_records").upsert(record(a_id, "clip-1", 9, "forged"), on_conflict="user_id,id").execute()),
                   "B's upsert over A's row is refused by the rules")
    changed = await b.table("catalog_records").update({"ciphertext": "forged", "updated_at_ms": 9}) \
        .eq("id", "clip-1").execute()
    checks.check(changed.data == [], "B's update of A's row changes nothing")
    removed = await b.table("catalog_records").delete().eq("id", "clip-1").execute()
    checks.check(removed.data == [], "B's delete of A's row removes nothing")
    own = await b.table("catalog_records").insert(record(b_id, "clip-b")).execute()
    checks.check(len(own.data) == 1, "B inserts a row of their own")
    still = await a.table("catalog_records").select("ciphertext").eq("id", "clip-1").execute()
    checks.check(still.data == [{"ciphertext": "newest"}], "A's row is as A left it")

    deleted = await a.table("catalog_records").delete().eq("id", "clip-1").execute()
    checks.check(len(deleted.data) == 1, "A deletes their row")

    # What the subscription saw: the published table's insert and delete, the delete with its key,
    # and nothing of the unpublished checkpoint written in between.
    events = []
    try:
        while len([e for e in events if e[0] == "catalog_records"]) < 4:
            events.append(await asyncio.wait_for(seen.get(), 15))
    except asyncio.TimeoutError:
        pass
    kinds = [(table, change["data"]["type"]) for table, change in events]
    checks.check(kinds == [("catalog_records", "INSERT"), ("catalog_records", "UPDATE"),
                           ("catalog_records", "UPDATE"), ("catalog_records", "DELETE")],
                 "the subscription sees A's insert, updates and delete, and no change of an unpublished table",
                 repr(kinds))
    if kinds and kinds[0] == ("catalog_records", "INSERT"):
        checks.check(events[0][1]["data"]["record"]["id"] == "clip-1", "the insert carries the new row")
    if kinds and kinds[-1] == ("catalog_records", "DELETE"):
        old = events[-1][1]["data"]["old_record"]
        checks.check(old == {"user_id": a_id, "id": "clip-1"}, "the delete carries the row's key", repr(old))
    await a.remove_all_channels()

    # An expired token is told apart from a bad one.
    stale = await acreate_client(url, key)
    stale.postgrest.auth(endpoints["expired_token"])
    checks.refused("PGRST303", await refused_error(stale.table("catalog_records").select("*").execute()),
                   "an expired token answers PGRST303")
    stale.postgrest.auth("not.a.token")
    checks.refused("PGRST301", await refused_error(stale.table("catalog_records").select("*").execute()),
                   "a token that does not verify answers PGRST301")

    # Refresh, then a local sign-out revokes the session: its refresh token is refused after it.
    before = await a.auth.get_session()
    refreshed = await a.auth.refresh_session()
    checks.check(refreshed.session is not None and refreshed.session.refresh_token != before.refresh_token and
                 refreshed.user.id == a_id, "a refresh hands out a new session of the same user")
    after = await a.table("catalog_records").select("id").execute()
    checks.check(after.data == [], "the refreshed token reads under the rules")
    token = refreshed.session.refresh_token
    await a.auth.sign_out({"scope": "local"})
    checks.check(await a.auth.get_session() is None, "a local sign-out forgets the session here")
    other = await acreate_client(url, key, AsyncClientOptions(auto_refresh_token=False))
    try:
        await other.auth.refresh_session(token)
        revoked = False
    except AuthApiError:
        revoked = True
    checks.check(revoked, "the signed-out session's refresh token is refused")
    await b.auth.sign_out()
    return checks


def main():
    stand_in = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = stand_in.stdout.readline()
    if not line:
        return stand_in.wait()
    parts = json.loads(line)
    Gateway.routes = {"/auth/v1/": split(parts["auth"]), "/rest/v1/": split(parts["rest"]),
                      "/realtime/v1/": split(parts["realtime"].replace("ws://", "http://"))}
    gateway = ThreadingHTTPServer(("127.0.0.1", 0), Gateway)
    gateway.daemon_threads = True
    threading.Thread(target=gateway.serve_forever, daemon=True).start()
    endpoints = {"url": f"http://127.0.0.1:{gateway.server_address[1]}", "key": parts["key"],
                 "auth": parts["auth"], "expired_token": parts["expired_token"]}
    try:
        checks = asyncio.run(asyncio.wait_for(run(endpoints), 120))
    finally:
        gateway.shutdown()
        stand_in.stdin.close()
        stand_in.wait(timeout=30)
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
