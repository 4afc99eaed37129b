/*
 * Runs a multiplexed WebSocket client on one background thread. Callers' requests are posted to an
 * io_context, and connection, timer and protocol state is touched there without locks. A join
 * opens the socket if needed. Once open, a read loop hands messages to the decoder and on to the
 * matching channel's feeds, while a heartbeat timer probes the connection. A lost socket goes
 * through dropped(), a timed reconnect and opened(), which sends the joins again. A generation
 * number lets callbacks of an earlier socket recognise themselves as stale. Callers in subscribe()
 * block on a small wait object until that thread answers.
 */
#include "platform/backend/realtime_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/concurrency/cancellation_error.h"

namespace vantorel::backend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

struct Endpoint {
  bool tls = false;
  std::string host, port, target;
};

// Compares the text exactly and resolves nothing, so another name for the local host does not
// count. parseEndpoint passes an IPv6 host without its brackets.
bool isThisMachine(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1"; }

Endpoint parseEndpoint(const std::string& url) {
  Endpoint e;
  std::string rest;
  if (url.rfind("wss://", 0) == 0) {
    e.tls = true;
    rest = url.substr(6);
  } else if (url.rfind("ws://", 0) == 0) {
    rest = url.substr(5);
  } else {
    throw std::invalid_argument("The realtime address must begin with ws:// or wss://");
  }
  const auto slash = rest.find('/');
  // With no slash, find gives npos and substr(0, npos) takes the whole rest, so a bare host is
  // valid and gets the target "/".
  const std::string authority = rest.substr(0, slash);
  e.target = slash == std::string::npos ? "/" : rest.substr(slash);
  // An '@' would mean user info before the host. It is refused here, so it cannot be taken for
  // part of the host name.
  if (authority.empty() || authority.find('@') != std::string::npos) {
    throw std::invalid_argument("The realtime address has no usable host");
  }
  std::string host = authority;
  std::string port = e.tls ? "443" : "80";
  // A bracketed IPv6 host holds colons of its own, so its port is looked for after the bracket.
  // The rfind branch below would cut such an address at its last inner colon.
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) throw std::invalid_argument("The realtime address has no usable host");
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else if (const auto colon = authority.rfind(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  e.host = host;
  e.port = port;
  // The token travels in the join: in clear only to this machine.
  if (!e.tls && !isThisMachine(host)) {
    throw std::invalid_argument("Realtime credentials go only over wss or to this machine");
  }
  return e;
}

// Swaps the http scheme for the matching ws one and puts the key in the query. Trailing slashes go
// first, so the path appended at the end does not begin with a double slash.
std::string endpointFor(const std::string& projectUrl, const std::string& key) {
  std::string base = projectUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string ws;
  if (base.rfind("https://", 0) == 0) {
    ws = "wss://" + base.substr(8);
  } else if (base.rfind("http://", 0) == 0) {
    ws = "ws://" + base.substr(7);
  } else {
    throw std::invalid_argument("The project address must begin with http:// or https://");
  }
  std::string encoded;
  static const char* hex = "0123456789ABCDEF";
  // Percent-encodes what is not an unreserved URL character, so that a key holding '&' or '+'
  // stays one query value: '+' is 0x2B, giving hex[2] and hex[11], so "a+b" becomes "a%2Bb". The
  // byte is read as unsigned because a negative char would be an invalid argument to isalnum and a
  // negative index into hex.
  for (const unsigned char c : key) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  return ws + "/realtime/v1/websocket?apikey=" + encoded + "&vsn=1.0.0";
}

// A subscription id as the server names it: integers in decimal, texts as they are.
std::optional<std::string> idText(const json& id) {
  if (id.is_number_integer()) return std::to_string(id.get<std::int64_t>());
  if (id.is_number_unsigned()) return std::to_string(id.get<std::uint64_t>());
  if (id.is_string()) return id.get<std::string>();
  return std::nullopt;
}

// One open socket, plain or TLS; used only on the client's thread.
class Socket {
 public:
  virtual ~Socket() = default;
  virtual void asyncRead(beast::flat_buffer& buffer, std::function<void(error_code)> done) = 0;
  // The text is not copied by the implementation below, so the caller keeps it alive until done
  // runs. flush() does so by capturing it.
  virtual void asyncWrite(const std::string& text, std::function<void(error_code)> done) = 0;
  virtual void close() = 0;
};

// Lets the rest of the client hold one Socket type whether the stream beneath is plain TCP or TLS.
template <typename Stream>
class SocketOver final : public Socket {
 public:
  explicit SocketOver(std::unique_ptr<websocket::stream<Stream>> ws) : ws_(std::move(ws)) {}
  void asyncRead(beast::flat_buffer& buffer, std::function<void(error_code)> done) override {
    ws_->async_read(buffer, [done = std::move(done)](error_code ec, std::size_t) { done(ec); });
  }
  void asyncWrite(const std::string& text, std::function<void(error_code)> done) override {
    ws_->text(true);
    ws_->async_write(asio::buffer(text), [done = std::move(done)](error_code ec, std::size_t) { done(ec); });
  }
  // Shuts the TCP connection down without a WebSocket close handshake, so it never waits for the
  // peer. Errors go into ec and are dropped, since the socket may be disconnected already. Pending
  // reads and writes then complete with an error.
  void close() override {
    error_code ec;
    beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(*ws_).socket().close(ec);
  }

 private:
  std::unique_ptr<websocket::stream<Stream>> ws_;
};

// A caller waiting for a join's answer.
struct JoinWait {
  std::mutex mutex;
  // The _any variant is needed because its waits accept a stop_token, which subscribe() uses to
  // wake on cancellation.
  std::condition_variable_any done;
  bool finished = false;
  std::exception_ptr error;
  // The first result wins: a join may be answered, fail to connect or be ended by stop(), and a
  // later call changes nothing. A null pointer means success.
  void finish(std::exception_ptr e) {
    std::lock_guard lock(mutex);
    if (finished) return;
    finished = true;
    error = std::move(e);
    done.notify_all();
  }
};

}  // namespace

// Shared ownership lets pending callbacks and channel handles keep this object, and with it the
// io_context, alive. Handlers capture shared_from_this(), so an Impl must be made by make_shared
// before any of them is started.
struct RealtimeClient::Impl : std::enable_shared_from_this<RealtimeClient::Impl> {
  struct ChannelState {
    std::string name;
    std::string topic;
    struct Subscription {
      PostgresChangeFilter filter;
      std::shared_ptr<ChangeFeed> feed;
      // The id the server gave this subscription in its join reply, by which deliver() routes
      // changes.
      std::optional<std::string> serverId;
    };
    std::vector<Subscription> subscriptions;
    // idle means no join is wanted, so opened() passes the channel over. joining covers both a
    // join on its way and one that waits for a socket. Changes are delivered in joined alone.
    enum class State { idle, joining, joined } state = State::idle;
    // Decides how a failure is handled: before the first success it goes to the caller in
    // subscribe(), afterwards the client retries by itself and the feeds learn of it.
    bool everJoined = false;
    // The ref of the latest phx_join. Replies and closes are matched against it, so an answer to
    // an earlier join is ignored.
    std::string joinRef;
    std::optional<std::string> sentToken;  // the access token the server holds for the channel
    std::shared_ptr<JoinWait> wait;  // the first join's caller
  };

  // The work guard keeps io.run() from returning while nothing is pending, as before the first
  // join. Certificates are checked against the system's default store, and the host name check is
  // added for each connection in connectTo().
  Impl(Endpoint e, std::string k, AccessToken t, Options o)
      : endpoint(std::move(e)), key(std::move(k)), token(std::move(t)), options(std::move(o)),
        work(asio::make_work_guard(io)), heartbeat(io), reconnect(io), tlsContext(asio::ssl::context::tls_client) {
    tlsContext.set_default_verify_paths();
    tlsContext.set_verify_mode(asio::ssl::verify_peer);
  }

  void start() {
    thread = std::thread([this] { io.run(); });
  }

  // Posts the shutdown to the client's thread, because the state it clears belongs there, then
  // waits for that thread to end.
  void stop() {
    asio::post(io, [self = shared_from_this()] {
      self->closing = true;
      self->heartbeat.cancel();
      self->reconnect.cancel();
      if (self->socket) self->socket->close();
      for (auto& [topic, channel] : self->channels) {
        for (auto& s : channel->subscriptions) s.feed->close();
        // Wakes a caller still blocked in subscribe() with an error instead of leaving it to run
        // into its timeout.
        if (channel->wait) channel->wait->finish(std::make_exception_ptr(RealtimeError("The realtime client was closed")));
      }
      // With no channels left, the errors that the closed socket raises find nothing to rejoin.
      // Releasing the guard next lets run() return once the outstanding callbacks are done.
      self->channels.clear();
      self->work.reset();
    });
    if (thread.joinable()) thread.join();
    io.stop();
  }

  std::string nextRef() { return std::to_string(++ref); }

  // Invalid UTF-8 is replaced in the dump, where nlohmann's default would throw on the client's
  // thread.
  void send(json message) {
    outbox.push_back(message.dump(-1, ' ', false, json::error_handler_t::replace));
    flush();
  }

  void flush() {
    // A WebSocket stream takes one write at a time, so messages queue here and each finished write
    // starts the next. This also keeps them in the order they were sent.
    if (writing || !socket || !open || outbox.empty()) return;
    writing = true;
    auto text = std::make_shared<std::string>(std::move(outbox.front()));
    outbox.pop_front();
    socket->asyncWrite(*text, [self = shared_from_this(), text, generation = generation](error_code ec) {
      self->writing = false;
      if (generation != self->generation) return;
      if (ec) {
        self->dropped();
        return;
      }
      self->flush();
    });
  }

  // --- Connection

  void connect() {
    // May be called freely: a join made during an attempt just waits in channels until opened()
    // sends it, and a reconnect timer firing after another path has begun connecting does nothing.
    if (connecting || open || closing) return;
    connecting = true;
    // The resolver is captured by its own callback, since destroying it would cancel the lookup.
    auto resolver = std::make_shared<tcp::resolver>(io);
    resolver->async_resolve(endpoint.host, endpoint.port,
                            [self = shared_from_this(), resolver](error_code ec, tcp::resolver::results_type results) {
                              if (ec) return self->connectFailed("cannot resolve " + self->endpoint.host + ": " + ec.message());
                              self->connectTo(results);
                            });
  }

  void connectTo(const tcp::resolver::results_type& results) {
    const std::string host = endpoint.host + ":" + endpoint.port;
    if (endpoint.tls) {
      auto ws = std::make_unique<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(io, tlsContext);
      // Sends the host name in the TLS handshake (SNI), which a server with several names needs to
      // pick its certificate. It must be set before the handshake starts.
      if (!SSL_set_tlsext_host_name(ws->next_layer().native_handle(), endpoint.host.c_str())) {
        return connectFailed("cannot set the TLS server name");
      }
      ws->next_layer().set_verify_callback(asio::ssl::host_name_verification(endpoint.host));
      // The unique_ptr is moved into the callback within the same call that starts the connect, so
      // the stream is reached through this pointer instead.
      auto* raw = ws.get();
      // This one deadline spans the TCP connect, the TLS handshake and the WebSocket handshake,
      // until handshake() lifts it. Name resolution has come before and is not covered.
      beast::get_lowest_layer(*raw).expires_after(options.joinTimeout);
      beast::get_lowest_layer(*raw).async_connect(
          results, [self = shared_from_this(), ws = std::shared_ptr(std::move(ws)), raw, host](error_code ec, auto) mutable {
            if (ec) return self->connectFailed("cannot connect: " + ec.message());
            raw->next_layer().async_handshake(asio::ssl::stream_base::client, [self, ws, host](error_code ec2) mutable {
              if (ec2) return self->connectFailed("TLS handshake failed: " + ec2.message());
              self->handshake(ws, host);
            });
          });
    } else {
      auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(io);
      beast::get_lowest_layer(*ws).expires_after(options.joinTimeout);
      beast::get_lowest_layer(*ws).async_connect(results, [self = shared_from_this(), ws, host](error_code ec, auto) {
        if (ec) return self->connectFailed("cannot connect: " + ec.message());
        self->handshake(ws, host);
      });
    }
  }

  template <typename Stream>
  void handshake(std::shared_ptr<websocket::stream<Stream>> ws, const std::string& host) {
    ws->async_handshake(host, endpoint.target, [self = shared_from_this(), ws](error_code ec) {
      if (ec) return self->connectFailed("the WebSocket handshake failed: " + ec.message());
      // The TCP deadline must be off before the WebSocket stream's own timeouts take over. Left
      // on, it would cut the open connection joinTimeout after the connect began.
      beast::get_lowest_layer(*ws).expires_never();
      ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
      // The socket object owns the stream from here on.
      auto owned = std::make_unique<websocket::stream<Stream>>(std::move(*ws));
      self->opened(std::make_unique<SocketOver<Stream>>(std::move(owned)));
    });
  }

  void opened(std::unique_ptr<Socket> s) {
    connecting = false;
    // stop() may have run while the handshake was under way. Its cleanup found no socket then, so
    // the new one is closed here.
    if (closing) {
      s->close();
      return;
    }
    socket = std::move(s);
    open = true;
    // Raised before read() and scheduleHeartbeat(), whose callbacks capture the new value.
    ++generation;
    ++connections;
    attempt = 0;
    pendingHeartbeat.reset();
    read();
    scheduleHeartbeat();
    // Sends the joins that gathered while there was no socket, both first joins and those of
    // channels that lost the previous one.
    for (auto& [topic, channel] : channels) {
      if (channel->state != ChannelState::State::idle) sendJoin(*channel);
    }
    flush();
  }

  // Ends one failed attempt. Callers of a first join get the error at once and their channels go
  // idle; channels that have been joined before stay wanted, and one such channel is enough to
  // schedule another try.
  void connectFailed(const std::string& why) {
    connecting = false;
    bool rejoinPending = false;
    for (auto& [topic, channel] : channels) {
      if (channel->state == ChannelState::State::idle) continue;
      if (!channel->everJoined) {
        channel->state = ChannelState::State::idle;
        if (channel->wait) channel->wait->finish(std::make_exception_ptr(RealtimeError("Realtime " + why)));
      } else {
        rejoinPending = true;
      }
    }
    if (rejoinPending) scheduleReconnect();
  }

  void dropped() {
    // A read error, a write error and a missed heartbeat can all report the same loss; the first
    // one does the work.
    if (!open) return;
    open = false;
    ++generation;
    heartbeat.cancel();
    if (socket) socket->close();
    socket.reset();
    // Queued messages carry refs of the old connection's joins, and opened() builds fresh joins,
    // so none of them is carried over.
    outbox.clear();
    writing = false;
    bool rejoinPending = false;
    for (auto& [topic, channel] : channels) {
      // Back to joining, so that opened() joins the channel again and deliver() ignores changes
      // until the server has confirmed.
      if (channel->state == ChannelState::State::joined) channel->state = ChannelState::State::joining;
      if (channel->state == ChannelState::State::joining) rejoinPending = true;
    }
    if (rejoinPending && !closing) scheduleReconnect();
  }

  void scheduleReconnect() {
    const auto& backoff = options.reconnectBackoff;
    // attempt indexes the list and is capped at its last entry. With the defaults the waits are 1,
    // 2, 5, 10, 10 seconds and so on, starting over at 1 after a successful open. An empty list
    // means one second each time.
    const auto wait = backoff.empty() ? std::chrono::milliseconds(1000)
                                      : backoff[std::min<std::size_t>(attempt, backoff.size() - 1)];
    ++attempt;
    reconnect.expires_after(wait);
    reconnect.async_wait([self = shared_from_this()](error_code ec) {
      if (ec || self->closing) return;
      self->connect();
    });
  }

  // One timer tick both checks the last heartbeat and sends the next. With the default 25 seconds,
  // a socket that goes silent right after opening gets its first heartbeat at 25 s and is dropped
  // at 50 s.
  void scheduleHeartbeat() {
    heartbeat.expires_after(options.heartbeatInterval);
    heartbeat.async_wait([self = shared_from_this(), generation = generation](error_code ec) {
      if (ec || generation != self->generation || !self->open) return;
      if (self->pendingHeartbeat) {
        // The last one went unanswered: the socket is gone even if no error said so.
        self->dropped();
        return;
      }
      self->sendNewerToken();
      self->pendingHeartbeat = self->nextRef();
      self->send({{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", *self->pendingHeartbeat}});
      self->scheduleHeartbeat();
    });
  }

  void read() {
    // There is one read at a time, and the callback starts the next. The generation check keeps a
    // late error of an old socket from dropping its successor.
    socket->asyncRead(buffer, [self = shared_from_this(), generation = generation](error_code ec) {
      if (generation != self->generation) return;
      if (ec) {
        self->dropped();
        return;
      }
      const std::string text = beast::buffers_to_string(self->buffer.data());
      self->buffer.consume(self->buffer.size());
      self->received(text);
      if (self->open && generation == self->generation) self->read();
    });
  }

  // --- Messages

  void sendJoin(ChannelState& channel) {
    json changes = json::array();
    for (const auto& s : channel.subscriptions) {
      json c = {{"event", s.filter.event}, {"schema", s.filter.schema}, {"table", s.filter.table}};
      if (s.filter.filter) c["filter"] = *s.filter.filter;
      changes.push_back(std::move(c));
    }
    json payload = {{"config",
                     {{"broadcast", {{"ack", false}, {"self", false}}},
                      {"presence", {{"key", ""}}},
                      {"postgres_changes", changes},
                      {"private", false}}}};
    channel.sentToken = currentToken();
    if (channel.sentToken) payload["access_token"] = *channel.sentToken;
    channel.joinRef = nextRef();
    channel.state = ChannelState::State::joining;
    send({{"topic", channel.topic}, {"event", "phx_join"}, {"payload", payload}, {"ref", channel.joinRef},
          {"join_ref", channel.joinRef}});
  }

  // Calls the owner's function on the client's thread, so reads, writes and timers wait while it
  // runs. A std::exception from it counts as having no token: a join then goes out without one,
  // and a refresh is skipped.
  std::optional<std::string> currentToken() {
    if (!token) return std::nullopt;
    try {
      return token();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // The server closes a channel when the token it was given expires: a refreshed token goes to
  // every joined channel, read at each heartbeat (which is what refreshes one near its end).
  void sendNewerToken() {
    // Looks for a joined channel first, so the token function is not called when nobody would
    // receive the result.
    bool any = false;
    for (const auto& [topic, channel] : channels) any = any || channel->state == ChannelState::State::joined;
    if (!any) return;
    const auto t = currentToken();
    if (!t) return;
    for (auto& [topic, channel] : channels) {
      if (channel->state != ChannelState::State::joined || channel->sentToken == t) continue;
      // Remembered per channel, so an unchanged token is not sent again at the next heartbeat.
      channel->sentToken = t;
      send({{"topic", channel->topic}, {"event", "access_token"}, {"payload", {{"access_token", *t}}},
            {"ref", nextRef()}, {"join_ref", channel->joinRef}});
    }
  }

  void received(const std::string& text) {
    const auto message = RealtimeClient::decodeMessage(text);
    if (!message) return;
    if (message->topic == "phoenix") {
      if (message->event == "phx_reply" && pendingHeartbeat && message->ref == *pendingHeartbeat) pendingHeartbeat.reset();
      return;
    }
    const auto it = channels.find(message->topic);
    if (it == channels.end()) return;
    ChannelState& channel = *it->second;
    // Replies to leaves and token messages carry other refs, since nextRef() serves the whole
    // client, and so fall through unheeded. The test for an empty ref matters because joinRef is
    // empty until the first join is sent.
    if (message->event == "phx_reply" && !message->ref.empty() && message->ref == channel.joinRef) {
      joinAnswered(channel, message->payload);
    } else if (message->event == "postgres_changes") {
      deliver(channel, message->payload);
    } else if (message->event == "phx_error" && channel.state == ChannelState::State::joined) {
      // The server lost the channel: join it again, and say changes may be missing.
      sendJoin(channel);
    } else if (message->event == "phx_close") {
      // Channels this client leaves are gone from `channels` already: the server closed this
      // one (its token expired, say). Joined again with the token of the moment, its feeds
      // get a gap; a refused join closes them.
      if (!message->ref.empty() && message->ref != channel.joinRef) return;
      // An idle channel has no join wanted, for instance because its caller gave up, so a close
      // does not revive it.
      if (channel.state == ChannelState::State::idle || closing) return;
      sendJoin(channel);
    }
  }

  void joinAnswered(ChannelState& channel, const json& payload) {
    const bool ok = payload.is_object() && payload.value("status", "") == "ok";
    if (!ok) {
      std::string reason = "the backend refused the channel";
      if (payload.is_object() && payload.contains("response") && payload["response"].is_object()) {
        const json& r = payload["response"];
        if (r.contains("reason") && r["reason"].is_string()) reason = r["reason"].get<std::string>();
      }
      channel.state = ChannelState::State::idle;
      if (channel.wait) channel.wait->finish(std::make_exception_ptr(RealtimeError("Realtime join failed: " + reason)));
      // On a rejoin no caller is waiting any more, so the refusal reaches the consumers by closing
      // their feeds with the error.
      if (channel.everJoined) {
        for (auto& s : channel.subscriptions) s.feed->close(std::make_exception_ptr(RealtimeError("Realtime join failed: " + reason)));
      }
      return;
    }
    const json& response = payload.contains("response") ? payload["response"] : json::object();
    if (response.is_object() && response.contains("postgres_changes") && response["postgres_changes"].is_array()) {
      const json& answered = response["postgres_changes"];
      // The reply lists the subscriptions in the order of the request, so they are paired by
      // index. A shorter reply leaves the remaining ones as they were.
      for (std::size_t i = 0; i < channel.subscriptions.size() && i < answered.size(); ++i) {
        if (answered[i].is_object() && answered[i].contains("id")) channel.subscriptions[i].serverId = idText(answered[i]["id"]);
      }
    }
    channel.state = ChannelState::State::joined;
    // Tested before everJoined is set, so a first join gives no gap. On a rejoin the gap enters
    // the feeds ahead of the new connection's changes, because both are pushed on this one thread.
    if (channel.everJoined) {
      PostgresChange gap;
      gap.kind = PostgresChange::Kind::gap;
      for (auto& s : channel.subscriptions) s.feed->push(gap);
    }
    channel.everJoined = true;
    if (channel.wait) {
      channel.wait->finish(nullptr);
      channel.wait.reset();
    }
  }

  static bool matches(const PostgresChangeFilter& filter, const PostgresChange& change) {
    return (filter.event == "*" || filter.event == change.event) && filter.schema == change.schema &&
           filter.table == change.table;
  }

  void deliver(ChannelState& channel, const json& payload) {
    if (channel.state != ChannelState::State::joined || !payload.is_object()) return;
    std::vector<std::string> ids;
    const PostgresChange change = RealtimeClient::decodeChange(payload, ids);
    for (auto& s : channel.subscriptions) {
      const bool named = s.serverId && std::find(ids.begin(), ids.end(), *s.serverId) != ids.end();
      // Ids decide when the payload has them: with ids {"12"} and subscriptions "12" and "13",
      // just the first gets the change. Without ids the event, schema and table are compared
      // instead.
      if (ids.empty() ? matches(s.filter, change) : named) s.feed->push(change);
    }
  }

  // --- Operations, posted from callers

  void join(const std::shared_ptr<ChannelState>& channel, std::shared_ptr<JoinWait> wait) {
    if (closing) {
      wait->finish(std::make_exception_ptr(RealtimeError("The realtime client was closed")));
      return;
    }
    // Registered before connecting, since opened() and connectFailed() find the waiting channels
    // through this map.
    channels[channel->topic] = channel;
    channel->wait = std::move(wait);
    channel->state = ChannelState::State::joining;
    if (open) {
      sendJoin(*channel);
    } else {
      connect();
    }
  }

  // Runs after a caller has stopped waiting. The answer may have arrived in the meantime, and a
  // channel that is joined by then is left as it is.
  void abandonJoin(const std::shared_ptr<ChannelState>& channel) {
    if (channel->state != ChannelState::State::joined) {
      channel->state = ChannelState::State::idle;
      channel->wait.reset();
    }
  }

  void leave(const std::shared_ptr<ChannelState>& channel) {
    const auto it = channels.find(channel->topic);
    // Compares the object as well as the topic: a second channel of the same name replaces the
    // first in the map, and leaving the first must not remove the second.
    if (it != channels.end() && it->second == channel) {
      if (open && channel->state == ChannelState::State::joined) {
        send({{"topic", channel->topic}, {"event", "phx_leave"}, {"payload", json::object()}, {"ref", nextRef()},
              {"join_ref", channel->joinRef}});
      }
      // Erased right after the leave is queued, so the server's closing message finds no channel
      // and does not start a rejoin.
      channels.erase(it);
    }
    channel->state = ChannelState::State::idle;
    for (auto& s : channel->subscriptions) s.feed->close();
  }

  const Endpoint endpoint;
  const std::string key;
  const AccessToken token;
  const Options options;

  // Declared ahead of the timers, the TLS context and the socket, which are therefore destroyed
  // before the io_context they use.
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread thread;

  // --- the client's thread only
  asio::steady_timer heartbeat;
  asio::steady_timer reconnect;
  asio::ssl::context tlsContext;
  std::unique_ptr<Socket> socket;
  beast::flat_buffer buffer;
  std::deque<std::string> outbox;
  bool writing = false;
  bool open = false;
  bool connecting = false;
  bool closing = false;
  std::uint64_t generation = 0;  // bumped on every open and drop; stale callbacks compare it
  std::size_t attempt = 0;
  std::uint64_t ref = 0;
  std::optional<std::string> pendingHeartbeat;
  std::map<std::string, std::shared_ptr<ChannelState>> channels;

  // Atomic because connectionCount() reads it from callers' threads while the client's thread
  // counts.
  std::atomic<int> connections{0};
};

namespace {

// The caller's handle. It holds the shared Impl, so the io_context it posts to exists even after
// the RealtimeClient is gone. Destroying the handle leaves the channel.
class ClientChannel final : public RealtimeChannel {
 public:
  ClientChannel(std::shared_ptr<RealtimeClient::Impl> client, std::string name)
      : client_(std::move(client)), state_(std::make_shared<RealtimeClient::Impl::ChannelState>()) {
    state_->name = std::move(name);
    state_->topic = "realtime:" + state_->name;
  }
  ~ClientChannel() override { unsubscribe(); }

  const std::string& name() const override { return state_->name; }

  std::shared_ptr<ChangeFeed> postgresChanges(PostgresChangeFilter filter) override {
    auto feed = std::make_shared<ChangeFeed>();
    std::lock_guard lock(mutex_);
    // After subscribe() the subscription list belongs to the client's thread, and adding to it
    // from here would be a data race.
    if (joined_) throw std::logic_error("postgres_changes must be asked for before subscribe()");
    state_->subscriptions.push_back({std::move(filter), feed, std::nullopt});
    return feed;
  }

  void subscribe(std::stop_token stop) override {
    {
      std::lock_guard lock(mutex_);
      if (joined_) return;
      joined_ = true;
    }
    auto wait = std::make_shared<JoinWait>();
    // The wait object is shared with the posted join, so a late answer still has somewhere to go
    // after this call has timed out.
    asio::post(client_->io, [client = client_, state = state_, wait] { client->join(state, wait); });
    std::unique_lock lock(wait->mutex);
    // Returns the predicate's value, so an answer that arrives together with a stop or the
    // deadline still counts as answered.
    const bool answered = wait->done.wait_for(lock, stop, client_->options.joinTimeout, [&] { return wait->finished; });
    if (!answered) {
      lock.unlock();
      asio::post(client_->io, [client = client_, state = state_] { client->abandonJoin(state); });
      if (stop.stop_requested()) throw CancellationError();
      throw RealtimeError("Realtime join timed out");
    }
    if (wait->error) std::rethrow_exception(wait->error);
  }

  void unsubscribe() override {
    {
      std::lock_guard lock(mutex_);
      // An explicit call followed by the destructor posts a single leave.
      if (left_) return;
      left_ = true;
    }
    asio::post(client_->io, [client = client_, state = state_] { client->leave(state); });
  }

 private:
  std::shared_ptr<RealtimeClient::Impl> client_;
  std::shared_ptr<RealtimeClient::Impl::ChannelState> state_;  // the client's thread only, once posted
  std::mutex mutex_;
  bool joined_ = false;
  bool left_ = false;
};

}  // namespace

RealtimeClient::RealtimeClient(const std::string& projectUrl, std::string publishableKey, AccessToken accessToken,
                               Options options) {
  // A given endpoint is used as it stands, without the key being added. The url is a copy, made
  // before the key and the options are moved into the Impl below.
  const std::string url = options.endpoint.empty() ? endpointFor(projectUrl, publishableKey) : options.endpoint;
  impl_ = std::make_shared<Impl>(parseEndpoint(url), std::move(publishableKey), std::move(accessToken), std::move(options));
  impl_->start();
}

RealtimeClient::RealtimeClient(const std::string& projectUrl, std::string publishableKey, AccessToken accessToken)
    : RealtimeClient(projectUrl, std::move(publishableKey), std::move(accessToken), Options()) {}

// Returns once the client's thread has ended, which is why that thread may use a plain pointer to
// the Impl.
RealtimeClient::~RealtimeClient() { impl_->stop(); }

std::optional<RealtimeClient::Message> RealtimeClient::decodeMessage(std::string_view text) {
  // With exceptions turned off, malformed text yields a discarded value, which is no object and so
  // ends in nullopt like a bare number or array.
  json parsed = json::parse(text, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  Message m;
  const auto textOf = [&](const char* key) {
    const auto it = parsed.find(key);
    return it != parsed.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  m.topic = textOf("topic");
  m.event = textOf("event");
  m.ref = textOf("ref");
  if (const auto it = parsed.find("payload"); it != parsed.end() && it->is_object()) m.payload = std::move(*it);
  return m;
}

// Appends to ids without clearing it, so the caller passes an empty vector, as deliver() does. A
// payload that is no object gives a default change and no ids.
PostgresChange RealtimeClient::decodeChange(const json& payload, std::vector<std::string>& ids) {
  PostgresChange change;
  if (!payload.is_object()) return change;
  const auto dataIt = payload.find("data");
  const json& data = dataIt != payload.end() && dataIt->is_object() ? *dataIt : payload;
  const auto textOf = [&](std::initializer_list<const char*> keys) {
    // The first key holding a value of the right type wins, so a mistyped "type" still lets
    // "eventType" count.
    for (const char* key : keys) {
      const auto it = data.find(key);
      if (it != data.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string();
  };
  const auto objectOf = [&](std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
      const auto it = data.find(key);
      if (it != data.end() && it->is_object()) return *it;
    }
    return json::object();
  };
  change.event = textOf({"type", "eventType"});
  change.schema = textOf({"schema"});
  change.table = textOf({"table"});
  change.record = objectOf({"record", "new"});
  change.oldRecord = objectOf({"old_record", "old"});
  // The ids are looked up in the outer payload, beside "data" and not within it. Entries that are
  // neither integers nor texts are skipped.
  if (const auto it = payload.find("ids"); it != payload.end() && it->is_array()) {
    for (const json& id : *it) {
      if (const auto text = idText(id)) ids.push_back(*text);
    }
  }
  return change;
}

std::shared_ptr<RealtimeChannel> RealtimeClient::channel(const std::string& name) {
  return std::make_shared<ClientChannel>(impl_, name);
}

int RealtimeClient::connectionCount() const { return impl_->connections.load(); }

}  // namespace vantorel::backend
