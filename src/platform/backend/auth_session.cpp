/*
 * Converts users and sessions to and from JSON and tells when a session counts as expired.
 * Session::fromJson reads a server's answer as well as what toJson() wrote: toJson() stores only
 * the absolute "expires_at", so a session read back keeps its end instead of gaining a new
 * lifetime.
 */
#include "platform/backend/auth_session.h"

#include <algorithm>

#include "platform/backend/auth_error.h"
#include "platform/backend/pkce.h"

namespace vantorel::backend {

AuthUser AuthUser::fromJson(const json::Value& v) {
  json::requireObject(v);
  const std::string id = json::required<std::string>(v, "id");
  auto uuid = Uuid::fromString(id);
  if (!uuid) throw json::JsonError(json::JsonError::Code::invalidValue, "id", "not a UUID");
  return AuthUser{*uuid, json::optional<std::string>(v, "email")};
}

json::Value AuthUser::toJson() const {
  json::Value v = json::Value::object();
  v["id"] = id.toLowerString();
  json::put(v, "email", email);
  return v;
}

Session Session::fromJson(const json::Value& v, std::chrono::system_clock::time_point now) {
  json::requireObject(v);
  Session s;
  s.accessToken = json::required<std::string>(v, "access_token");
  s.refreshToken = json::required<std::string>(v, "refresh_token");
  s.tokenType = json::optional<std::string>(v, "token_type").value_or("bearer");
  s.user = json::required<AuthUser>(v, "user");
  // The lifetime counts from our own clock, so that a clock set wrong does not make every new
  // session look expired.
  if (auto in = json::optional<std::int64_t>(v, "expires_in")) {
    // With now at 1000 s, an "expires_in" of 3600 gives 4600. A negative lifetime becomes 0, a
    // session that has already ended, and the upper bound keeps this sum and the multiplication by
    // 1000 in expiresWithin() far from overflow.
    s.expiresAt = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() +
                  std::clamp<std::int64_t>(*in, 0, std::int64_t{1} << 40);
  } else if (auto at = json::optional<std::int64_t>(v, "expires_at")) {
    s.expiresAt = *at;
  } else {
    try {
      // The last resort. A token without a readable "exp" is reported as a missing key, so
      // jwtExpiry()'s AuthError does not leave this function.
      s.expiresAt = jwtExpiry(s.accessToken);
    } catch (const AuthError&) {
      throw json::JsonError(json::JsonError::Code::missingKey, "expires_at", "no expiry");
    }
  }
  return s;
}

json::Value Session::toJson() const {
  json::Value v = json::Value::object();
  v["access_token"] = accessToken;
  v["refresh_token"] = refreshToken;
  v["token_type"] = tokenType;
  v["expires_at"] = expiresAt;
  v["user"] = user.toJson();
  return v;
}

bool Session::expiresWithin(std::chrono::milliseconds margin,
                            std::chrono::system_clock::time_point now) const {
  const std::int64_t nowMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // The bound is inclusive: expiresAt 100, now 70 s and a margin of 30000 ms leave exactly 30000,
  // which counts as expiring. A session already past its end gives a negative difference and so is
  // true for every margin from 0 up.
  return expiresAt * 1000 - nowMs <= margin.count();
}

std::int64_t jwtExpiry(std::string_view token) {
  const auto first = token.find('.');
  // Without a first dot this stays npos, so the one check below covers both missing dots.
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos) throw AuthError::malformedAnswer();
  // The claims lie between the two dots: in "aa.bbbb.cc" first is 2 and second is 7, which takes 4
  // characters from index 3.
  auto payload = base64UrlDecode(token.substr(first + 1, second - first - 1));
  if (!payload) throw AuthError::malformedAnswer();
  auto claims = json::tryParse(std::string_view(reinterpret_cast<const char*>(payload->data()),
                                                payload->size()));
  if (!claims || !claims->is_object()) throw AuthError::malformedAnswer();
  auto exp = claims->find("exp");
  if (exp == claims->end() || !exp->is_number()) throw AuthError::malformedAnswer();
  const double seconds = exp->get<double>();
  // The negated form also turns away NaN, for which both comparisons are false. The bound keeps
  // the cast defined, and the cast drops a fraction: 12.9 becomes 12.
  if (!(seconds >= 0 && seconds < 1e15)) throw AuthError::malformedAnswer();
  return static_cast<std::int64_t>(seconds);
}

const char* toRaw(AuthChangeEvent event) {
  switch (event) {
    case AuthChangeEvent::initialSession: return "INITIAL_SESSION";
    case AuthChangeEvent::passwordRecovery: return "PASSWORD_RECOVERY";
    case AuthChangeEvent::signedIn: return "SIGNED_IN";
    case AuthChangeEvent::signedOut: return "SIGNED_OUT";
    case AuthChangeEvent::tokenRefreshed: return "TOKEN_REFRESHED";
    case AuthChangeEvent::userUpdated: return "USER_UPDATED";
    case AuthChangeEvent::userDeleted: return "USER_DELETED";
    case AuthChangeEvent::mfaChallengeVerified: return "MFA_CHALLENGE_VERIFIED";
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, so
  // compilers can warn when a new event lacks its text.
  return "";
}

}  // namespace vantorel::backend
