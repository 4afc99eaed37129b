/*
 * Speaks the Phoenix channel protocol over loopback websockets and sends PostgreSQL row changes to
 * the channels that subscribed to them. A trigger on each public table reports a change; the
 * listener thread receives the notification and posts it to the io thread, where it is matched to
 * subscriptions, checked against the channel user's read rights and queued for the socket.
 * Sessions and channels are touched on the io thread alone, so they need no lock; other threads
 * post work to it or read atomic counters. A timer on the same thread closes channels whose token
 * has expired.
 */
#include "realtime_peer.h"

#include <libpq-fe.h>
#include <sys/select.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace vantorel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using nlohmann::json;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Must be the channel on which the database's trigger function notifies, or LISTEN succeeds and no
// change arrives.
constexpr const char* kNotifyChannel = "vantorel_realtime";

struct PgDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Pg = std::unique_ptr<PGconn, PgDeleter>;
struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// The empty connection string makes libpq take its settings from the environment. Throws when the
// server cannot be reached.
Pg connectDatabase() {
  Pg c(PQconnectdb(""));
  if (PQstatus(c.get()) != CONNECTION_OK) {
    throw std::runtime_error(std::string("cannot reach PostgreSQL: ") + PQerrorMessage(c.get()));
  }
  return c;
}

// Values travel as text beside the statement, never inside it, and the server infers their types.
// Takes a single statement, and a failure shows only in the result, so callers that care must test
// it with ok().
Result exec(PGconn* c, const std::string& sql, const std::vector<std::string>& params = {}) {
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p.c_str());
  return Result(PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
}

