#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/backend/auth_error.h"
#include "platform/backend/auth_session.h"
#include "platform/backend/auth_storage.h"
#include "platform/backend/web_auth_session.h"
#include "platform/concurrency/channel.h"
#include "platform/foundation/json.h"
#include "platform/net/http_session.h"

namespace vantorel::backend {

struct AuthClientOptions {
  std::string projectURL;      // "https://<ref>.supabase.co"
  std::string publishableKey;  // sent as "apikey" and as the bearer of requests without a user
  std::shared_ptr<AuthLocalStorage> storage;  // the session and pending flows
  // The session's storage key; by default "sb-" + the project host's first label + "-auth-token".
  std::optional<std::string> storageKey;
  bool autoRefreshToken = true;
  // The background check runs every tick and refreshes a session ending within three ticks.
  std::chrono::milliseconds refreshTick{30'000};
  // A session ending within this margin counts as expired when it is read.
  std::chrono::seconds expiryMargin{30};
  std::shared_ptr<net::HttpSession> http;  // the process's session; one of its own when empty
  std::shared_ptr<WebAuthenticationSession> webAuth;  // for OAuth sign-ins
  std::chrono::milliseconds idleTimeout{30'000};
  std::function<std::chrono::system_clock::time_point()> clock;  // system_clock::now when empty
};

enum class SignOutScope { global, local, others };

// A sign-in started here whose e-mail link (or browser answer) has not come back yet.
struct PendingFlow {
  enum class Kind { signUp, recovery, oauth };
  Kind kind = Kind::signUp;
  std::string email;  // empty for oauth
  std::string codeVerifier;
};

// The session a link gave, with the flow it completed.
struct LinkSession {
  Session session;
  PendingFlow::Kind flow;
};

// The hosted backend's auth API (/auth/v1) for one project: sign-up, password, refresh-token and
// PKCE grants, the user, recovery, sign-out, OAuth authorize URLs; the session kept in storage,
// refreshed once when several callers find it expired together (refresh tokens are single-use);
// auth-state events on one channel that lives as long as the client. Thread-safe; every call
// blocks its thread for the exchange (never call from the GUI thread).
//
// Links are acted on only while a flow of this client waits for them: a code needs the
// verifier of a pending sign-up, reset or OAuth; raw tokens need a pending sign-up or reset
// whose e-mail is the tokens' user's.
class AuthClient {
 public:
  explicit AuthClient(AuthClientOptions options);
  ~AuthClient();
  AuthClient(const AuthClient&) = delete;
  AuthClient& operator=(const AuthClient&) = delete;

  // Creates an account; links carry a code (PKCE). The session when the server signed in at
  // once (no confirmation needed), else none.
  std::optional<Session> signUp(const std::string& email, const std::string& password,
                                const std::string& redirectTo, std::stop_token stop = {});
  Session signInWithPassword(const std::string& email, const std::string& password,
                             std::stop_token stop = {});
  // The current session, refreshed first when its access token has expired. Throws
  // sessionMissing when there is none, the refresh's failure when it fails (a refused refresh
  // also removes the session).
  Session session(std::stop_token stop = {});
  // The stored session as it is, without refreshing or waiting for the network.
  std::optional<Session> currentSession();
  Session refreshSession(std::stop_token stop = {});

  // Completes an e-mail link that carried tokens (see the class comment); unsolicitedLink when
  // no flow of this machine waits for them. Publishes SIGNED_IN (a recovery is told by the
  // link's "type", which the caller reads). A code exchange of a pending reset publishes
  // PASSWORD_RECOVERY instead, since such links carry no type.
  LinkSession setSessionFromLink(const std::string& accessToken, const std::string& refreshToken,
                                 std::stop_token stop = {});
  // Exchanges the link's "code" with the pending flow's verifier.
  LinkSession sessionFromURL(const std::string& url, std::stop_token stop = {});
  LinkSession exchangeCodeForSession(const std::string& code, std::stop_token stop = {});

  AuthUser user(std::stop_token stop = {});
  AuthUser updatePassword(const std::string& password, std::stop_token stop = {});
  void resetPasswordForEmail(const std::string& email, const std::string& redirectTo,
                             std::stop_token stop = {});
  // Ends the session on the server (scope) and here; the local session is removed also when
  // the server cannot be reached (the failure is thrown afterwards).
  void signOut(SignOutScope scope, std::stop_token stop = {});

  // The authorize page of an OAuth provider ("google", "apple") that redirects to `redirectTo`.
  std::string authorizeURL(const std::string& provider, const std::string& redirectTo,
                           const std::string& codeChallenge) const;
  // The browser sign-in through the web authentication session.
  Session signInWithOAuth(const std::string& provider, std::stop_token stop = {});

  // The auth-state events. The first call queues INITIAL_SESSION with the stored session.
  std::shared_ptr<Channel<AuthStateChange>> authStateChanges();

  std::optional<PendingFlow> pendingFlow();
  const std::string& projectURL() const { return options_.projectURL; }
  const std::string& publishableKey() const { return options_.publishableKey; }
  const std::string& storageKey() const { return storageKey_; }
  std::shared_ptr<net::HttpSession> http() const { return http_; }

 private:
  struct Refresh;

  json::Value request(net::HttpRequest::Method method, const std::string& path,
                      const std::string& query, const std::optional<json::Value>& body,
                      const std::optional<std::string>& bearer, std::stop_token stop);
  Session sessionFromAnswer(const json::Value& answer) const;
  Session tokenGrant(const std::string& grant, const json::Value& body, std::stop_token stop);
  // Refreshes the session that holds `refreshToken`, one exchange however many callers ask.
  Session refreshShared(const std::string& refreshToken, std::stop_token stop);
  void saveSession(const Session& session);
  void removeSession();
  std::optional<Session> loadedSessionLocked();
  void savePendingFlow(const PendingFlow& flow);
  void removePendingFlow();
  LinkSession completeCodeFlow(const std::string& code, const PendingFlow& flow, std::stop_token stop);
  void publish(AuthChangeEvent event, std::optional<Session> session);
  void refreshLoop(std::stop_token stop);
  std::chrono::system_clock::time_point now() const;

  const AuthClientOptions options_;
  const std::string storageKey_;
  const std::shared_ptr<net::HttpSession> http_;
  const std::shared_ptr<Channel<AuthStateChange>> events_ = std::make_shared<Channel<AuthStateChange>>();

  std::mutex mutex_;
  std::condition_variable_any refreshed_;
  // --- The following fields are protected by mutex_
  bool loaded_ = false;
  std::optional<Session> session_;
  std::shared_ptr<Refresh> refresh_;  // the refresh in flight
  bool initialSent_ = false;

  std::jthread refresher_;  // last: stops before the fields above go
};

}  // namespace vantorel::backend
