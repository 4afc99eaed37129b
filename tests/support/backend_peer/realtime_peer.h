#pragma once

// The hosted backend's realtime service for tests: a WebSocket server on 127.0.0.1 speaking
// the channel protocol (join with postgres_changes subscriptions and an access token,
// heartbeat, leave). Row changes come from PostgreSQL itself: a trigger on every table of the
// public schema NOTIFYs each change, the peer LISTENs, and sends it only to joined channels
// whose subscription and filter match and whose token's user may read the row under the
// schema's own rules. The database comes from libpq's environment, as for BackendPeer.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vantorel::testing {

class RealtimePeer {
 public:
  // `verify`: the claims of a valid access token, none for any other.
  using Verify = std::function<std::optional<nlohmann::json>(const std::string& token)>;
  // Seconds since 1970 by the clock tokens expire by.
  using Now = std::function<std::int64_t()>;

  // A channel whose token (its "exp" claim) expires before the client sends a newer one
  // ("access_token") is closed, as the hosted service closes it.
  RealtimePeer(std::string publishableKey, Verify verify, Now now = {});
  ~RealtimePeer();
  RealtimePeer(const RealtimePeer&) = delete;
  RealtimePeer& operator=(const RealtimePeer&) = delete;

  // "ws://127.0.0.1:<port>/realtime/v1/websocket?apikey=<key>&vsn=1.0.0"
  std::string endpoint() const;
  // Closes every client socket at once, as a network drop would.
  void dropConnections();
  // Channels joined now, over all sockets.
  int joinedChannelCount() const;
  // Row changes sent to clients so far.
  int sentChangeCount() const;
  // Newer tokens taken on joined channels, and channels closed for an expired token, so far.
  int tokenRefreshCount() const;
  int expiredChannelCount() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vantorel::testing
