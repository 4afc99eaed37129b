#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/json.h"
#include "platform/foundation/uuid.h"

namespace vantorel::backend {

struct AuthUser {
  Uuid id;
  std::optional<std::string> email;
  friend bool operator==(const AuthUser&, const AuthUser&) = default;

  // "id" (a UUID text) required, "email" optional; other keys are ignored.
  static AuthUser fromJson(const json::Value& v);
  json::Value toJson() const;
};

// A signed-in session as the auth server hands it out and as it is kept in storage.
struct Session {
  std::string accessToken;
  std::string refreshToken;
  std::string tokenType = "bearer";
  std::int64_t expiresAt = 0;  // seconds since 1970
  AuthUser user;
  friend bool operator==(const Session&, const Session&) = default;

  // "access_token", "refresh_token" and "user" required; now + "expires_in", else "expires_at",
  // else the access token's own "exp".
  static Session fromJson(const json::Value& v, std::chrono::system_clock::time_point now);
  json::Value toJson() const;

  // Whether the access token ends within `margin` of `now`.
  bool expiresWithin(std::chrono::milliseconds margin, std::chrono::system_clock::time_point now) const;
};

// The "exp" claim of a JWT (seconds since 1970), read without checking the signature: the
// server checks it. Throws AuthError (malformedAnswer) for a token that is not a JWT with a
// numeric "exp".
std::int64_t jwtExpiry(std::string_view token);

enum class AuthChangeEvent {
  initialSession,
  passwordRecovery,
  signedIn,
  signedOut,
  tokenRefreshed,
  userUpdated,
  userDeleted,
  mfaChallengeVerified,
};
// "INITIAL_SESSION", "PASSWORD_RECOVERY", "SIGNED_IN", ...
const char* toRaw(AuthChangeEvent event);

struct AuthStateChange {
  AuthChangeEvent event;
  std::optional<Session> session;
};

}  // namespace vantorel::backend
