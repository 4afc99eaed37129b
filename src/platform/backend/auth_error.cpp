/*
 * Builds the auth client's errors: three fixed ones that carry status 0, and one read from a
 * refused answer's body, which keeps the HTTP status that isRefreshRefused() later tests.
 */
#include "platform/backend/auth_error.h"

#include "platform/foundation/json.h"

namespace vantorel::backend {

AuthError AuthError::sessionMissing() {
  return AuthError(Code::sessionMissing, "Auth session missing!");
}

AuthError AuthError::unsolicitedLink() {
  return AuthError(Code::unsolicitedLink, "This sign-in link was not requested on this computer.");
}

AuthError AuthError::malformedAnswer() {
  return AuthError(Code::malformedAnswer, "The account server sent an answer that could not be read.");
}

AuthError authErrorFromAnswer(long status, const std::string& body) {
  std::string message;
  std::string code;
  if (auto parsed = json::tryParse(body); parsed && parsed->is_object()) {
    auto text = [&](const char* key) -> std::string {
      auto it = parsed->find(key);
      return it != parsed->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // The first non-empty text wins, so {"msg":"","error":"x"} gives "x". A key holding a number
    // or an object counts as absent.
    for (const char* key : {"msg", "error_description", "message", "error"}) {
      message = text(key);
      if (!message.empty()) break;
    }
    code = text("error_code");
    if (code.empty()) code = text("error");
  }
  // Reached also when the body is no JSON object, so what() is never empty.
  if (message.empty()) message = "The account server answered with status " + std::to_string(status) + ".";
  return AuthError(AuthError::Code::api, message, status, code);
}

}  // namespace vantorel::backend
