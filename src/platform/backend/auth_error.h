#pragma once

#include <stdexcept>
#include <string>

namespace vantorel::backend {

// A failure of the auth client that is not the transport's (net::NetError passes through) nor
// the storage's. what() is the text shown to people: the server's own message for `api`.
class AuthError : public std::runtime_error {
 public:
  enum class Code {
    api,                 // the server refused the request (status, errorCode and its message)
    sessionMissing,      // no stored session
    unsolicitedLink,     // a link that no flow of this machine is waiting for
    webAuthCancelled,    // the browser sign-in was closed, refused or timed out
    browserUnavailable,  // no browser could be opened
    insecureURL,         // the project URL is neither https nor this machine
    malformedAnswer,     // the server's answer (or a token) could not be read
  };

  AuthError(Code code, const std::string& message, long status = 0, std::string errorCode = {})
      : std::runtime_error(message), code_(code), status_(status),
        errorCode_(std::move(errorCode)) {}

  static AuthError sessionMissing();
  static AuthError unsolicitedLink();
  static AuthError malformedAnswer();

  Code code() const { return code_; }
  // The HTTP status of an api failure; 0 otherwise.
  long status() const { return status_; }
  // The server's machine-readable code ("invalid_credentials", "refresh_token_already_used"...).
  const std::string& errorCode() const { return errorCode_; }
  // A refresh the server refused for good: the session cannot come back.
  bool isRefreshRefused() const { return code_ == Code::api && status_ >= 400 && status_ < 500; }

 private:
  Code code_;
  long status_;
  std::string errorCode_;
};

// The error of an answer with a non-2xx status, read from its JSON body ("msg",
// "error_description", "message" or "error"; "error_code" or "error").
AuthError authErrorFromAnswer(long status, const std::string& body);

}  // namespace vantorel::backend
