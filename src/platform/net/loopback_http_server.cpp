#include "platform/net/loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/foundation/text.h"

namespace vantorel::net {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Decides the characters allowed in a method or header name. The cast keeps bytes from 0x80 up out
// even where char is signed, and since a space is refused, so are "Host : x" and a continuation
// line that starts with a blank.
bool isTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// Succeeds only when the whole text is decimal digits that fit: "", "-1", "12x" and an overflowing
// number fail. `out` is to be used only after success, as "12x" has already set it to 12.
bool parseSize(std::string_view text, std::size_t& out) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// The phrase is for display; a handler status outside this table is still sent, as "Status".
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
  }
}

// Waits until `fd` is ready for `events` or the wake pipe fires; false on the wake, an error or
// the idle time-out.
bool waitFor(int fd, short events, int wakeFd, int timeoutMs) {
  pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, timeoutMs);
    // A signal restarts the wait with the full time-out.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // The wake pipe is looked at first, so a stop wins even when `fd` is ready too.
    if (fds[1].revents != 0) return false;
    // A hang-up or error counts as ready: the caller's next recv or send then reports what
    // happened.
    return (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

// Returns false once the peer is gone, the server stops or the socket takes nothing for the idle
// time-out, which bounds each wait and not the whole send. MSG_DONTWAIT makes a full socket buffer
// return here instead of blocking where the wake pipe would go unnoticed; MSG_NOSIGNAL turns a
// closed peer into an error instead of SIGPIPE.
bool sendAll(int fd, std::string_view bytes, int wakeFd) {
  // In pieces: a socket takes far less than a segment per call, and a call over the whole rest
  // would have the memory checkers of sanitizer builds walk it again every time.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), std::min(bytes.size(), kPiece), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd, POLLOUT, wakeFd, LoopbackHttpServer::kIdleMilliseconds)) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

// The lookup is exact and parseRequestHead() stores names in lower case, so a name with capitals
// finds nothing.
std::optional<std::string> LoopbackRequest::header(std::string_view lowerName) const {
  const auto it = headers.find(std::string(lowerName));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// Strict by design of its checks: one malformed line refuses the whole head, and serve() answers
// 400. Lines may end in CRLF or a bare LF, and reading stops at the first empty line, so a head
// that begins with one has no request line and is refused.
std::optional<LoopbackRequest> parseRequestHead(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const std::size_t lf = head.find('\n');
    std::string_view line = head.substr(0, lf);
    head.remove_prefix(lf == std::string_view::npos ? head.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    lines.push_back(line);
  }
  if (lines.empty()) return std::nullopt;

  LoopbackRequest request;
  const std::string_view first = lines.front();
  const std::size_t sp1 = first.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return std::nullopt;
  const std::size_t sp2 = first.find(' ', sp1 + 1);
  // Exactly two spaces, with a non-empty target between them: "GET / HTTP/1.1" passes, "GET  /
  // HTTP/1.1" does not.
  if (sp2 == std::string_view::npos || sp2 == sp1 + 1 || first.find(' ', sp2 + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view method = first.substr(0, sp1);
  for (const char c : method) {
    if (!isTokenChar(c)) return std::nullopt;
  }
  const std::string_view target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  for (const char c : target) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return std::nullopt;
  }
  const std::string_view version = first.substr(sp2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;
  request.method = std::string(method);
  request.target = std::string(target);
  // The version sets the default: 1.1 keeps the connection open, 1.0 closes it. A Connection
  // header can change either below.
  request.keepAlive = version == "HTTP/1.1";

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    for (const char c : name) {
      if (!isTokenChar(c)) return std::nullopt;
    }
    const std::string_view value = trim(line.substr(colon + 1));
    // The value is already trimmed; a tab inside it and bytes from 0x80 up are let through, other
    // control characters are not.
    for (const char c : value) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7f) return std::nullopt;
    }
    std::string key = text::asciiLowercased(name);
    // A repeated Host could smuggle a second name past the check: refuse the request.
    if (request.headers.contains(key) && key == "host") return std::nullopt;
    // Repeated headers join into one value: "a" then "b" gives "a, b", while an empty first value
    // is simply replaced. Two "Content-Length: 0" lines thus become "0, 0", which serve() refuses
    // as no number.
    auto& slot = request.headers[key];
    slot = slot.empty() ? std::string(value) : slot + ", " + std::string(value);
  }
  if (const auto connection = request.header("connection")) {
    const std::string lower = text::asciiLowercased(*connection);
    if (lower.find("close") != std::string::npos) request.keepAlive = false;
    if (lower.find("keep-alive") != std::string::npos && version == "HTTP/1.0") request.keepAlive = true;
  }
  return request;
}

// Gives the first and last byte, both inclusive, of a single range. With size 1000, "bytes=0-99"
// gives 0 and 99, "bytes=-200" gives 800 and 999, and "bytes=900-2000" is cut to 900 and 999.
// Anything else, such as several ranges, an empty body or a start past the end, gives none, and
// answer() then sends the whole body.
std::optional<std::pair<std::size_t, std::size_t>> parseByteRange(std::string_view header, std::size_t size) {
  header = trim(header);
  if (!header.starts_with("bytes=") || size == 0) return std::nullopt;
  header.remove_prefix(6);
  if (header.find(',') != std::string_view::npos) return std::nullopt;
  const std::size_t dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view a = trim(header.substr(0, dash)), b = trim(header.substr(dash + 1));
  // The size == 0 check above keeps size - 1 from wrapping around.
  std::size_t first = 0, last = size - 1;
  if (a.empty()) {
    std::size_t suffix = 0;
    if (!parseSize(b, suffix) || suffix == 0) return std::nullopt;
    // A suffix longer than the body means all of it; the comparison also keeps the subtraction
    // from wrapping.
    first = suffix >= size ? 0 : size - suffix;
  } else {
    if (!parseSize(a, first) || first >= size) return std::nullopt;
    if (!b.empty()) {
      if (!parseSize(b, last) || last < first) return std::nullopt;
      if (last >= size) last = size - 1;
    }
  }
  return std::pair{first, last};
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::system_error(errno, std::generic_category(), "Could not open the loopback port");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname() reads the choice back into `address`.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
    // Saved first because close() may overwrite errno.
    const int error = errno;
    ::close(listenFd_);
    throw std::system_error(error, std::generic_category(), "Could not open the loopback port");
  }
  // Set before the accept thread starts, since answer() reads it without the lock.
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Connection& connection : connections_) {
      connection.handlerStop.request_stop();
      // serve() closes the socket and sets fd to -1 under this same lock, so the shutdown cannot
      // reach a descriptor number already reused for something else.
      if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
    }
  }
  [[maybe_unused]] const ssize_t woke = ::write(wakeFds_[1], "x", 1);
  // The joins run without the mutex: serve() takes it as its last step and could not finish if it
  // were held here. The wake pipe is closed after them because the threads still poll it.
  acceptThread_.join();
  ::close(listenFd_);
  // No connection is added once stopping_ is set, so the list is stable here.
  for (Connection& connection : connections_) {
    if (connection.thread.joinable()) connection.thread.join();
  }
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
}

