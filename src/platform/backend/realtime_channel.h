#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/concurrency/channel.h"

namespace vantorel::backend {

// A failed join, a refused subscription or a socket that could not be opened.
class RealtimeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One postgres_changes subscription of a channel: event "INSERT", "UPDATE", "DELETE" or "*",
// and an optional filter in the REST syntax ("job_id=eq.<value>", the value percent-encoded).
struct PostgresChangeFilter {
  std::string event = "*";
  std::string schema = "public";
  std::string table;
  std::optional<std::string> filter;
  friend bool operator==(const PostgresChangeFilter&, const PostgresChangeFilter&) = default;
};

// An item of a change feed: a row change, or a gap, which says the socket dropped and was
// joined again, so changes made in between may be missing and the caller should read anew.
struct PostgresChange {
  enum class Kind { change, gap };
  Kind kind = Kind::change;
  std::string event;  // "INSERT", "UPDATE" or "DELETE"
  std::string schema;
  std::string table;
  nlohmann::json record = nlohmann::json::object();     // the row after the change
  nlohmann::json oldRecord = nlohmann::json::object();  // what the backend sends of the row before
};

using ChangeFeed = Channel<PostgresChange>;

// A named realtime channel. Feeds are made before subscribe(); each receives the changes of its
// own subscription after the join, and is closed when the channel is left (or its client ends).
class RealtimeChannel {
 public:
  virtual ~RealtimeChannel() = default;
  virtual const std::string& name() const = 0;
  virtual std::shared_ptr<ChangeFeed> postgresChanges(PostgresChangeFilter filter) = 0;
  // Joins with every feed's subscription and the access token of the moment; throws
  // RealtimeError when the backend refuses or does not answer, CancellationError when stopped.
  virtual void subscribe(std::stop_token stop = {}) = 0;
  // Leaves: returns at once, the leave message goes out on the client's own thread.
  virtual void unsubscribe() = 0;
};

// What makes channels: the hosted backend's realtime client, or a test's stand-in.
class RealtimeChannels {
 public:
  virtual ~RealtimeChannels() = default;
  virtual std::shared_ptr<RealtimeChannel> channel(const std::string& name) = 0;
};

}  // namespace vantorel::backend
