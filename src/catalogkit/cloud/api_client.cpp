/*
 * Sends token-bearing requests to the cloud backend and turns refused statuses into typed
 * CloudError values. Plain calls go through send and event streams through streamPostEncoded; both
 * get their request from build, which checks the base address, fetches the token and writes the
 * body, in that order. build also hands the token back, so that both paths can strike it from
 * server text before it reaches an error. The job and research calls at the end only choose path,
 * body and idempotency key.
 */
#include "catalogkit/cloud/api_client.h"

#include "catalogkit/cloud/search_stream_reader.h"
#include "platform/backend/auth_error.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

namespace {

// The final else takes whichever case has no branch of its own, so a case added to the variant
// without one would read as a timeout.
std::string describe(const CloudError::Case& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, CloudError::ContentBlocked>) {
          return "Blocked by the cloud safety filter. Process this clip on-device (local) to "
                 "analyze it.";
        } else if constexpr (std::is_same_v<V, CloudError::ServerError>) {
          return "Server error (" + std::to_string(v.statusCode) + "): " + v.message;
        } else if constexpr (std::is_same_v<V, CloudError::DecodingFailed>) {
          return "Failed to decode server response: " + v.text;
        } else if constexpr (std::is_same_v<V, CloudError::NetworkError>) {
          return "Network error: " + v.description;
        } else if constexpr (std::is_same_v<V, CloudError::NotConfigured>) {
          return "Cloud backend is not configured";
        } else if constexpr (std::is_same_v<V, CloudError::NotAuthenticated>) {
          return "Sign in required for cloud processing";
        } else if constexpr (std::is_same_v<V, CloudError::BackendRateLimited>) {
          return "Cloud backend is temporarily rate-limited \u2014 try again in a few minutes";
        } else {
          return "Cloud request timed out";
        }
      },
      value);
}

// Error bodies can be arbitrary bytes; one that is not valid UTF-8 is replaced as a whole by the
// fallback.
std::string textOr(const std::string& body, const char* fallback) {
  return text::isValidUtf8(body) ? body : std::string(fallback);
}

}  // namespace

// The base class is initialised before value_, so describe reads the value before it is moved
// from.
CloudError::CloudError(Case value) : std::runtime_error(describe(value)), value_(std::move(value)) {}

// Besides its own case, a rate limit can arrive as a ServerError, recognised by status 429 or by
// its text. The words "rate" and "limit" need not be adjacent: a 500 saying "Limit on request rate
// reached" counts.
bool CloudError::isRateLimited() const {
  if (std::holds_alternative<BackendRateLimited>(value_)) return true;
  const auto* server = std::get_if<ServerError>(&value_);
  if (!server) return false;
  if (server->statusCode == 429) return true;
  const std::string message = text::toLower(server->message);
  if (message.find("resource_exhausted") != std::string::npos) return true;
  return message.find("rate") != std::string::npos && message.find("limit") != std::string::npos;
}

APIClient::APIClient(std::string baseURL, std::shared_ptr<AccessTokenProvider> tokenProvider,
                     std::chrono::milliseconds idleTimeout)
    : baseURL_(std::move(baseURL)), tokenProvider_(std::move(tokenProvider)),
      session_(std::make_shared<net::HttpSession>()), idleTimeout_(idleTimeout) {}

std::string APIClient::encodePath(const std::string& path) { return net::urlEncode(path, true); }

// An empty id would leave the path of the job collection, and "." or ".." can be resolved as path
// steps, so a status or delete call could reach another address. Percent-encoding does not help
// there, since dots are left as they are. Status 0 marks an error raised before any request was
// sent.
std::string APIClient::jobPath(const std::string& jobId) {
  if (jobId.empty() || jobId == "." || jobId == "..")
    throw CloudError(CloudError::ServerError{0, "The job id is not a valid path segment"});
  return "api/v1/jobs/" + net::urlEncode(jobId, false);
}