std::string LoopbackHttpServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackHttpServer::acceptLoop() {
  for (;;) {
    if (!waitFor(listenFd_, POLLIN, wakeFds_[0], -1)) return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The head and body go out in separate sends; without TCP_NODELAY a small body could be held
    // back until the peer acknowledges the head.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Finished connections set `finished` as their last step under the lock: joining is quick.
    for (auto it = connections_.begin(); it != connections_.end();) {
      // Ended connections are cleared when a new one arrives, before the count below, so they take
      // up no place in kMaxConnections.
      if (it->finished) {
        it->thread.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    if (connections_.size() >= kMaxConnections) {
      // The socket's buffer takes these few bytes at once; the peer may try again later.
      static constexpr std::string_view kBusy =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      [[maybe_unused]] const ssize_t sent = ::send(fd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(fd);
      continue;
    }
    // The thread keeps this reference, so connections_ must leave elements where they are while
    // others are added or erased. The lock is held until `thread` is assigned, and serve() needs
    // it to set `finished`, so a finished connection has a thread to join.
    Connection& connection = connections_.emplace_back();
    connection.fd = fd;
    connection.thread = std::thread([this, &connection] { serve(connection); });
  }
}

void LoopbackHttpServer::serve(Connection& connection) {
  const int fd = connection.fd;
  std::string buffer;
  for (;;) {
    std::size_t headEnd = std::string::npos, headLength = 0;
    for (;;) {
      if (const std::size_t crlf = buffer.find("\r\n\r\n"); crlf != std::string::npos) {
        headEnd = crlf;
        headLength = crlf + 4;
      }
      // Whichever blank line comes first ends the head. With no CRLF match headEnd is npos, the
      // largest value, so any "\n\n" lies before it.
      if (const std::size_t lflf = buffer.find("\n\n"); lflf != std::string::npos && lflf < headEnd) {
        headEnd = lflf;
        headLength = lflf + 2;
      }
      if (headEnd != std::string::npos) break;
      // Checked before each read, so the buffer grows to at most kMaxHeadBytes plus one chunk.
      if (buffer.size() > kMaxHeadBytes) {
        sendAll(fd, "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                wakeFds_[0]);
        headEnd = std::string::npos;
        break;
      }
      if (!waitFor(fd, POLLIN, wakeFds_[0], kIdleMilliseconds)) break;
      char chunk[4096];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    if (headEnd == std::string::npos) break;
    const auto request = parseRequestHead(std::string_view(buffer).substr(0, headLength));
    // Bytes past the head stay in the buffer as the start of the next request, which may already
    // be complete.
    buffer.erase(0, headLength);
    std::size_t contentLength = 0;
    // No body is ever read, so a request announcing one is refused and the connection closed;
    // otherwise its body bytes would be parsed as the next request head.
    if (!request || request->header("transfer-encoding") ||
        (request->header("content-length") && (!parseSize(*request->header("content-length"), contentLength) ||
                                                contentLength != 0))) {
      sendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", wakeFds_[0]);
      break;
    }
    if (!answer(connection, *request)) break;
  }
  std::lock_guard lock(mutex_);
  ::close(connection.fd);
  connection.fd = -1;
  connection.finished = true;
}

// Returns true only if the connection can carry another request.
bool LoopbackHttpServer::answer(Connection& connection, const LoopbackRequest& request) {
  const int fd = connection.fd;
  LoopbackResponse response;
  const auto host = request.header("host");
  // The Host must match the address in origin() exactly: "localhost" with the right port gets 403,
  // as does a request without Host. The handler is not called.
  if (!host || *host != "127.0.0.1:" + std::to_string(port_)) {
    response.status = 403;
  } else if (request.method != "GET" && request.method != "HEAD") {
    response.status = 405;
  } else {
    // The handler runs on a thread of its own while this one watches for the client hanging up.
    std::stop_token stop;
    {
      std::lock_guard lock(mutex_);
      // Checked under the lock that installs the new stop source. Otherwise the destructor could
      // stop the previous request's source just before it is replaced, and this handler would
      // never hear of it.
      if (stopping_) return false;
      connection.handlerStop = std::stop_source();
      stop = connection.handlerStop.get_token();
    }
    int done[2];
    if (::pipe2(done, O_CLOEXEC) != 0) return false;
    // The worker uses this function's locals by reference, so it must be joined before they go
    // away or `response` is read.
    std::thread worker([&] {
      try {
        response = handler_(request, stop);
      } catch (...) {
        // An exception leaving the thread would end the process; it becomes an empty 500 instead.
        response = LoopbackResponse{500, {}, {}};
      }
      [[maybe_unused]] const ssize_t signalled = ::write(done[1], "x", 1);
    });
    bool hungUp = false;
    for (;;) {
      // There is no time-out: the loop ends when the worker writes its byte, so a handler must
      // heed its stop token for a hang-up or the destructor to end it early. A client that closes
      // just its sending side counts as hung up too.
      pollfd fds[2] = {{fd, static_cast<short>(hungUp ? 0 : POLLRDHUP), 0}, {done[0], POLLIN, 0}};
      const int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[1].revents != 0) break;
      if (!hungUp && (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        hungUp = true;
        std::lock_guard lock(mutex_);
        connection.handlerStop.request_stop();
      }
    }
    worker.join();
    ::close(done[0]);
    ::close(done[1]);
    if (hungUp || stop.stop_requested()) return false;
  }

  // A view into response.body, narrowed for a range without copying.
  std::string_view body = response.body;
  int status = response.status;
  std::string extra;
  // A range applies to a successful GET alone. For a body of 1000 bytes, "bytes=0-99" yields
  // status 206, "Content-Range: bytes 0-99/1000" and a Content-Length of 100.
  if (status == 200 && request.method == "GET") {
    if (const auto range = request.header("range")) {
      if (const auto span = parseByteRange(*range, response.body.size())) {
        status = 206;
        extra = "Content-Range: bytes " + std::to_string(span->first) + "-" + std::to_string(span->second) + "/" +
                std::to_string(response.body.size()) + "\r\n";
        body = body.substr(span->first, span->second - span->first + 1);
      }
    }
  }
  // Error answers close the connection whatever the client asked for.
  const bool keepAlive = request.keepAlive && status < 400;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  if (!response.contentType.empty()) head += "Content-Type: " + response.contentType + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n" + extra + "Cache-Control: no-store\r\n";
  head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  if (!sendAll(fd, head, wakeFds_[0])) return false;
  // HEAD gets the Content-Length of the full body but no body bytes, which the client would take
  // for the next response.
  if (request.method != "HEAD" && !sendAll(fd, body, wakeFds_[0])) return false;
  return keepAlive;
}

}  // namespace vantorel::net