bool ok(const PGresult* r) {
  const auto s = PQresultStatus(r);
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

// Decodes "a%20b" to "a b"; a percent sign without two hex digits after it is kept as it stands,
// and so is a plus sign.
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A column's value as the filter compares it: texts as they are, other values as JSON.
std::string asFilterText(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// One entry of a join's postgres_changes list. The id is given to the client in the join reply and
// named again in each change that matches, which is how the client tells its subscriptions apart.
struct Subscription {
  std::int64_t id = 0;
  std::string event, schema, table;
  // None when the join gave no filter: rows of the table then match whatever their values.
  std::optional<std::pair<std::string, std::string>> equals;  // column, value
};

// One channel of a session. The claims are those of the last token accepted for it; they decide
// both when the channel expires and which rows it may see.
struct Joined {
  json claims;
  std::vector<Subscription> subscriptions;
  json joinRef;
};

// A token without a whole-number "exp" counts as expiring at 0, so its channel is closed at the
// next scan.
std::int64_t expiryOf(const json& claims) {
  const auto it = claims.find("exp");
  return it != claims.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

}  // namespace

// Handlers and threads hold a shared pointer to this object, so it outlives the work it has
// queued. It must therefore be owned by a shared_ptr before start() runs.
struct RealtimePeer::Impl : std::enable_shared_from_this<RealtimePeer::Impl> {
  // Kept alive by the session set and by the handlers of its pending operations, so a handler may
  // still use it after end() has removed it from the set.
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(tcp::socket s) : ws(std::move(s)) {}
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    // Messages wait here because a websocket stream allows one asynchronous write at a time;
    // "writing" is true while one is under way.
    std::deque<std::string> outbox;
    bool writing = false;
    bool closed = false;
    std::map<std::string, Joined> channels;  // by topic
  };

  std::string key;
  Verify verify;
  Now now;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer expiryScan{io};
  std::atomic<int> tokenRefreshes{0};
  std::atomic<int> expiredChannels{0};
  std::thread ioThread;
  std::jthread listener;
  int port = 0;
  std::atomic<std::int64_t> nextId{1};
  // Kept equal to the number of channels over all sessions: whatever adds or removes a channel
  // must adjust it.
  std::atomic<int> joinedCount{0};
  std::atomic<int> sentCount{0};

  // --- io thread only
  std::set<std::shared_ptr<Session>> sessions;
  // Set by stop(): a handler already queued when it ran (the scan's timer that had fired, an
  // accepted connection) must not start new work, or the io thread never runs out of it.
  bool stopping = false;
  // Separate from the listener's connection, so the two threads never share one. start() uses it
  // too, before the io thread exists.
  Pg database;  // for the read checks

  // The io thread starts last, when the database, triggers, port and listener are ready. accept()
  // and scanExpiry() queue work before it runs, since io.run() returns at once when there is none.
  void start() {
    database = connectDatabase();
    installTriggers();
    acceptor.open(tcp::v4());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    // Port 0 lets the system pick a free one, which is read back below for endpoint().
    acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    accept();
    // LISTEN first, so that no change made once the constructor returns is missed.
    auto listening = std::make_shared<std::promise<void>>();
    auto ready = listening->get_future();
    listener = std::jthread([self = shared_from_this(), listening](std::stop_token stop) { self->listen(stop, *listening); });
    // Waits until LISTEN has succeeded, and rethrows here what failed on the listener's thread.
    ready.get();
    scanExpiry();
    ioThread = std::thread([self = shared_from_this()] { self->io.run(); });
  }

  // Closes every channel whose token has expired, a few times a second.
  void scanExpiry() {
    // The steady timer only paces the scans. Expiry is judged by now(), so moving that clock ahead
    // closes channels at the next scan without real waiting.
    expiryScan.expires_after(std::chrono::milliseconds(20));
    expiryScan.async_wait([self = shared_from_this()](error_code ec) {
      if (ec || self->stopping) return;
      const std::int64_t t = self->now();
      for (const auto& session : std::vector(self->sessions.begin(), self->sessions.end())) {
        // Topics are gathered first because closeChannel() erases from the map that this loop
        // walks.
        std::vector<std::string> expired;
        for (const auto& [topic, joined] : session->channels) {
          // The second named by "exp" is already too late: with exp 100, the channel closes once
          // the clock reads 100.
          if (expiryOf(joined.claims) <= t) expired.push_back(topic);
        }
        for (const auto& topic : expired) {
          self->closeChannel(session, topic, "Token has expired");
          ++self->expiredChannels;
        }
      }
      self->scanExpiry();
    });
  }

  // Tells the client why, then that the channel is closed; the socket and its other channels stay
  // open. An unknown topic is ignored. The topic must not be a reference to the map's own key,
  // which the erase destroys before the messages are built.
  void closeChannel(const std::shared_ptr<Session>& session, const std::string& topic, const std::string& why) {
    const auto it = session->channels.find(topic);
    if (it == session->channels.end()) return;
    const json joinRef = it->second.joinRef;
    session->channels.erase(it);
    --joinedCount;
    send(session, {{"topic", topic},
                   {"event", "system"},
                   {"payload", {{"status", "error"}, {"extension", "system"}, {"message", why}}},
                   {"ref", nullptr}});
    send(session, {{"topic", topic}, {"event", "phx_close"}, {"payload", json::object()}, {"ref", joinRef},
                   {"join_ref", joinRef}});
  }

  void installTriggers() {
    // Replacing a trigger of the same name lets this run again on a database that already has
    // them. Only tables present at this moment get one; a table created later reports nothing.
    const auto r = exec(database.get(),
                        "DO $$ DECLARE t record; BEGIN "
                        "FOR t IN SELECT tablename FROM pg_tables WHERE schemaname = 'public' LOOP "
                        "EXECUTE format('CREATE OR REPLACE TRIGGER vantorel_realtime AFTER INSERT OR UPDATE OR DELETE "
                        "ON public.%I FOR EACH ROW EXECUTE FUNCTION realtime.notify_change()', t.tablename); "
                        "END LOOP; END $$");
    if (!ok(r.get())) throw std::runtime_error(std::string("realtime triggers: ") + PQresultErrorMessage(r.get()));
  }

  // Body of the listener thread. It settles the promise exactly once, with success or the error,
  // because start() is blocked on it.
  void listen(std::stop_token stop, std::promise<void>& listening) {
    Pg c;
    try {
      c = connectDatabase();
      const auto r = exec(c.get(), std::string("LISTEN ") + kNotifyChannel);
      if (!ok(r.get())) throw std::runtime_error(PQresultErrorMessage(r.get()));
    } catch (...) {
      listening.set_exception(std::current_exception());
      return;
    }
    listening.set_value();
    const int fd = PQsocket(c.get());
    while (!stop.stop_requested()) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd, &set);
      // The 20 ms limit lets the loop notice a stop request while the database is silent. Set and
      // limit are rebuilt each round because select() may change both.
      timeval wait{0, 20000};
      if (::select(fd + 1, &set, nullptr, nullptr, &wait) < 0) break;
      if (!PQconsumeInput(c.get())) break;
      // One read can bring several notifications, so they are drained before waiting on the socket
      // again; otherwise the rest would sit until more data came.
      while (PGnotify* n = PQnotifies(c.get())) {
        std::string payload = n->extra;
        PQfreemem(n);
        // Posting keeps the order of arrival and moves the work to the thread that owns the
        // sessions.
        asio::post(io, [self = shared_from_this(), payload = std::move(payload)] { self->changed(payload); });
      }
    }
  }

  // The listener is joined first, so that it posts nothing after the closing handler. Closing the
  // sockets fails the pending reads and writes, and the io thread ends once those handlers have
  // run. Must be called from another thread than the io thread, which it joins.
  void stop() {
    listener.request_stop();
    if (listener.joinable()) listener.join();
    asio::post(io, [self = shared_from_this()] {
      error_code ec;
      self->stopping = true;
      self->expiryScan.cancel();
      self->acceptor.close(ec);
      for (const auto& s : self->sessions) beast::get_lowest_layer(s->ws).socket().close(ec);
      self->sessions.clear();
    });
    if (ioThread.joinable()) ioThread.join();
  }

  void accept() {
    acceptor.async_accept([self = shared_from_this()](error_code ec, tcp::socket socket) {
      if (ec || self->stopping) return;
      auto session = std::make_shared<Session>(std::move(socket));
      self->sessions.insert(session);
      // The upgrade request is read by hand so that its key can be checked before the websocket
      // handshake. Without the right key the connection is closed with no HTTP answer.
      http::async_read(session->ws.next_layer(), session->buffer, session->request,
                       [self, session](error_code ec2, std::size_t) {
                         if (ec2) return self->end(session);
                         const std::string target(session->request.target());
                         if (target.find("apikey=" + self->key) == std::string::npos) return self->end(session);
                         session->ws.async_accept(session->request, [self, session](error_code ec3) {
                           if (ec3) return self->end(session);
                           self->read(session);
                         });
                       });
      self->accept();
    });
  }

  // A read and a write may both fail on one socket, so a second call does nothing. The caller must
  // hold its own pointer to the session, since erasing it from the set may drop another.
  void end(const std::shared_ptr<Session>& session) {
    if (session->closed) return;
    session->closed = true;
    joinedCount -= static_cast<int>(session->channels.size());
    session->channels.clear();
    error_code ec;
    beast::get_lowest_layer(session->ws).socket().close(ec);
    sessions.erase(session);
  }

  void read(const std::shared_ptr<Session>& session) {
    // async_read appends to the buffer, so the previous message has to be removed first.
    session->buffer.consume(session->buffer.size());
    session->ws.async_read(session->buffer, [self = shared_from_this(), session](error_code ec, std::size_t) {
      if (ec) return self->end(session);
      self->received(session, beast::buffers_to_string(session->buffer.data()));
      if (!session->closed) self->read(session);
    });
  }

  void send(const std::shared_ptr<Session>& session, const json& message) {
    if (session->closed) return;
    session->outbox.push_back(message.dump());
    flush(session);
  }

  // Starts the next write unless one is running; its handler calls here again until the outbox is
  // empty, which keeps messages in the order they were sent.
  void flush(const std::shared_ptr<Session>& session) {
    if (session->writing || session->outbox.empty() || session->closed) return;
    session->writing = true;
    // The handler holds the text, because the bytes must stay valid until the asynchronous write
    // completes.
    auto text = std::make_shared<std::string>(std::move(session->outbox.front()));
    session->outbox.pop_front();
    session->ws.text(true);
    session->ws.async_write(asio::buffer(*text), [self = shared_from_this(), session, text](error_code ec, std::size_t) {
      session->writing = false;
      if (ec) return self->end(session);
      self->flush(session);
    });
  }

  // Echoes the request's "ref", by which the client pairs an answer with its request, and
  // "join_ref" only when the request had one.
  void reply(const std::shared_ptr<Session>& session, const json& message, const std::string& status, json response) {
    json out = {{"topic", message.value("topic", "")},
                {"event", "phx_reply"},
                {"payload", {{"status", status}, {"response", std::move(response)}}},
                {"ref", message.contains("ref") ? message["ref"] : json(nullptr)}};
    if (message.contains("join_ref")) out["join_ref"] = message["join_ref"];
    send(session, out);
  }

  void received(const std::shared_ptr<Session>& session, const std::string& text) {
    // Parsing without exceptions yields a non-object for malformed text, which is then ignored
    // like an unknown event.
    const json message = json::parse(text, nullptr, false);
    if (!message.is_object()) return;
    const std::string topic = message.value("topic", "");
    const std::string event = message.value("event", "");
    if (event == "heartbeat" && topic == "phoenix") return reply(session, message, "ok", json::object());
    if (event == "phx_leave") {
      // Leaving a topic that was never joined is answered "ok" too, but must not lower the count.
      if (session->channels.erase(topic) > 0) --joinedCount;
      return reply(session, message, "ok", json::object());
    }
    if (event == "access_token") {
      const auto it = session->channels.find(topic);
      if (it == session->channels.end()) return;
      const json payload = message.value("payload", json::object());
      const auto claims = payload.contains("access_token") && payload["access_token"].is_string()
                              ? verify(payload["access_token"].get<std::string>())
                              : std::nullopt;
      // A new token may extend a channel but not change its user: another "sub", or a token that
      // fails verification, closes the channel. Success gets no reply.
      if (!claims || claims->value("sub", "") != it->second.claims.value("sub", "")) {
        return closeChannel(session, topic, "Invalid token");
      }
      // Counts only a later expiry: going from 3600 to 7200 is a refresh, sending the same token
      // again is not.
      if (expiryOf(*claims) > expiryOf(it->second.claims)) ++tokenRefreshes;
      it->second.claims = *claims;
      return;
    }
    if (event != "phx_join") return;
    const json payload = message.value("payload", json::object());
    // A refusal returns before the channel is stored, so a failed join leaves an earlier channel
    // on the topic as it was.
    const auto refuse = [&](const std::string& reason) { reply(session, message, "error", {{"reason", reason}}); };
    if (!payload.contains("access_token") || !payload["access_token"].is_string()) return refuse("no access token");
    const auto claims = verify(payload["access_token"].get<std::string>());
    if (!claims) return refuse("invalid access token");
    Joined joined{*claims, {}, message.contains("join_ref") ? message["join_ref"] : json(nullptr)};
    json answered = json::array();
    const json config = payload.value("config", json::object());
    for (const json& c : config.value("postgres_changes", json::array())) {
      Subscription s;
      s.id = nextId++;
      s.event = c.value("event", "*");
      s.schema = c.value("schema", "public");
      s.table = c.value("table", "");
      if (c.contains("filter") && c["filter"].is_string()) {
        const std::string filter = c["filter"].get<std::string>();
        // Equality is the one filter supported: "name=eq.a%20b" gives the column "name" and the
        // value "a b". Another operator or an empty column name refuses the whole join, not just
        // this entry.
        const auto eq = filter.find("=eq.");
        if (eq == std::string::npos || eq == 0) return refuse("unsupported filter: " + filter);
        s.equals = std::make_pair(filter.substr(0, eq), percentDecoded(filter.substr(eq + 4)));
      }
      json a = {{"id", s.id}, {"event", s.event}, {"schema", s.schema}, {"table", s.table}};
      if (c.contains("filter")) a["filter"] = c["filter"];
      answered.push_back(std::move(a));
      joined.subscriptions.push_back(std::move(s));
    }
    // Joining a topic again replaces its claims and subscriptions; the insertion flag is false
    // then, so the channel is not counted twice.
    if (session->channels.insert_or_assign(topic, std::move(joined)).second) ++joinedCount;
    reply(session, message, "ok", {{"postgres_changes", answered}});
  }

  // Whether the token's user may read this row, by the schema's own rules.
  bool mayRead(const json& claims, const std::string& table, const json& record) {
    PGconn* c = database.get();
    // The primary key is looked up before the role changes, while the connection still has the
    // owner's rights. A table without one gives no way to find the row, so its inserts and updates
    // are sent to nobody.
    const auto keys = exec(c,
                           "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid "
                           "AND a.attnum = ANY(i.indkey) WHERE i.indrelid = ('public.' || quote_ident($1))::regclass "
                           "AND i.indisprimary",
                           {table});
    if (!ok(keys.get()) || PQntuples(keys.get()) == 0) return false;
    // A table name cannot be a statement parameter, so it is quoted as an identifier instead.
    char* quoted = PQescapeIdentifier(c, table.c_str(), table.size());
    std::string sql = std::string("SELECT 1 FROM public.") + quoted + " t WHERE true";
    PQfreemem(quoted);
    std::vector<std::string> params = {record.dump()};
    for (int i = 0; i < PQntuples(keys.get()); ++i) {
      params.push_back(PQgetvalue(keys.get(), i, 0));
      const std::string n = std::to_string(params.size());
      // With the key column "id" this adds "to_jsonb(t) -> $2 = $1::jsonb -> $2", where $1 is the
      // whole record and $2 is "id". Comparing as JSON works without knowing the column's type.
      sql += " AND to_jsonb(t) -> $" + n + " = $1::jsonb -> $" + n;
    }
    // Role and claims are set for this transaction only, so the rollback returns the connection to
    // its owner. Should setting either fail, the transaction is aborted and the SELECT fails too,
    // which counts as not readable.
    Result r(PQexec(c, "BEGIN"));
    r.reset(PQexec(c, "SET LOCAL ROLE authenticated"));
    r = exec(c, "SELECT set_config('request.jwt.claims', $1, true)", {claims.dump()});
    r = exec(c, sql, params);
    // The row is read as it stands now: if it was deleted after the change was reported, the
    // change is not sent.
    const bool visible = ok(r.get()) && PQntuples(r.get()) > 0;
    r.reset(PQexec(c, "ROLLBACK"));
    return visible;
  }

  void changed(const std::string& text) {
    const json change = json::parse(text, nullptr, false);
    if (!change.is_object()) return;
    const std::string type = change.value("type", "");
    const std::string schema = change.value("schema", "");
    const std::string table = change.value("table", "");
    const json record = change.contains("record") && change["record"].is_object() ? change["record"] : json::object();
    const json oldRecord =
        change.contains("old_record") && change["old_record"].is_object() ? change["old_record"] : json::object();
    // Filters on a deletion are matched against the old values, as there is no new row.
    const json& row = type == "DELETE" ? oldRecord : record;
    for (const auto& session : std::vector(sessions.begin(), sessions.end())) {
      for (const auto& [topic, joined] : session->channels) {
        // A channel gets one message per change, listing the ids of all its subscriptions that
        // match, rather than one message for each.
        json ids = json::array();
        for (const auto& s : joined.subscriptions) {
          if (s.event != "*" && s.event != type) continue;
          if (s.schema != schema || s.table != table) continue;
          // Values are compared as text: the number 5 matches "5". A row without the filter's
          // column does not match.
          if (s.equals && (!row.contains(s.equals->first) || asFilterText(row[s.equals->first]) != s.equals->second)) continue;
          ids.push_back(s.id);
        }
        if (ids.empty()) continue;
        // A deleted row can no longer be read; its old values are not sent.
        if (type != "DELETE" && !mayRead(joined.claims, table, record)) continue;
        // Of a deleted row the hosted service sends its primary key alone.
        const json oldKeys = type == "DELETE" && change.contains("old_keys") && change["old_keys"].is_object()
                                 ? change["old_keys"]
                                 : json::object();
        // Only a deletion fills "old_record"; for an insert or update it is an empty object.
        json data = {{"schema", schema}, {"table", table}, {"type", type}, {"commit_timestamp", change.value("at", "")},
                     {"record", type == "DELETE" ? json::object() : record}, {"old_record", oldKeys},
                     {"columns", json::array()}, {"errors", nullptr}};
        send(session, {{"topic", topic}, {"event", "postgres_changes"}, {"payload", {{"data", data}, {"ids", ids}}},
                       {"ref", nullptr}});
        // Counts messages queued, not changes: one change sent to two channels adds two.
        ++sentCount;
      }
    }
  }
};

