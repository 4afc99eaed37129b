#pragma once

// A stand-in for the hosted backend's auth server on 127.0.0.1, for the tests of the auth client
// and the account: users in memory, HS256 access tokens with a short life, single-use rotating
// refresh tokens, PKCE flows, e-mail links delivered to a mailbox the test reads, and an
// authorize endpoint that sends the browser straight back to redirect_to with a code.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/json.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vantorel::testing {

class AuthPeer {
 public:
  struct Options {
    std::chrono::seconds accessTokenLifetime{3600};
    std::string publishableKey = "sb_publishable_peerTestKey0123456789abcdefghi";
    // The secret access tokens are signed with; a test hands the data stand-in's
    // (BackendPeer::jwtSecret) so that one session's token reaches both.
    std::string jwtSecret = "backend-peer-jwt-secret-for-tests-only";
    // Seconds since 1970 by which tokens are stamped and expire; this machine's clock when
    // empty (a test hands the data stand-in's, BackendPeer::nowSeconds, with its secret).
    std::function<std::int64_t()> now;
  };

  AuthPeer();
  explicit AuthPeer(Options options);
  ~AuthPeer();
  AuthPeer(const AuthPeer&) = delete;
  AuthPeer& operator=(const AuthPeer&) = delete;

  // The project URL: "http://127.0.0.1:<port>".
  std::string url() const;
  const std::string& publishableKey() const { return options_.publishableKey; }
  // Stops answering; the port refuses connections from then on.
  void stop();

  // A confirmed user; returns its id (lower-case UUID text).
  std::string addUser(const std::string& email, const std::string& password);
  // The last link mailed to the address (confirmation or recovery), also served at
  // GET /_mailbox?email=...
  std::optional<std::string> lastMail(const std::string& email) const;
  // A session of the user handed out as a link would carry it ("#access_token=...").
  std::string implicitLinkFor(const std::string& email, const std::string& redirectTo,
                              const std::string& type);
  // The account the authorize endpoint signs in for a provider.
  void setProviderAccount(const std::string& provider, const std::string& email);

  // With true, every grant of that type is refused as the server refuses a revoked token.
  void refuseGrants(const std::string& grantType, bool refuse);

  std::optional<std::string> passwordOf(const std::string& email) const;
  int grantCount(const std::string& grantType) const;
  // Method and path of every request served, in order ("POST /auth/v1/token").
  std::vector<std::string> requestLog() const;

 private:
  struct User {
    std::string id;
    std::string email;
    std::string password;
    bool confirmed = false;
    std::int64_t createdAt = 0;  // seconds since 1970
  };
  struct Mail {
    std::string type;  // "signup" or "recovery"
    std::string email;
    std::string redirectTo;
    std::string challenge;
    bool used = false;
  };
  struct AuthCode {
    std::string userId;
    std::string challenge;
    bool used = false;
  };
  struct RefreshToken {
    std::string sessionId;
    bool used = false;
  };

  void routes();
  bool checkKey(const httplib::Request& req, httplib::Response& res);
  // Under mutex_.
  std::string sessionAnswerLocked(const User& user, const std::string& sessionId);
  std::string newSessionLocked(const User& user);
  // The user of the request's token; `sessionId`, when given, receives the token's session.
  User* userOfTokenLocked(const httplib::Request& req, httplib::Response& res, std::string* sessionId = nullptr);
  // A user as the server answers it, with the metadata and times the hosted server sends.
  static json::Value userJson(const User& user);
  User* userByIdLocked(const std::string& id);
  std::string mailLinkLocked(const std::string& type, const std::string& email,
                             const std::string& redirectTo, const std::string& challenge);
  std::string jwtLocked(const User& user, const std::string& sessionId);
  std::int64_t nowLocked() const;

  const Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  // --- The following fields are protected by mutex_
  std::map<std::string, User> users_;  // by e-mail (lower case)
  std::map<std::string, Mail> mails_;  // by verification token
  std::map<std::string, std::string> mailbox_;  // e-mail -> last link
  std::map<std::string, AuthCode> codes_;
  std::map<std::string, RefreshToken> refreshTokens_;
  std::map<std::string, std::string> sessions_;  // session id -> user id
  std::map<std::string, std::string> providerAccounts_;
  std::map<std::string, int> grants_;
  std::map<std::string, bool> refused_;
  std::vector<std::string> log_;
};

}  // namespace vantorel::testing
