#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace vantorel::backend {

// A refusal by the hosted backend's REST interface: the HTTP status and what its JSON error body
// says. `code` is the database's SQLSTATE ("23505", "42501", ...) or the REST layer's own code
// ("PGRST205"); it is absent when the body carried none (an error page, an empty body).
class RestError : public std::runtime_error {
 public:
  RestError(long status, std::optional<std::string> code, std::string message,
            std::optional<std::string> details, std::optional<std::string> hint);

  // Reads an error answer; a body that is no JSON object becomes the message, cut to 500 bytes.
  static RestError fromResponse(long status, const std::string& body);

  long status() const { return status_; }
  const std::optional<std::string>& code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::optional<std::string>& details() const { return details_; }
  const std::optional<std::string>& hint() const { return hint_; }

  // Every field, named: RestError(status: 404, code: "42P01", message: "...", details: nil, hint: nil).
  std::string reflection() const;

 private:
  long status_;
  std::optional<std::string> code_;
  std::string message_;
  std::optional<std::string> details_;
  std::optional<std::string> hint_;
};

// The backend's database code of `error` when it is a RestError that carries one.
std::optional<std::string> restErrorCode(const std::exception& error);
std::optional<std::string> restErrorCode(std::exception_ptr error);

// Whole description of any error, for messages that must name every field it carries: a
// RestError's reflection, else the type's text and what().
std::string errorReflection(const std::exception& error);

}  // namespace vantorel::backend
