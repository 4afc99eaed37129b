/*
 * Answers REST requests on a loopback port by translating each into one SQL statement and running
 * it in a real PostgreSQL, so that the database's own roles and policies decide the outcome. A
 * request passes the key check, the token check and the test's hook, and then runs in a
 * transaction that carries the caller's role and claims. Both are set for that transaction alone,
 * which lets connections go back to a shared pool. One secret and one adjustable clock serve the
 * tokens made here, their verification and the realtime and streaming peers, which are created on
 * first use. Tests can bypass the REST layer with sql() and script(), which open connections of
 * their own.
 */
#include "backend_peer.h"

#include <httplib.h>
#include <libpq-fe.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"
#include "platform/foundation/base64.h"
#include "rest_dialect.h"

namespace vantorel::testing {
namespace {

using nlohmann::json;

// The bytes FB FF are "+/8=" in plain base64 and become "-_8" here: tokens use the URL alphabet
// without padding.
std::string base64Url(std::string_view bytes) {
  std::string text = base64Encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

// The inverse of base64Url. Characters of the plain alphabet and padding are refused rather than
// accepted as a second spelling. The padding is then restored to a multiple of four for
// base64Decode: "-_8" becomes "+/8=".
std::optional<std::string> fromBase64Url(std::string text) {
  for (char& c : text) {
    if (c == '+' || c == '/' || c == '=') return std::nullopt;
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  }
  while (text.size() % 4 != 0) text.push_back('=');
  const auto bytes = base64Decode(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// HMAC-SHA256 as the third part of a token spells it: 32 bytes give 43 characters without padding.
// The input is the encoded "header.payload", exactly as it stands in the token.
std::string signature(const std::string& secret, const std::string& signingInput) {
  const auto digest = crypto::hmacSha256(
      std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()),
      std::span(reinterpret_cast<const std::uint8_t*>(signingInput.data()), signingInput.size()));
  return base64Url(std::string_view(reinterpret_cast<const char*>(digest.bytes.data()), digest.bytes.size()));
}

std::string randomText() {
  // 24 bytes are a multiple of three, so the text is 32 characters long and has no padding to
  // strip.
  std::uint8_t bytes[24];
  crypto::randomBytesOrThrow(bytes);
  return base64Url(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// libpq hands out objects that only its own functions may free. A connection that failed to open
// has to be finished too, which happens when connect() throws and its local goes out of scope.
struct ConnectionDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Connection = std::unique_ptr<PGconn, ConnectionDeleter>;
struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

Connection connect() {
  Connection c(PQconnectdb(""));
  if (PQstatus(c.get()) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied into the exception before unwinding
    // frees the connection.
    throw std::runtime_error(std::string("cannot reach PostgreSQL: ") + PQerrorMessage(c.get()));
  }
  return c;
}

// A failed statement's fields as the hosted backend reports them.
struct DatabaseError {
  std::string code, message;
  std::optional<std::string> details, hint;
};

// The text is copied because it belongs to the result. A field the server did not send stays apart
// from an empty one, so that errorBody can write null for it.
std::optional<std::string> field(const PGresult* r, int which) {
  const char* v = PQresultErrorField(r, which);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Parameters travel apart from the statement and need no quoting; their types are left to the
// server to infer. The final 0 asks for text results, which the callers rely on when they read
// values as C strings. A failure is not thrown: the caller has to check with ok().
Result run(PGconn* c, const std::string& sql, const std::vector<std::string>& params) {
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p.c_str());
  return Result(PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                             nullptr, 0));
}

// Two statuses mean success: a command that returns no rows and one that does. A null result from
// libpq counts as a fatal error and so gives false.
bool ok(const PGresult* r) {
  const auto s = PQresultStatus(r);
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

// The REST layer's HTTP status for a database code, by its published table.
int statusFor(const std::string& code, bool signedIn) {
  const auto in = [&](const char* prefix) { return code.rfind(prefix, 0) == 0; };
  // Whole codes are compared before the two-character classes, because some differ from their
  // class: "53400" gives 500 where the rest of class 53 gives 503, and "P0001" gives 400 where P0
  // gives 500. A code that matches nothing, such as "23502", ends at 400.
  if (code == "23503" || code == "23505") return 409;
  if (code == "25006") return 405;
  // Missing privilege means 401 for a signed-out caller, who could still sign in, and 403 for one
  // who already has.
  if (code == "42501") return signedIn ? 403 : 401;
  if (code == "42P01" || code == "42883") return 404;
  if (code == "P0001" || code == "53400") return code == "P0001" ? 400 : 500;
  if (in("08") || in("53")) return 503;
  if (in("0L") || in("0P") || in("28")) return 403;
  for (const char* p : {"09", "25", "2D", "38", "39", "3B", "40", "54", "55", "57", "58", "F0", "HV", "P0", "XX"}) {
    if (in(p)) return 500;
  }
  return 400;
}

// Details and hint are present in the body even when unknown, then as null, so a client finds the
// same four keys in each such error.
json errorBody(const std::string& code, const std::string& message, const std::optional<std::string>& details = {},
               const std::optional<std::string>& hint = {}) {
  return {{"code", code},
          {"message", message},
          {"details", details ? json(*details) : json(nullptr)},
          {"hint", hint ? json(*hint) : json(nullptr)}};
}

}  // namespace

// The state shared by the server's threads, the test's thread and the callbacks of the realtime
// and streaming peers. Those hold a plain pointer to it or to the BackendPeer, so they have to be
// destroyed before it.
struct BackendPeer::Impl {
  // Drawn anew for each peer, so a token signed for one does not verify at another unless the
  // secret is handed over through jwtSecret().
  std::string secret = randomText();
  // How far the peer's clock runs ahead of this machine's, for token expiry.
  std::atomic<std::int64_t> clockOffsetSeconds{0};
  // The offset is atomic because a test moves the clock while handlers read it; this needs no
  // mutex and can be called with or without it held.
  std::int64_t nowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() +
           clockOffsetSeconds.load();
  }
  // Set before the server starts and not changed afterwards, so handlers read it without the
  // mutex.
  std::string publishableKey;
  httplib::Server server;
  std::thread thread;
  int port = 0;

  std::mutex mutex;  // guards idle, hook, the lost replies and realtime
  std::unique_ptr<RealtimePeer> realtime;
  std::unique_ptr<StreamingPeer> streaming;
  std::vector<Connection> idle;
  BackendPeer::RequestHook hook;
  std::string loseMethod;
  std::string losePath;
  int loseCount = 0;

  // Whether this committed request's reply is to be lost (counted down).
  bool takeLostReply(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    // The path is compared without its query. With a count of 2 the next two matching replies are
    // lost and the third is sent. Requests whose statement or commit failed do not get here and
    // use up nothing.
    if (loseCount <= 0 || method != loseMethod || path != losePath) return false;
    --loseCount;
    return true;
  }

  // Hands out a pooled connection or opens another, so the pool grows to the number of requests
  // that ran at once. Connecting happens after the lock is released, so that a slow connect does
  // not hold up other requests.
  Connection take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto c = std::move(idle.back());
        idle.pop_back();
        return c;
      }
    }
    return connect();
  }
  // Takes over the connection and keeps it only if it is usable and outside any transaction.
  // Otherwise it is closed on return, so the next request's BEGIN does not land inside a leftover
  // transaction.
  void give(Connection c) {
    if (PQstatus(c.get()) != CONNECTION_OK || PQtransactionStatus(c.get()) != PQTRANS_IDLE) return;
    std::lock_guard lock(mutex);
    idle.push_back(std::move(c));
  }

