#include "platform/backend/rest_error.h"

#include <typeinfo>

#include <nlohmann/json.hpp>

namespace vantorel::backend {
namespace {

std::string firstLine(long status, const std::optional<std::string>& code, const std::string& message) {
  std::string text = "REST error " + std::to_string(status);
  if (code) text += " (" + *code + ")";
  if (!message.empty()) text += ": " + message;
  return text;
}

// A field of the error body as text: strings as they are, other JSON values as JSON text, null
// and absence as none.
std::optional<std::string> textField(const nlohmann::json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

std::string quoted(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value).dump() : "nil";
}

}  // namespace

RestError::RestError(long status, std::optional<std::string> code, std::string message,
                     std::optional<std::string> details, std::optional<std::string> hint)
    : std::runtime_error(firstLine(status, code, message)),
      status_(status),
      code_(std::move(code)),
      message_(std::move(message)),
      details_(std::move(details)),
      hint_(std::move(hint)) {}

RestError RestError::fromResponse(long status, const std::string& body) {
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_object()) {
    return RestError(status, textField(json, "code"), textField(json, "message").value_or(""),
                     textField(json, "details"), textField(json, "hint"));
  }
  return RestError(status, std::nullopt, body.substr(0, 500), std::nullopt, std::nullopt);
}

std::string RestError::reflection() const {
  return "RestError(status: " + std::to_string(status_) + ", code: " + quoted(code_) +
         ", message: " + quoted(std::optional<std::string>(message_)) + ", details: " + quoted(details_) +
         ", hint: " + quoted(hint_) + ")";
}

std::optional<std::string> restErrorCode(const std::exception& error) {
  if (const auto* rest = dynamic_cast<const RestError*>(&error)) return rest->code();
  return std::nullopt;
}

std::optional<std::string> restErrorCode(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return restErrorCode(e);
  } catch (...) {
  }
  return std::nullopt;
}

std::string errorReflection(const std::exception& error) {
  if (const auto* rest = dynamic_cast<const RestError*>(&error)) return rest->reflection();
  return std::string(typeid(error).name()) + "(" + error.what() + ")";
}

}  // namespace vantorel::backend
