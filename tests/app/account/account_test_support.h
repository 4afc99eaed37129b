#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/crash_reporting.h"

namespace vantorel::app::testing {

// Runs the GUI thread's events until `done` holds; false after `limit`.
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// A TCP listener on a loopback address standing where no exchange may go (the built-in backend,
// the maker's services): it counts the connections it is offered and closes them unanswered.
class LoopbackListener {
 public:
  explicit LoopbackListener(const char* address = "127.0.0.1") : address_(address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    if (fd_ < 0 || ::inet_pton(AF_INET, address, &where.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof(where)) != 0 || ::listen(fd_, 16) != 0) {
      throw std::runtime_error(std::string("cannot listen on ") + address);
    }
    socklen_t length = sizeof(where);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&where), &length);
    port_ = ntohs(where.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        ++connections_;
        ::close(c);
      }
    });
  }
  ~LoopbackListener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // "http://<address>:<port>" and a path.
  std::string url(const std::string& path = "") const {
    return "http://" + address_ + ":" + std::to_string(port_) + path;
  }
  int connections() const { return connections_; }

 private:
  std::string address_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Keeps what would have been reported.
class CapturingCrashReporting final : public CrashReporting {
 public:
  struct Report {
    std::string errorType;
    std::string description;
    CrashScope scope;
  };
  void captureError(const std::string& errorType, const std::string& description,
                    const std::function<void(CrashScope&)>& configure) override {
    Report report{errorType, description, {}};
    configure(report.scope);
    reports.push_back(std::move(report));
  }
  void setUser(const std::string& id) override { user = id; }
  void clearUser() override { user.reset(); }

  std::vector<Report> reports;
  std::optional<std::string> user;
};

}  // namespace vantorel::app::testing