  // The claims of a token this peer signed for a signed-in user, whether or not it still holds;
  // none for anything else. A token with these that does not verify has expired.
  std::optional<json> signedClaims(const std::string& token) const {
    const auto dot = token.find('.');
    const auto last = token.rfind('.');
    // The first and the last dot have to differ, which gives a payload between them. The signature
    // is compared before the payload is decoded.
    if (dot == std::string::npos || dot == last || signature(secret, token.substr(0, last)) != token.substr(last + 1)) {
      return std::nullopt;
    }
    const auto payload = fromBase64Url(token.substr(dot + 1, last - dot - 1));
    if (!payload) return std::nullopt;
    // With false as the third argument, text that is no JSON gives a discarded value instead of an
    // exception, and is_object() below turns that away.
    json claims = json::parse(*payload, nullptr, false);
    if (!claims.is_object() || !claims.contains("exp") || claims.value("role", "") != "authenticated") return std::nullopt;
    return claims;
  }

  // The claims of a valid token; none for anything else.
  std::optional<json> verify(const std::string& token) const {
    const auto parts = [&] {
      std::vector<std::string> out;
      std::size_t start = 0;
      // The loop runs one step past the last character, so that the final part is stored too:
      // "h.p.s" is cut at 1, at 3 and at its end, 5. An empty part still counts as a part.
      for (std::size_t i = 0; i <= token.size(); ++i) {
        if (i == token.size() || token[i] == '.') {
          out.push_back(token.substr(start, i - start));
          start = i + 1;
        }
      }
      return out;
    }();
    if (parts.size() != 3) return std::nullopt;
    if (signature(secret, parts[0] + "." + parts[1]) != parts[2]) return std::nullopt;
    const auto header = fromBase64Url(parts[0]);
    const auto payload = fromBase64Url(parts[1]);
    if (!header || !payload) return std::nullopt;
    const json h = json::parse(*header, nullptr, false);
    json claims = json::parse(*payload, nullptr, false);
    // The peer signs with HS256 alone, so a header that names another algorithm is refused even if
    // the signature matches.
    if (!h.is_object() || h.value("alg", "") != "HS256") return std::nullopt;
    if (!claims.is_object() || !claims.contains("exp") || !claims["exp"].is_number_integer()) return std::nullopt;
    // The second named by exp is already too late: at 4600 a token with exp 4600 is refused.
    if (claims["exp"].get<std::int64_t>() <= nowSeconds()) return std::nullopt;
    // Callers rely on this check: the streaming peer's callback reads sub as text without testing
    // it again.
    if (claims.value("role", "") != "authenticated" || !claims.contains("sub") || !claims["sub"].is_string()) {
      return std::nullopt;
    }
    return claims;
  }

