#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "sync_core/hls/hls_stream_format.h"

namespace vantorel::net {
class HttpSession;
}

namespace vantorel::sync_core {

// Failures the streaming API reports by status. No text for people (callers word their own);
// equal when case and payload are equal. what() gives the label and, for httpError, the message.
class HLSCloudError : public std::runtime_error {
 public:
  enum class Code { badResponse, notAuthorized, httpError, notConfigured };

  static HLSCloudError badResponse(std::string label) { return {Code::badResponse, 0, std::move(label)}; }
  static HLSCloudError notAuthorized(std::string label) { return {Code::notAuthorized, 0, std::move(label)}; }
  static HLSCloudError httpError(long status, std::string message) {
    return {Code::httpError, status, std::move(message)};
  }
  static HLSCloudError notConfigured() { return {Code::notConfigured, 0, {}}; }

  Code code() const { return code_; }
  long status() const { return status_; }  // httpError only
  // The label (badResponse, notAuthorized) or the message (httpError).
  const std::string& text() const { return text_; }
  bool operator==(const HLSCloudError& other) const {
    return code_ == other.code_ && status_ == other.status_ && text_ == other.text_;
  }

 private:
  HLSCloudError(Code code, long status, std::string text);
  Code code_;
  long status_;
  std::string text_;
};

// A playback grant: segment and relay requests carry `token` as the query item "tok".
struct HLSPlaybackSession {
  std::string token;
  std::chrono::system_clock::time_point expiresAt;
  std::string pathPrefix;       // of the clip's published files, as the server knows it
  std::string segmentEndpoint;  // absolute URL of segment downloads ("path" and "tok" queries)
};

// The upload side of the streaming API. Calls block; cancellation through the stop token.
class HLSPublishTransport {
 public:
  virtual ~HLSPublishTransport() = default;
  // Sends every listed file, read from `directory` under its name.
  virtual void upload(const std::string& clipId, const std::string& uploadId,
                      const std::vector<HLSSegment>& files, const std::filesystem::path& directory,
                      std::stop_token stop) = 0;
  // Makes the upload playable; the published path prefix.
  virtual std::string finalize(const std::string& clipId, const std::string& uploadId,
                               const std::vector<HLSSegment>& files, std::stop_token stop) = 0;
  virtual void deleteUpload(const std::string& clipId, const std::string& uploadId, std::stop_token stop) = 0;
};

// The playback side of the streaming API.
class HLSPlaybackBackend {
 public:
  virtual ~HLSPlaybackBackend() = default;
  virtual HLSPlaybackSession playbackSession(const std::string& clipId, std::optional<double> durationSeconds,
                                             std::stop_token stop) = 0;
  // The bytes of one published file (a published prefix followed by the file name).
  virtual std::string fetchSegment(const std::string& path, const std::string& token, std::stop_token stop) = 0;
};

// The one client of the maker's streaming API. Every path is relative to the base URL; every
// request but the relay fetch carries the signed-in user's token as a bearer token. Immutable:
// copies share their connections and may be used from any thread at once. Ids that build a
// request path must be plain path pieces (letters, digits, "-" and "_"; every UUID is one) and
// file names plain names; anything else is refused with std::invalid_argument before a request.
// Transport failures (net::NetError, CancellationError), the token provider's errors, file
// errors and JSON decoding errors (json::JsonError) reach the caller unchanged.
class HLSCloudClient final : public HLSPublishTransport, public HLSPlaybackBackend {
 public:
  // Called once per request, possibly from several threads at once.
  using TokenProvider = std::function<std::string()>;

  struct ResolvedMember {
    std::string userId;
    std::string x25519PubBase64;
    std::int64_t keyVersion = 0;
    friend bool operator==(const ResolvedMember&, const ResolvedMember&) = default;
  };

  static constexpr std::chrono::seconds kRequestTimeout{60};
  static constexpr std::chrono::seconds kRelayTimeout{120};
  static constexpr int kUploadWindow = 3;

  // A base URL that is neither https nor plain http to this machine makes every request fail
  // with notConfigured before the token is asked for.
  HLSCloudClient(std::string baseURL, TokenProvider tokenProvider);

  const std::string& baseURL() const { return baseURL_; }

  // At most three files in flight, in list order; the first failure cancels the running ones,
  // files not started are never sent, and that failure is thrown once the others have ended.
  void upload(const std::string& clipId, const std::string& uploadId, const std::vector<HLSSegment>& files,
              const std::filesystem::path& directory, std::stop_token stop = {}) override;
  std::string finalize(const std::string& clipId, const std::string& uploadId,
                       const std::vector<HLSSegment>& files, std::stop_token stop = {}) override;
  void deleteUpload(const std::string& clipId, const std::string& uploadId, std::stop_token stop = {}) override;
  HLSPlaybackSession playbackSession(const std::string& clipId, std::optional<double> durationSeconds,
                                     std::stop_token stop = {}) override;
  std::string fetchSegment(const std::string& path, const std::string& token, std::stop_token stop = {}) override;
  // None when the service knows no such account (404).
  std::optional<ResolvedMember> resolveMember(const std::string& email, std::stop_token stop = {});
  void uploadThumb(const std::string& clipId, const std::string& uploadId, std::span<const std::uint8_t> bytes,
                   std::stop_token stop = {});

  // The reply's verdict: a status outside HTTP's range is badResponse(label); 2xx passes; 503
  // notConfigured; 401 notAuthorized(label); any other httpError(status, label + ": " + the first
  // 300 bytes of the body when they are valid UTF-8, else nothing).
  static void checkResponse(long status, std::string_view body, const std::string& label);

  // Reply records, strict: every key required with its JSON type (json::JsonError otherwise).
  static std::string decodeFinalizeResponse(std::string_view body);
  static ResolvedMember decodeResolveMemberResponse(std::string_view body);
  // A relative "segment_endpoint" is resolved against `baseURL`; one that does not resolve to
  // an https URL, or a plain http one on this machine, fails with badResponse("playback-session").
  static HLSPlaybackSession decodeSessionResponse(std::string_view body, const std::string& baseURL);

 private:
  struct Reply {
    long status = 0;
    std::string body;
  };
  std::string urlFor(std::string_view path) const;
  Reply send(const std::string& method, const std::string& path, const std::string& contentType,
             std::vector<std::string> headers, std::string body, const std::filesystem::path* bodyFile,
             std::stop_token stop) const;
  void uploadFile(const std::string& clip, const std::string& upload, const HLSSegment& file,
                  const std::filesystem::path& directory, std::stop_token stop) const;

  std::string baseURL_;
  TokenProvider tokenProvider_;
  std::shared_ptr<net::HttpSession> session_;
};

// Refuses (std::invalid_argument, naming `what`) an id that is not a plain path piece; the
// lower-cased id otherwise.
std::string requirePathId(const std::string& id, std::string_view what);

}  // namespace vantorel::sync_core
