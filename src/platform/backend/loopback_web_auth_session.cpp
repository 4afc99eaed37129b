#include "platform/backend/web_auth_session.h"

#include <httplib.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/backend/auth_error.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"

namespace vantorel::backend {

namespace {

constexpr const char* kDonePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Vantorel</title></head>"
    "<body><p>Signed in. You can close this window and return to Vantorel.</p></body></html>";

class LoopbackFlow final : public WebAuthFlow {
 public:
  LoopbackFlow(LoopbackWebAuthSession::Opener opener, std::chrono::milliseconds timeout)
      : opener_(std::move(opener)), timeout_(timeout) {
    std::array<std::uint8_t, 16> nonce{};
    crypto::randomBytesOrThrow(nonce);
    // Each flow has its own random path; a request for another path gets a 404 and does not
    // complete the sign-in.
    path_ = "/auth/callback/" + crypto::hexString(nonce);
    server_.new_task_queue = [] { return new httplib::ThreadPool(1); };
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      // Only the first matching request counts. Reloading the page gets a 404 and leaves callback_
      // unchanged, so the answer complete() returns is the first one.
      if (request.path != path_ || callback_) {
        response.status = 404;
        response.set_content("Not found", "text/plain");
        return;
      }
      // The target holds the path and the query as the browser sent them, still percent-encoded.
      // Browsers do not send a URL's fragment, so none appears here.
      callback_ = "http://127.0.0.1:" + std::to_string(port_) + request.target;
      arrived_.notify_all();
      response.set_content(kDonePage, "text/html; charset=utf-8");
    });
    // The system picks a free port. port_ is set before the server thread starts, so the handler
    // can read it, and a failure here throws while there is no thread to join.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      throw AuthError(AuthError::Code::browserUnavailable,
                      "The sign-in could not listen for the browser's answer on this computer.");
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only ends a server that is running already.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~LoopbackFlow() override {
    // Stopping makes listen_after_bind() return, so the join can end. The join must come before
    // the members go, because the server thread uses them and destroying a joinable std::thread
    // terminates the process.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string redirectURL() const override {
    return "http://127.0.0.1:" + std::to_string(port_) + path_;
  }

  std::string complete(const std::string& authorizeURL, std::stop_token stop) override {
    if (!opener_ || !opener_(authorizeURL)) {
      throw AuthError(AuthError::Code::browserUnavailable, "No web browser could be opened.");
    }
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so an answer that came before this wait is not
    // lost. The result is the predicate's last value: an answer that is there wins over a stop
    // request or the timeout.
    const bool arrived = arrived_.wait_for(lock, stop, timeout_, [this] { return callback_.has_value(); });
    if (!arrived) {
      // Both a stop and a timeout end up here; the token tells them apart.
      if (stop.stop_requested()) throw CancellationError();
      throw AuthError(AuthError::Code::webAuthCancelled, "The sign-in in the browser was not completed.");
    }
    return *callback_;
  }

 private:
  LoopbackWebAuthSession::Opener opener_;
  std::chrono::milliseconds timeout_;
  std::string path_;
  int port_ = 0;
  httplib::Server server_;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable_any arrived_;
  std::optional<std::string> callback_;  // guarded by mutex_
};

}  // namespace

LoopbackWebAuthSession::LoopbackWebAuthSession(Opener opener, std::chrono::milliseconds timeout)
    : opener_(std::move(opener)), timeout_(timeout) {}

std::unique_ptr<WebAuthFlow> LoopbackWebAuthSession::begin() {
  // Every call gives a flow with its own server, port and path, so no flow can receive another's
  // answer by sharing them.
  return std::make_unique<LoopbackFlow>(opener_, timeout_);
}

}  // namespace vantorel::backend