  std::optional<std::vector<std::pair<std::string, std::string>>> functionArguments(PGconn* c,
                                                                                    const std::string& name) {
    // unnest pairs each argument name with the type at the same position, one row per argument.
    // The function's name is bound as a parameter.
    const auto r = run(c,
                       "SELECT a.n, format_type(a.t, NULL) FROM pg_proc p, "
                       "unnest(p.proargnames, p.proargtypes::oid[]) AS a(n, t) "
                       "WHERE p.proname = $1 AND p.pronamespace = 'public'::regnamespace",
                       {name});
    if (!ok(r.get())) throw std::runtime_error(PQresultErrorMessage(r.get()));
    // No rows can mean a function without arguments or no function at all. The second query tells
    // them apart: an empty list for the first, nothing for the second.
    if (PQntuples(r.get()) == 0) {
      const auto exists = run(c, "SELECT 1 FROM pg_proc WHERE proname = $1 AND pronamespace = 'public'::regnamespace", {name});
      if (PQntuples(exists.get()) == 0) return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < PQntuples(r.get()); ++i) out.emplace_back(PQgetvalue(r.get(), i, 0), PQgetvalue(r.get(), i, 1));
    return out;
  }

  // Every early return after a connection was taken gives it back first. When an exception ends
  // the request instead, the connection is closed with its scope, and PostgreSQL rolls back
  // whatever it had open.
  void handle(const httplib::Request& req, httplib::Response& res) {
    const auto answer = [&](int status, const json& body) {
      res.status = status;
      res.set_content(body.dump(), "application/json");
    };
    if (req.get_header_value("apikey") != publishableKey) {
      answer(401, {{"message", "Invalid API key"}, {"hint", "Double check your project's publishable key."}});
      return;
    }
    const std::string authorization = req.get_header_value("Authorization");
    const std::string bearer = "Bearer ";
    if (authorization.rfind(bearer, 0) != 0) {
      answer(401, errorBody("PGRST301", "No suitable key or wrong key type"));
      return;
    }
    const std::string token = authorization.substr(bearer.size());
    std::optional<json> claims;
    // The publishable key used as bearer token stands for a signed-out caller: claims stay empty,
    // and the statement runs as "anon" further down.
    if (token != publishableKey) {
      claims = verify(token);
      if (!claims) {
        // The gateway tells an expired token apart, so that a client refreshes its session.
        if (signedClaims(token)) {
          answer(401, errorBody("PGRST303", "JWT expired"));
        } else {
          answer(401, errorBody("PGRST301", "JWT could not be verified"));
        }
        return;
      }
    }
    BackendPeer::RequestHook hookNow;
    {
      std::lock_guard lock(mutex);
      // Copied under the lock and called outside it, so that a hook may block or set another hook
      // without stalling other requests or deadlocking.
      hookNow = hook;
    }
    // Runs after authentication and before a connection is taken, so a hook that changes the
    // database is seen by the request's statement.
    if (hookNow) hookNow(req.method, req.target);
    const auto question = req.target.find('?');
    // "/rest/v1/clips?select=id" gives the path "/rest/v1/clips" and the query "select=id".
    // Without a question mark, substr takes the whole target.
    const std::string path = req.target.substr(0, question);
    const std::string query = question == std::string::npos ? "" : req.target.substr(question + 1);

    // Taken before the translation because translate can ask for a function's arguments. Those
    // catalogue queries run ahead of the role change, with the peer's own rights.
    Connection c = take();
    try {
      SqlStatement statement;
      try {
        statement = translate(req.method, path, query, req.get_header_value("Prefer"), req.body,
                              [&](const std::string& name) { return functionArguments(c.get(), name); });
      } catch (const DialectError& e) {
        answer(e.status, errorBody(e.code, e.what()));
        // No transaction has begun at this point, so the connection goes back as it came.
        give(std::move(c));
        return;
      }
      if (!statement.rpc) {
        // Asked before the transaction, so a missing table is answered with 404 whatever the
        // caller may do. to_regclass gives null for an unknown name instead of an error, and
        // quote_ident keeps a name with capitals or odd characters as one identifier.
        const auto exists = run(c.get(), "SELECT to_regclass('public.' || quote_ident($1)) IS NOT NULL", {statement.relation});
        if (!ok(exists.get()) || std::string(PQgetvalue(exists.get(), 0, 0)) != "t") {
          answer(404, errorBody("PGRST205", "Could not find the table 'public." + statement.relation +
                                                "' in the schema cache"));
          give(std::move(c));
          return;
        }
      }
      const std::string role = claims ? "authenticated" : "anon";
      const json requestClaims = claims ? *claims : json{{"role", "anon"}};
      // SET LOCAL and the set_config below last until the transaction ends. Without BEGIN they
      // would not reach the statement; set for the whole session, they would leak into the next
      // request on this connection.
      Result r(PQexec(c.get(), "BEGIN"));
      // A role name cannot be bound as a parameter. Joining it into the text works because it is
      // one of the two literals above.
      r.reset(PQexec(c.get(), ("SET LOCAL ROLE " + role).c_str()));
      // Policies and functions in the database read the caller from this setting. The true makes
      // it local to the transaction.
      r = run(c.get(), "SELECT set_config('request.jwt.claims', $1, true)", {requestClaims.dump()});
      r = run(c.get(), statement.text, statement.params);
      if (!ok(r.get())) {
        // Read before the ROLLBACK, whose result replaces the one these fields live in. An error
        // without a code, as when the connection is lost, is reported as XX000 and so with status
        // 500.
        const std::string code = field(r.get(), PG_DIAG_SQLSTATE).value_or("XX000");
        const json body = errorBody(code, field(r.get(), PG_DIAG_MESSAGE_PRIMARY).value_or(""),
                                    field(r.get(), PG_DIAG_MESSAGE_DETAIL), field(r.get(), PG_DIAG_MESSAGE_HINT));
        // Ends the failed transaction. Without it give() would find the connection outside the
        // idle state and drop it.
        r.reset(PQexec(c.get(), "ROLLBACK"));
        answer(statusFor(code, claims.has_value()), body);
        give(std::move(c));
        return;
      }
      std::string out;
      if (statement.rpc) {
        // A function call answers with the first column of the first row, not wrapped in an array;
        // no row at all becomes JSON null.
        out = PQntuples(r.get()) > 0 ? PQgetvalue(r.get(), 0, 0) : "null";
      } else {
        out = "[";
        // The first column of each row is taken as finished JSON text and joined: rows {"a":1} and
        // {"a":2} give [{"a":1},{"a":2}], and no rows give [].
        for (int i = 0; i < PQntuples(r.get()); ++i) out += (i ? "," : "") + std::string(PQgetvalue(r.get(), i, 0));
        out += "]";
      }
      // The body had to be built before this, since the reset frees the rows.
      r.reset(PQexec(c.get(), "COMMIT"));
      // Deferred constraints are checked at COMMIT, so a statement that went well can still fail
      // here. PostgreSQL has then ended the transaction by itself and no ROLLBACK is needed.
      if (!ok(r.get())) {
        const std::string code = field(r.get(), PG_DIAG_SQLSTATE).value_or("XX000");
        answer(statusFor(code, claims.has_value()),
               errorBody(code, field(r.get(), PG_DIAG_MESSAGE_PRIMARY).value_or("")));
        give(std::move(c));
        return;
      }
      give(std::move(c));
      res.status = statement.successStatus;
      // Asked after the commit, so that a test sees a write that took effect although its client
      // got no answer.
      if (takeLostReply(req.method, path)) {
        // A body is promised and never sent: the server hangs up after the headers.
        res.set_content_provider(out.size() + 1, "application/json",
                                 [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return;
      }
      // A write that did not ask for its rows back gets the status alone.
      if (statement.rpc || statement.wantsRows) res.set_content(out, "application/json");
    } catch (const std::exception& e) {
      answer(500, errorBody("XX000", e.what()));
    }
  }
};

// Returns why tests that need the database cannot run, or nothing if they can. Having the
// variables does not prove that a server answers, so a connection is tried as well and closed at
// once.
std::optional<std::string> BackendPeer::unavailableReason() {
  if (!std::getenv("PGHOST") || !std::getenv("PGDATABASE")) {
    return "no PostgreSQL in the environment: run this test through tests/support/backend_peer/with_postgres.sh";
  }
  try {
    connect();
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::nullopt;
}

BackendPeer::BackendPeer() : impl_(std::make_unique<Impl>()), publishableKey_("sb_publishable_" + randomText()) {
  impl_->publishableKey = publishableKey_;
  // Opens the first connection before the server exists, so an unreachable database fails the
  // constructor with libpq's message. The connection then waits in the pool for the first request.
  impl_->give(connect());
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  impl_->server.Get("/rest/v1/.*", handler);
  impl_->server.Post("/rest/v1/.*", handler);
  impl_->server.Patch("/rest/v1/.*", handler);
  impl_->server.Delete("/rest/v1/.*", handler);
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port < 0) throw std::runtime_error("the backend peer could not bind a port on 127.0.0.1");
  // The port and the handlers are in place before the thread starts, and the constructor returns
  // once the server is running, so url() can be used at once.
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The realtime and streaming peers go first, as their callbacks use the Impl and sql(). Stopping
// the server lets its thread finish, and the join makes sure that no handler outlives the state it
// reads.
BackendPeer::~BackendPeer() {
  impl_->realtime.reset();
  impl_->streaming.reset();
  impl_->server.stop();
  impl_->thread.join();
}

std::string BackendPeer::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

const std::string& BackendPeer::jwtSecret() const { return impl_->secret; }

// Adds to earlier advances. Moving the clock by a token's whole lifetime is enough to expire it,
// as verify() refuses the second of exp itself.
void BackendPeer::advanceClock(std::chrono::seconds by) { impl_->clockOffsetSeconds += by.count(); }

std::int64_t BackendPeer::nowSeconds() const { return impl_->nowSeconds(); }

// The user is not looked up, so a token can be made for an id the database does not know. A
// negative lifetime gives a correctly signed token that has already run out, which the REST layer
// answers with "JWT expired".
std::string BackendPeer::tokenFor(const std::string& userId, std::chrono::seconds lifetime) const {
  const std::int64_t now = impl_->nowSeconds();
  const std::string header = base64Url(json{{"alg", "HS256"}, {"typ", "JWT"}}.dump());
  const std::string payload = base64Url(
      json{{"sub", userId}, {"role", "authenticated"}, {"aud", "authenticated"}, {"iat", now}, {"exp", now + lifetime.count()}}
          .dump());
  return header + "." + payload + "." + signature(impl_->secret, header + "." + payload);
}

std::shared_ptr<const backend::RestClient> BackendPeer::clientFor(const std::string& userId) const {
  const std::string token = tokenFor(userId);
  // The client keeps this one token, copied into the callback. Once the clock passes the token's
  // lifetime its requests are refused; a new client has to be made to go on.
  return std::make_shared<backend::RestClient>(url(), publishableKey_,
                                               [token] { return std::optional<std::string>(token); });
}

void BackendPeer::setRequestHook(RequestHook hook) {
  // A request that copied the previous hook before this lock may still call it after this method
  // has returned.
  std::lock_guard lock(impl_->mutex);
  impl_->hook = std::move(hook);
}

// There is one such setting: a new call replaces the method, the path and whatever was left of the
// count, and a count of 0 switches it off.
void BackendPeer::loseReplies(const std::string& method, const std::string& path, int count) {
  std::lock_guard lock(impl_->mutex);
  impl_->loseMethod = method;
  impl_->losePath = path;
  impl_->loseCount = count;
}

// Created on first use, under the lock so that two threads get the same one. The reference stays
// good until this peer is destroyed. The callbacks use verify() and nowSeconds(), neither of which
// takes the mutex.
RealtimePeer& BackendPeer::realtime() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->realtime) {
    impl_->realtime = std::make_unique<RealtimePeer>(
        publishableKey_, [impl = impl_.get()](const std::string& token) { return impl->verify(token); },
        [impl = impl_.get()] { return impl->nowSeconds(); });
  }
  return *impl_->realtime;
}

StreamingPeer& BackendPeer::streaming() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->streaming) {
    impl_->streaming = std::make_unique<StreamingPeer>(
        [impl = impl_.get()](const std::string& token) -> std::optional<std::string> {
          const auto claims = impl->verify(token);
          if (!claims) return std::nullopt;
          return (*claims)["sub"].get<std::string>();
        },
        [this](const std::string& userId) -> std::optional<StreamingPeer::PublishedKey> {
          // Read from the database at each call, on a connection of its own, so a key published
          // through the REST layer counts once it is committed. A row with a null key or version
          // is treated as not published.
          const auto rows = sql("SELECT x25519_pub, key_version FROM public.user_public_keys WHERE user_id = $1", {userId});
          if (rows.empty() || !rows[0][0] || !rows[0][1]) return std::nullopt;
          return StreamingPeer::PublishedKey{*rows[0][0], std::stoll(*rows[0][1])};
        },
        [this](const std::string& user, const std::string& owner, const std::string& clip) {
          // A member of a live collection of that owner's that holds the clip.
          return !sql("SELECT 1 FROM public.collection_clips k JOIN public.collections c USING (collection_id) "
                      "JOIN public.collection_members m USING (collection_id) "
                      "WHERE k.clip_id = $1 AND c.owner_user_id = $2 AND NOT c.deleted AND m.member_user_id = $3",
                      {clip, owner, user})
                      .empty();
        });
  }
  return *impl_->streaming;
}

