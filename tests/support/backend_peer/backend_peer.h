#pragma once

// The hosted backend's REST subset over a real PostgreSQL database, for tests: a loopback HTTP
// gateway that verifies each request's token (HS256, signed with a secret of its own), runs the
// request in one transaction as role "authenticated" with the token's claims, so that the
// schema's row-level rules and triggers decide, and answers the database's codes as the hosted
// backend does. The database comes from libpq's environment (PGHOST, PGPORT, PGUSER,
// PGDATABASE), as tests/support/backend_peer/with_postgres.sh sets it.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend/rest_client.h"
#include "realtime_peer.h"
#include "streaming_peer.h"

namespace vantorel::testing {

class BackendPeer {
 public:
  using Rows = std::vector<std::vector<std::optional<std::string>>>;

  // Why no peer can run here (no server in the environment, or it does not answer); none when
  // one can.
  static std::optional<std::string> unavailableReason();

  BackendPeer();
  ~BackendPeer();
  BackendPeer(const BackendPeer&) = delete;
  BackendPeer& operator=(const BackendPeer&) = delete;

  std::string url() const;
  const std::string& publishableKey() const { return publishableKey_; }
  // A signed access token of `userId` (role "authenticated"), its times by the peer's clock.
  std::string tokenFor(const std::string& userId, std::chrono::seconds lifetime = std::chrono::hours(1)) const;
  // The secret the peer's tokens are signed with: an auth stand-in given it issues tokens the
  // peer accepts (AuthPeer::Options::jwtSecret).
  const std::string& jwtSecret() const;
  // Moves the peer's clock, by which tokens expire (REST and realtime alike), ahead.
  void advanceClock(std::chrono::seconds by);
  // That clock, in seconds since 1970.
  std::int64_t nowSeconds() const;
  // A REST client of that user, with its own connections.
  std::shared_ptr<const backend::RestClient> clientFor(const std::string& userId) const;

  // Called with each request's method and target (path and query) before the request's
  // transaction begins, on the gateway's thread: a test holds a request there, or runs another
  // client's request first. Empty: none.
  using RequestHook = std::function<void(const std::string& method, const std::string& target)>;
  void setRequestHook(RequestHook hook);

  // The next `count` requests of `method` on `path` (the target before any query) are carried
  // out and committed, then their connection closes after the status line, before the body: the
  // client stored its rows but never learns it, as when a reply is lost on the way back.
  void loseReplies(const std::string& method, const std::string& path, int count);

  // The realtime service beside the gateway, started on first use (tokens of this peer).
  RealtimePeer& realtime();

  // The streaming API beside the gateway, started on first use: tokens of this peer, published
  // keys from the user_public_keys table.
  StreamingPeer& streaming();

  // Empties every table of the schema (and the streaming API's store).
  void reset();
  // A statement as the database owner, outside the rules; text values, none for null.
  Rows sql(const std::string& statement, const std::vector<std::string>& params = {}) const;
  // Statements separated by semicolons (a schema file), as the database owner.
  void script(const std::string& statements) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string publishableKey_;
};

}  // namespace vantorel::testing
