// What the auth server and sign-in links hand the auth client: session and user answers, error
// bodies, access tokens and callback URLs. Readers either give a value or throw their own error;
// a session read back from its stored form is the same session.
//
// Input: the text itself, read by every reader.
#include "fuzz_target.h"

#include "platform/backend/auth_error.h"
#include "platform/backend/auth_session.h"
#include "platform/backend/callback_url.h"
#include "platform/backend/pkce.h"
#include "platform/foundation/text.h"

using namespace vantorel;
using namespace vantorel::backend;

VANTOREL_FUZZ_TARGET(auth_answers) {
  if (size > 64 * 1024) return 0;
  const std::string_view text = fuzz::text(data, size);
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

  if (auto parsed = json::tryParse(text)) {
    try {
      const Session s = Session::fromJson(*parsed, now);
      FUZZ_CHECK(Session::fromJson(s.toJson(), now) == s);
    } catch (const json::JsonError&) {
    }
    try {
      AuthUser::fromJson(*parsed);
    } catch (const json::JsonError&) {
    }
  }

  const AuthError error = authErrorFromAnswer(400, std::string(text));
  FUZZ_CHECK(error.what()[0] != '\0');
  FUZZ_CHECK(error.status() == 400);

  try {
    const std::int64_t exp = jwtExpiry(text);
    FUZZ_CHECK(exp >= 0);
  } catch (const AuthError& e) {
    FUZZ_CHECK(e.code() == AuthError::Code::malformedAnswer);
  }

  if (auto decoded = base64UrlDecode(text)) {
    std::string_view unpadded = text;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.remove_suffix(1);
    FUZZ_CHECK(base64UrlEncode(*decoded) == unpadded);
  }

  // Parameters go on into JSON bodies and Qt texts: they are always UTF-8.
  for (const auto& [name, value] : callbackParameters(text)) {
    FUZZ_CHECK(text::isValidUtf8(name) && text::isValidUtf8(value));
  }
  return 0;
}
