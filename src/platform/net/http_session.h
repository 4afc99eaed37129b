#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::net {

// A transport failure: the exchange did not complete. An HTTP error status is no NetError (it
// is returned). The text names the failure, never a header or body of the request.
class NetError : public std::runtime_error {
 public:
  enum class Code {
    network,   // connection failed or broke off (curlCode says how)
    timedOut,  // no bytes for longer than the idle time-out
    tooLarge,  // a kept body passed its bound
  };
  NetError(Code code, const std::string& message, int curlCode = 0, std::string curlText = {})
      : std::runtime_error(message), code_(code), curlCode_(curlCode),
        curlText_(std::move(curlText)) {}
  Code code() const { return code_; }
  int curlCode() const { return curlCode_; }
  const std::string& curlText() const { return curlText_; }

 private:
  Code code_;
  int curlCode_;
  std::string curlText_;
};

// One HTTP exchange, restricted to http and https (redirects too). Cancellation through the
// stop token ends the transfer at once (CancellationError); a transfer that receives no bytes
// for `idleTimeout` fails with NetError timedOut (an idle bound, not a total one).
struct HttpRequest {
  enum class Method { get, head, post, patch, put, delete_ };
  Method method = Method::get;
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent for post, patch, put and delete_
  // A body streamed from this file instead of `body` (post, patch and put), read in pieces as
  // the connection takes them, with its size as Content-Length. A file that cannot be opened
  // fails with std::filesystem::filesystem_error before anything is sent.
  std::optional<std::filesystem::path> bodyFile;
  bool followRedirects = false;
  // The certificates https servers are verified against, in place of the system's (tests of TLS
  // on this computer); none: the system's.
  std::optional<std::filesystem::path> trustedCertificates;
  std::chrono::milliseconds idleTimeout{30'000};
  // Where a success (2xx) body goes. Empty: the body is kept in HttpResponse::body, up to
  // maxBodyBytes (more fails with tooLarge).
  std::function<void(const char* data, std::size_t size)> sink;
  // Called once the sink has taken all that one read of the connection gave (curl hands a read
  // over in pieces of at most 16 KiB), before the transfer waits for more bytes or ends: a
  // sink's consumer may hand its work on here rather than per piece. Not called after the sink
  // threw. May throw to end the transfer.
  std::function<void()> afterSinkReads;
  // Called once the final response's headers are in, before any of its body (status,
  // lower-case headers). May throw to end the transfer.
  std::function<void(long status, const std::map<std::string, std::string>& headers)> onHeaders;
  std::size_t maxBodyBytes = 16u << 20;
  // The body of an error status (or any body kept while a sink is set) is kept up to this many
  // bytes. With errorBodyCap set, a longer one is cut there and the exchange ends normally;
  // without, passing 64 KiB (or maxBodyBytes when there is no sink) fails with tooLarge.
  std::optional<std::size_t> errorBodyCap;
};

struct HttpResponse {
  long status = 0;
  // Of the last response (after redirects), names in lower case.
  std::map<std::string, std::string> headers;
  std::string body;
  std::string effectiveUrl;

  std::optional<std::string> header(std::string_view lowerName) const;
};

// A client's connections: exchanges performed through one session reuse its connections, DNS
// answers and TLS sessions. Thread-safe; exchanges may run at the same time.
class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Throws NetError or CancellationError; an exception thrown by the sink or onHeaders ends the
  // transfer and is rethrown.
  HttpResponse perform(const HttpRequest& request, std::stop_token stop);

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

// One exchange on connections of its own.
HttpResponse performHttp(const HttpRequest& request, std::stop_token stop);

// Whether a client may send a credential to this address: https, or plain http to this machine
// only (127.0.0.0/8, [::1], localhost). A text that is no URL is refused.
bool isSecureOrLoopbackURL(std::string_view url);

// `text` with every occurrence of `secret` replaced by "[redacted]" (a server may echo a
// request header into its error page); an empty secret changes nothing.
std::string redacted(std::string text, std::string_view secret);

// `reference` (an absolute URL or one relative to `base`, RFC 3986) made absolute; none when
// either does not parse or the result is not http or https.
std::optional<std::string> resolveUrlReference(std::string_view base, std::string_view reference);

// Percent-encodes `text` for a URL path; "/" is kept when `keepSlash`.
std::string urlEncode(std::string_view text, bool keepSlash);

}  // namespace vantorel::net