// Empties the tables and the streaming peer, if there is one. The clock offset, the request hook,
// the replies still to be lost and the realtime peer are left as they are.
void BackendPeer::reset() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->streaming) impl_->streaming->reset();
  }
  // The table names come from the catalogue, so tables added to the schema are covered without a
  // change here. One TRUNCATE names them all, since foreign keys would stop it from emptying them
  // one by one. The IF skips a schema without tables, where the joined names are null.
  sql("DO $$ DECLARE names text; BEGIN "
      "SELECT string_agg(format('public.%I', tablename), ', ') INTO names FROM pg_tables WHERE schemaname = 'public'; "
      "IF names IS NOT NULL THEN EXECUTE 'TRUNCATE ' || names || ' CASCADE'; END IF; END $$");
}

// Runs on a fresh connection with the rights of the peer's own login, without the role and claims
// a REST request gets. It takes one command per call; a command that returns no rows gives an
// empty list, and a failure throws.
BackendPeer::Rows BackendPeer::sql(const std::string& statement, const std::vector<std::string>& params) const {
  Connection c = connect();
  const auto r = run(c.get(), statement, params);
  if (!ok(r.get())) throw std::runtime_error(std::string("SQL failed: ") + PQresultErrorMessage(r.get()));
  Rows rows;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    auto& row = rows.emplace_back();
    for (int j = 0; j < PQnfields(r.get()); ++j) {
      // PQgetvalue returns empty text for a null too, so PQgetisnull is asked first to keep the
      // two apart.
      row.push_back(PQgetisnull(r.get(), i, j) ? std::nullopt : std::optional<std::string>(PQgetvalue(r.get(), i, j)));
    }
  }
  return rows;
}

// PQexec accepts several statements separated by semicolons, which the parameterised call in sql()
// does not. They run as one transaction unless the text holds its own BEGIN or COMMIT, so a
// failing statement undoes the ones before it.
void BackendPeer::script(const std::string& statements) const {
  Connection c = connect();
  const Result r(PQexec(c.get(), statements.c_str()));
  if (!ok(r.get())) throw std::runtime_error(std::string("SQL failed: ") + PQresultErrorMessage(r.get()));
}

}  // namespace vantorel::testing
