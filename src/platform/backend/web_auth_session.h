#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace vantorel::backend {

// One browser sign-in: the address the provider sends the browser back to, then the wait for it.
class WebAuthFlow {
 public:
  virtual ~WebAuthFlow() = default;
  virtual std::string redirectURL() const = 0;
  // Shows `authorizeURL` to the user and returns the callback URL the browser came back with.
  // Throws AuthError webAuthCancelled (closed, timed out) or browserUnavailable, and
  // CancellationError when `stop` is requested.
  virtual std::string complete(const std::string& authorizeURL, std::stop_token stop) = 0;
};

// The system web authentication session.
class WebAuthenticationSession {
 public:
  virtual ~WebAuthenticationSession() = default;
  virtual std::unique_ptr<WebAuthFlow> begin() = 0;
};

// The browser sign-in of a desktop without an in-app web session: the system browser opens the
// authorize page and the provider redirects to a one-shot listener on 127.0.0.1 with a random
// path ("http://127.0.0.1:<port>/auth/callback/<nonce>"). Only that path is answered, once.
class LoopbackWebAuthSession final : public WebAuthenticationSession {
 public:
  // Opens a URL in the user's browser; false when none could be opened. Must not block.
  using Opener = std::function<bool(const std::string& url)>;

  explicit LoopbackWebAuthSession(Opener opener,
                                  std::chrono::milliseconds timeout = std::chrono::minutes(5));
  std::unique_ptr<WebAuthFlow> begin() override;

 private:
  Opener opener_;
  std::chrono::milliseconds timeout_;
};

}  // namespace vantorel::backend
