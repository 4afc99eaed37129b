#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantorel::net {

// One request as the loopback server read it. Only GET and HEAD without a body reach a handler.
struct LoopbackRequest {
  std::string method;
  std::string target;                          // as sent, e.g. "/a/b?c"
  std::map<std::string, std::string> headers;  // names lower-case, values trimmed
  bool keepAlive = true;                       // HTTP/1.1 without "Connection: close"

  std::optional<std::string> header(std::string_view lowerName) const;
};

struct LoopbackResponse {
  int status = 200;
  std::string contentType;
  std::string body;
};

// The head of a request ("METHOD SP target SP HTTP/1.x" and header lines, up to the empty
// line, CRLF or LF ends); none when it is not a well-formed HTTP/1.0 or 1.1 request head.
std::optional<LoopbackRequest> parseRequestHead(std::string_view head);

// A single "bytes=a-b", "bytes=a-" or "bytes=-n" range of a body of `size` bytes as [first,
// last]; none when the header is absent, not of that form or not satisfiable.
std::optional<std::pair<std::size_t, std::size_t>> parseByteRange(std::string_view header, std::size_t size);

// A small HTTP/1.1 server on 127.0.0.1 only, on a port the system picks, for peers on this
// machine (a media player reading a bridged stream). Requests whose Host is not exactly
// "127.0.0.1:<port>" get 403 and nothing else; methods other than GET and HEAD get 405. Each
// connection has a thread of its own, at most kMaxConnections at once: one past them is answered
// 503 and closed, so that idle peers cannot pile up threads. The handler runs while the connection is watched, and its
// stop token fires when the client hangs up or the server goes. Single byte ranges of a 200
// answer are served as 206. The destructor closes the port, cancels running handlers and waits
// for them.
class LoopbackHttpServer {
 public:
  using Handler = std::function<LoopbackResponse(const LoopbackRequest&, std::stop_token hangUp)>;

  static constexpr std::size_t kMaxHeadBytes = 16 * 1024;
  static constexpr int kIdleMilliseconds = 30'000;
  static constexpr std::size_t kMaxConnections = 32;

  // Throws std::system_error when the port cannot be opened.
  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  // Not copyable or moveable: threads hold `this`.
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string origin() const;

 private:
  struct Connection {
    int fd = -1;
    std::stop_source handlerStop;
    std::thread thread;
    bool finished = false;
  };
  void acceptLoop();
  void serve(Connection& connection);
  // False when the connection is to be closed.
  bool answer(Connection& connection, const LoopbackRequest& request);

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  int wakeFds_[2] = {-1, -1};
  std::thread acceptThread_;

  std::mutex mutex_;  // guards the fields below
  bool stopping_ = false;
  std::list<Connection> connections_;
};

}  // namespace vantorel::net
