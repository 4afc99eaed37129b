#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace vantorel::net::testing {

namespace {

std::string reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

bool sendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

LoopbackServer::Script LoopbackServer::response(int status, const std::vector<std::string>& headers,
                                                const std::string& body) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n";
  for (const auto& h : headers) head += h + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return {send(head + body), close()};
}

LoopbackServer::Script LoopbackServer::keepAliveResponse(int status, const std::string& body) {
  return {send("HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body),
          nextRequest()};
}

std::string LoopbackServer::chunkedHead(int status, const std::vector<std::string>& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n";
  for (const auto& h : headers) head += h + "\r\n";
  return head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
}

std::string LoopbackServer::chunk(const std::string& piece) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  return size + piece + "\r\n";
}

LoopbackServer::LoopbackServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("loopback server: no socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0) {
    throw std::runtime_error("loopback server: cannot listen");
  }
  socklen_t length = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::runtime_error("loopback server: no pipe");
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  (void)::write(wakeFds_[1], "x", 1);
  thread_.join();
  ::close(listenFd_);
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::enqueue(Script script) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(std::move(script));
}

int LoopbackServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::vector<LoopbackServer::Request> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LoopbackServer::waitForClientClose(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return clientCloses_ > 0; });
}

void LoopbackServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) {
      {
        std::lock_guard lock(mutex_);
        for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
      }
      for (auto& t : connectionThreads_) t.join();
      return;
    }
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
      openFds_.push_back(fd);
    }
    connectionThreads_.emplace_back([this, fd] {
      while (handle(fd)) {
      }
      {
        std::lock_guard lock(mutex_);
        openFds_.erase(std::find(openFds_.begin(), openFds_.end(), fd));
      }
      ::close(fd);
    });
  }
}

bool LoopbackServer::handle(int fd) {
  // Reads the head, then Content-Length bytes of body.
  std::string in;
  char buffer[4096];
  std::size_t headEnd = std::string::npos;
  while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    in.append(buffer, static_cast<std::size_t>(n));
  }
  Request request;
  const std::string head = in.substr(0, headEnd);
  std::size_t lineEnd = head.find("\r\n");
  const std::string first = head.substr(0, lineEnd);
  const auto sp1 = first.find(' '), sp2 = first.rfind(' ');
  request.method = first.substr(0, sp1);
  request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(at, end - at);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      request.headers[lower(line.substr(0, colon))] = value;
    }
    at = end + 2;
  }
  std::size_t length = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end())
    length = std::stoul(it->second);
  request.body = in.substr(headEnd + 4);
  while (request.body.size() < length) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.body.append(buffer, static_cast<std::size_t>(n));
  }

  Script script;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (!scripts_.empty()) {
      script = std::move(scripts_.front());
      scripts_.pop_front();
    } else {
      script = response(404, {}, "no script");
    }
  }
  for (auto step = script.begin(); step != script.end(); ++step) {
    switch (step->kind) {
      case Step::Kind::send:
        if (!sendAll(fd, step->bytes)) {
          // A client that closes while a long reply is still being written has closed before
          // the stall that waits for it: count the close, or whoever waits for it waits out
          // its limit. Which of the two comes first follows the machine's load.
          const bool peerGone = errno == EPIPE || errno == ECONNRESET;
          const bool stallFollows = std::any_of(
              step, script.end(), [](const Step& later) { return later.kind == Step::Kind::stallUntilClosed; });
          if (peerGone && stallFollows) {
            std::lock_guard lock(mutex_);
            ++clientCloses_;
            changed_.notify_all();
          }
          return false;
        }
        break;
      case Step::Kind::pause: std::this_thread::sleep_for(step->wait); break;
      case Step::Kind::close: return false;
      case Step::Kind::nextRequest: return true;
      case Step::Kind::stallUntilClosed: {
        pollfd p{fd, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
          if (::poll(&p, 1, 50) > 0) {
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
              std::lock_guard lock(mutex_);
              ++clientCloses_;
              changed_.notify_all();
              return false;
            }
          }
        }
        return false;
      }
    }
  }
  return false;
}

}  // namespace vantorel::net::testing