// Expects a path that is already encoded and has no leading slash; a base address with or without
// a trailing slash gives the same result. An absent value writes the name alone and an empty one
// keeps the equals sign: a=1 followed by b without a value becomes "?a=1&b".
std::string APIClient::address(const std::string& encodedPath, const QueryItems& query) const {
  std::string url = baseURL_.ends_with('/') ? baseURL_ + encodedPath : baseURL_ + "/" + encodedPath;
  for (std::size_t i = 0; i < query.size(); ++i) {
    url += i == 0 ? "?" : "&";
    url += net::urlEncode(query[i].first, false);
    if (query[i].second) url += "=" + net::urlEncode(*query[i].second, false);
  }
  return url;
}

// Fills bearer for the caller, which needs it after the exchange to redact server text. Throws
// before anything is sent if the address is not acceptable or no token can be had.
net::HttpRequest APIClient::build(Method method, const std::string& encodedPath,
                                  const QueryItems& query,
                                  const std::optional<std::string>& idempotencyKey,
                                  std::stop_token stop,
                                  const std::function<std::string()>& writeBody,
                                  std::string& bearer) {
  // The token goes nowhere but https (or this machine).
  if (!net::isSecureOrLoopbackURL(baseURL_)) throw CloudError(CloudError::NotConfigured{});
  net::HttpRequest request;
  // Query items are used for GET only; with the other methods they are dropped.
  request.url = address(encodedPath, method == Method::get ? query : QueryItems{});
  request.idleTimeout = idleTimeout_;
  // Keeps the Authorization header from being carried on to a redirect's target. A 3xx answer then
  // counts as a failed status in send and streamPostEncoded.
  request.followRedirects = false;
  // Only POST carries a content type and an idempotency key. An absent key sends no header at all,
  // while an empty key sends the header without a value.
  switch (method) {
    case Method::post:
      request.method = net::HttpRequest::Method::post;
      request.headers.push_back("Content-Type: application/json");
      // "Name;" is how curl sends a header with an empty value ("Name:" would drop it).
      if (idempotencyKey) {
        request.headers.push_back(idempotencyKey->empty() ? "X-Idempotency-Key;"
                                                          : "X-Idempotency-Key: " + *idempotencyKey);
      }
      break;
    case Method::get: request.method = net::HttpRequest::Method::get; break;
    case Method::delete_: request.method = net::HttpRequest::Method::delete_; break;
  }
  try {
    bearer = tokenProvider_->accessToken(stop);
  } catch (const backend::AuthError& e) {
    // A session that is gone, or whose refresh the server refused, is a sign-in to ask for:
    // the batch stops there instead of failing every clip after it.
    if (e.code() == backend::AuthError::Code::sessionMissing || e.isRefreshRefused()) {
      throw CloudError(CloudError::NotAuthenticated{});
    }
    // Other token failures keep their own type, so callers can meet an AuthError as well as a
    // CloudError.
    throw;
  }
  request.headers.push_back("Authorization: Bearer " + bearer);
  if (writeBody) request.body = writeBody();  // written only once the token is in hand
  return request;
}

// Returns the body of a 2xx answer, or an empty string for a delete that counts as done. The
// specific statuses are tested before the general server error, which would otherwise take them
// all.
std::string APIClient::send(Method method, const std::string& encodedPath, const QueryItems& query,
                            const std::optional<std::string>& idempotencyKey, std::stop_token stop,
                            const std::function<std::string()>& writeBody) {
  std::string bearer;
  const net::HttpRequest request =
      build(method, encodedPath, query, idempotencyKey, stop, writeBody, bearer);
  const net::HttpResponse response = session_->perform(request, stop);
  const long status = response.status;
  // Redaction matters here because an error body may echo the request, token included.
  auto server = [&](const char* fallback) {
    return CloudError(CloudError::ServerError{status, net::redacted(textOr(response.body, fallback), bearer)});
  };
  // Delete has rules of its own and must be handled before the general checks. 404 and 409 count
  // as done, so cancelling a job the server no longer knows does not throw. A 429 becomes a
  // ServerError here, which isRateLimited still recognises by its status.
  if (method == Method::delete_) {
    if ((status >= 200 && status <= 299) || status == 404 || status == 409) return {};
    if (status == 401) throw CloudError(CloudError::NotAuthenticated{});
    throw CloudError(CloudError::ServerError{status, "ack failed"});
  }
  if (status >= 200 && status <= 299) return response.body;
  if (status == 401) throw CloudError(CloudError::NotAuthenticated{});
  if (status == 422) {
    throw CloudError(CloudError::ContentBlocked{net::redacted(textOr(response.body, ""), bearer)});
  }
  if (status == 429) throw CloudError(CloudError::BackendRateLimited{});
  throw server("Unknown error");
}

