#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend/realtime_channel.h"

namespace vantorel::backend {

// The hosted backend's realtime service over one WebSocket (ws or wss): channels joined with
// postgres_changes subscriptions and the access token of the moment, heartbeats, leaves, and
// row changes routed to each subscription's feed. When the socket drops (an error, a close, an
// unanswered heartbeat) it is opened again with back-off and every joined channel is joined
// again; its feeds then receive a gap, since changes made meanwhile are lost. The access token
// is read again at every heartbeat, and one that changed (a refreshed session) goes to every
// joined channel, since the server closes a channel whose token expires; a channel the server
// closes anyway is joined again, with a gap. All socket work runs on the client's own thread;
// the public operations are thread-safe.
class RealtimeClient final : public RealtimeChannels {
 public:
  using AccessToken = std::function<std::optional<std::string>()>;

  struct Options {
    std::chrono::milliseconds heartbeatInterval{25000};
    std::chrono::milliseconds joinTimeout{10000};
    // Waits before each reconnection attempt; the last repeats.
    std::vector<std::chrono::milliseconds> reconnectBackoff{std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
                                                            std::chrono::milliseconds(5000), std::chrono::milliseconds(10000)};
    // The socket's address; empty: "/realtime/v1/websocket" of the project URL, ws for http
    // and wss for https.
    std::string endpoint;
  };

  // Throws std::invalid_argument for an address that is neither ws nor wss (http or https for
  // the project URL), or that sends credentials in clear to another machine.
  RealtimeClient(const std::string& projectUrl, std::string publishableKey, AccessToken accessToken,
                 Options options);
  RealtimeClient(const std::string& projectUrl, std::string publishableKey, AccessToken accessToken);
  // Closes the socket and every feed.
  ~RealtimeClient() override;
  RealtimeClient(const RealtimeClient&) = delete;
  RealtimeClient& operator=(const RealtimeClient&) = delete;

  std::shared_ptr<RealtimeChannel> channel(const std::string& name) override;

  // One message of the channel protocol as the socket delivers it; none for text that is no
  // JSON object. A missing payload is an empty object; a ref that is no text is empty.
  struct Message {
    std::string topic;
    std::string event;
    std::string ref;
    nlohmann::json payload = nlohmann::json::object();
  };
  static std::optional<Message> decodeMessage(std::string_view text);
  // The row change of a "postgres_changes" payload (either the "data" object or the payload
  // itself; "type" or "eventType", "record" or "new", "old_record" or "old") and the ids of the
  // subscriptions it is for (numbers in decimal, texts as they are). Missing or mistyped fields
  // stay empty.
  static PostgresChange decodeChange(const nlohmann::json& payload, std::vector<std::string>& ids);

  // How many times the socket has been opened (tests).
  int connectionCount() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vantorel::backend
