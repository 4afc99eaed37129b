#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "catalogkit/cloud/cloud_records.h"
#include "platform/foundation/json.h"
#include "platform/net/http_session.h"

namespace vantorel::catalogkit {

// The error of every cloud call of the catalog kit; what() is its errorDescription.
class CloudError : public std::runtime_error {
 public:
  struct ContentBlocked {
    std::string reason;
    friend bool operator==(const ContentBlocked&, const ContentBlocked&) = default;
  };
  struct ServerError {
    std::int64_t statusCode = 0;
    std::string message;
    friend bool operator==(const ServerError&, const ServerError&) = default;
  };
  struct DecodingFailed {
    std::string text;
    friend bool operator==(const DecodingFailed&, const DecodingFailed&) = default;
  };
  struct NetworkError {
    std::string description;
    friend bool operator==(const NetworkError&, const NetworkError&) = default;
  };
  struct NotConfigured {
    friend bool operator==(const NotConfigured&, const NotConfigured&) = default;
  };
  struct NotAuthenticated {
    friend bool operator==(const NotAuthenticated&, const NotAuthenticated&) = default;
  };
  struct BackendRateLimited {
    friend bool operator==(const BackendRateLimited&, const BackendRateLimited&) = default;
  };
  struct RequestTimeout {
    friend bool operator==(const RequestTimeout&, const RequestTimeout&) = default;
  };
  using Case = std::variant<ContentBlocked, ServerError, DecodingFailed, NetworkError, NotConfigured,
                            NotAuthenticated, BackendRateLimited, RequestTimeout>;

  explicit CloudError(Case value);
  const Case& value() const { return value_; }
  std::string errorDescription() const { return what(); }
  // What callers may retry after a back-off: the backend's rate limit, a 429, or a server
  // message naming "resource_exhausted" or both "rate" and "limit" (any case, inside words too).
  bool isRateLimited() const;
  friend bool operator==(const CloudError& a, const CloudError& b) { return a.value_ == b.value_; }

 private:
  Case value_;
};

// The signed-in user's bearer token, asked for on every request. Throws when there is none.
class AccessTokenProvider {
 public:
  virtual ~AccessTokenProvider() = default;
  virtual std::string accessToken(std::stop_token stop) = 0;
};

// The client of the maker's processing API: the base URL joined with an endpoint path, the
// bearer token of the moment, JSON records both ways, HTTP failures as CloudError. Transport
// failures stay net::NetError, cancellation CancellationError, the token provider's errors its
// own, except a missing session or a refused refresh (backend::AuthError), which are
// notAuthenticated as a 401 of any method is. Never retries. Thread-safe: nothing changes after construction, calls may overlap on the
// one session.
class APIClient {
 public:
  using QueryItems = std::vector<std::pair<std::string, std::optional<std::string>>>;

  static constexpr std::chrono::seconds kRequestTimeout{60};  // idle

  // A base URL that is not https (or plain http to this machine) makes every call fail with
  // notConfigured before the token is asked for.
  APIClient(std::string baseURL, std::shared_ptr<AccessTokenProvider> tokenProvider,
            std::chrono::milliseconds idleTimeout = kRequestTimeout);

  template <typename Answer, typename Request>
  Answer post(const std::string& path, const Request& request,
              const std::optional<std::string>& idempotencyKey = std::nullopt,
              std::stop_token stop = {}) {
    const std::string body = send(Method::post, encodePath(path), {}, idempotencyKey, stop,
                                  [&] { return json::dump(request.toJson()); });
    try {
      return Answer::fromJson(json::parse(body));
    } catch (const json::JsonError& e) {
      throw CloudError(CloudError::DecodingFailed{e.what()});
    }
  }

  // An answer that cannot be read throws the reader's own json::JsonError.
  template <typename Answer>
  Answer get(const std::string& path, const QueryItems& query = {}, std::stop_token stop = {}) {
    return Answer::fromJson(json::parse(send(Method::get, encodePath(path), query, std::nullopt,
                                             stop, nullptr)));
  }

  // POST for an event stream: the status is checked before the body is read (401
  // notAuthenticated, 422 contentBlocked "", 429 backendRateLimited, any other non-2xx
  // serverError "Stream error"); then each text piece (SearchStreamReader) goes to onPiece as it
  // arrives, on the calling thread. An exception from onPiece stops the transfer and comes out.
  template <typename Request>
  void streamPost(const std::string& path, const Request& request,
                  const std::optional<std::string>& idempotencyKey,
                  const std::function<void(const std::string& piece)>& onPiece,
                  std::stop_token stop = {}) {
    streamPostEncoded(encodePath(path), [&] { return json::dump(request.toJson()); },
                      idempotencyKey, onPiece, stop);
  }

  CloudResearchResponse research(const std::string& question,
                                 const std::optional<std::string>& platform,
                                 std::stop_token stop = {});
  CloudJobSubmitResponse submitJob(const CloudJobSubmitRequest& request,
                                   const std::optional<std::string>& idempotencyKey,
                                   std::stop_token stop = {});
  // The id is a server's text: it goes into the path as one segment ("/" encoded); an empty id,
  // "." or ".." is refused with serverError 0 before anything is sent.
  CloudJobStatus jobStatus(const std::string& jobId, std::stop_token stop = {});
  // 2xx, 404 and 409 succeed; 401 is notAuthenticated; any other status serverError "ack failed".
  void cancelJob(const std::string& jobId, std::stop_token stop = {});

  const std::string& baseURL() const { return baseURL_; }
  // The request address of a path that is already percent-encoded, with the query items.
  std::string address(const std::string& encodedPath, const QueryItems& query) const;
  static std::string encodePath(const std::string& path);
  static std::string jobPath(const std::string& jobId);

 private:
  enum class Method { post, get, delete_ };

  // Builds and sends one request; the status tables of POST and GET; returns the answer body.
  std::string send(Method method, const std::string& encodedPath, const QueryItems& query,
                   const std::optional<std::string>& idempotencyKey, std::stop_token stop,
                   const std::function<std::string()>& writeBody);
  // The request of every call: address, headers, the token, then the body.
  net::HttpRequest build(Method method, const std::string& encodedPath, const QueryItems& query,
                         const std::optional<std::string>& idempotencyKey, std::stop_token stop,
                         const std::function<std::string()>& writeBody, std::string& bearer);
  void streamPostEncoded(const std::string& encodedPath, const std::function<std::string()>& writeBody,
                         const std::optional<std::string>& idempotencyKey,
                         const std::function<void(const std::string& piece)>& onPiece,
                         std::stop_token stop);

  const std::string baseURL_;
  const std::shared_ptr<AccessTokenProvider> tokenProvider_;
  const std::shared_ptr<net::HttpSession> session_;
  const std::chrono::milliseconds idleTimeout_;
};

}  // namespace vantorel::catalogkit