RealtimePeer::RealtimePeer(std::string publishableKey, Verify verify, Now now) : impl_(std::make_shared<Impl>()) {
  impl_->key = std::move(publishableKey);
  impl_->verify = std::move(verify);
  impl_->now = now ? std::move(now) : [] {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };
  // Called here and not in Impl's own constructor, where shared_from_this() would not work yet. A
  // failure to start is thrown to the caller.
  impl_->start();
}

RealtimePeer::~RealtimePeer() { impl_->stop(); }

// The key goes into the query exactly as accept() looks for it, without encoding.
std::string RealtimePeer::endpoint() const {
  return "ws://127.0.0.1:" + std::to_string(impl_->port) + "/realtime/v1/websocket?apikey=" + impl_->key + "&vsn=1.0.0";
}

// Cuts each socket without a websocket closing handshake, as a lost network would, and returns
// when that is done. The acceptor stays open, so clients can reconnect. Calling it on the io
// thread would wait for ever.
void RealtimePeer::dropConnections() {
  std::promise<void> done;
  asio::post(impl_->io, [impl = impl_, &done] {
    for (const auto& s : std::vector(impl->sessions.begin(), impl->sessions.end())) impl->end(s);
    done.set_value();
  });
  done.get_future().get();
}

// This is the number joined at the moment; the three below it are totals that only grow.
int RealtimePeer::joinedChannelCount() const { return impl_->joinedCount.load(); }
int RealtimePeer::sentChangeCount() const { return impl_->sentCount.load(); }
int RealtimePeer::tokenRefreshCount() const { return impl_->tokenRefreshes.load(); }
int RealtimePeer::expiredChannelCount() const { return impl_->expiredChannels.load(); }

}  // namespace vantorel::testing
