#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::hub {

// One HTTP exchange over libcurl, restricted to http and https (redirects too). Cancellation
// through the stop token ends the transfer at once (CancellationError); a transfer that
// receives no bytes for `idleTimeout` fails with HubError::Code::timedOut.
struct HttpRequest {
  enum class Method { get, head };
  Method method = Method::get;
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  bool followRedirects = false;
  std::chrono::milliseconds idleTimeout{30'000};
  // For get: where the body goes. Empty: the body is kept in HttpResponse::body, up to
  // maxBodyBytes (more fails the exchange).
  std::function<void(const char* data, std::size_t size)> sink;
  // Called once the final response's headers are in, before any of its body reaches the sink
  // (status, lower-case headers). May throw to end the transfer.
  std::function<void(long status, const std::map<std::string, std::string>& headers)> onHeaders;
  std::size_t maxBodyBytes = 16u << 20;
};

struct HttpResponse {
  long status = 0;
  // Of the last response (after redirects), names in lower case.
  std::map<std::string, std::string> headers;
  std::string body;
  std::string effectiveUrl;

  std::optional<std::string> header(std::string_view lowerName) const;
};

// Performs `request`. Throws HubError (network, timedOut) or CancellationError; an HTTP error
// status is returned, not thrown. An exception thrown by the sink ends the transfer and is
// rethrown.
HttpResponse performHttp(const HttpRequest& request, std::stop_token stop);

// Percent-encodes `text` for a URL path; "/" is kept when `keepSlash`.
std::string urlEncode(std::string_view text, bool keepSlash);

}  // namespace vantorel::hub