// Feeds the response to the reader as it arrives, and the reader passes pieces on to onPiece. An
// error can therefore follow pieces that were already delivered.
void APIClient::streamPostEncoded(const std::string& encodedPath,
                                  const std::function<std::string()>& writeBody,
                                  const std::optional<std::string>& idempotencyKey,
                                  const std::function<void(const std::string& piece)>& onPiece,
                                  std::stop_token stop) {
  std::string bearer;
  net::HttpRequest request =
      build(Method::post, encodedPath, {}, idempotencyKey, stop, writeBody, bearer);
  request.headers.push_back("Accept: text/event-stream");
  // Judges the status before any body reaches the reader, so an error page is not parsed as
  // events. With no body read yet, the errors carry fixed or empty text.
  request.onHeaders = [](long status, const std::map<std::string, std::string>&) {
    if (status >= 200 && status <= 299) return;
    if (status == 401) throw CloudError(CloudError::NotAuthenticated{});
    if (status == 422) throw CloudError(CloudError::ContentBlocked{""});
    if (status == 429) throw CloudError(CloudError::BackendRateLimited{});
    throw CloudError(CloudError::ServerError{status, "Stream error"});
  };
  SearchStreamReader reader(onPiece);
  request.sink = [&reader](const char* data, std::size_t size) { reader.feed({data, size}); };
  try {
    (void)session_->perform(request, stop);
    // Reached only when perform returns normally; an exception from the transfer skips it.
    reader.finish();
  } catch (const CloudError& e) {
    // An error event's payload is the server's text: the token never travels in it.
    auto value = e.value();
    // Works on a copy of the value, since the caught error is const.
    if (auto* server = std::get_if<CloudError::ServerError>(&value))
      server->message = net::redacted(server->message, bearer);
    if (auto* blocked = std::get_if<CloudError::ContentBlocked>(&value))
      blocked->reason = net::redacted(blocked->reason, bearer);
    // A new CloudError builds its what() text from the redacted value; rethrowing the caught one
    // would keep the old text.
    throw CloudError(std::move(value));
  }
}

// Sends no idempotency key, unlike submitJob, which passes on the caller's.
CloudResearchResponse APIClient::research(const std::string& question,
                                          const std::optional<std::string>& platform,
                                          std::stop_token stop) {
  return post<CloudResearchResponse>("api/v1/research", CloudResearchRequest{question, platform},
                                     std::nullopt, stop);
}

CloudJobSubmitResponse APIClient::submitJob(const CloudJobSubmitRequest& request,
                                            const std::optional<std::string>& idempotencyKey,
                                            std::stop_token stop) {
  return post<CloudJobSubmitResponse>("api/v1/jobs", request, idempotencyKey, stop);
}

// Errors from parsing the JSON or reading its fields are not turned into a CloudError here.
CloudJobStatus APIClient::jobStatus(const std::string& jobId, std::stop_token stop) {
  return CloudJobStatus::fromJson(
      json::parse(send(Method::get, jobPath(jobId), {}, std::nullopt, stop, nullptr)));
}

// Returns normally for 404 and 409 too, so success does not prove that the job was still there to
// cancel.
void APIClient::cancelJob(const std::string& jobId, std::stop_token stop) {
  (void)send(Method::delete_, jobPath(jobId), {}, std::nullopt, stop, nullptr);
}

}  // namespace vantorel::catalogkit
