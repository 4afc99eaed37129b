/*
 * Speaks to the streaming service over HTTP: uploads a clip's files, finalizes or deletes an
 * upload, opens playback sessions and fetches segments. Calls other than fetchSegment go through
 * send, which adds the bearer token, and pass the reply to checkResponse before any decoder reads
 * it; fetchSegment builds its own request because a query token authorises it. upload runs send on
 * several threads at once, so the token provider and the session are shared between them and must
 * allow concurrent calls.
 */
#include "sync_core/hls/hls_cloud_client.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/concurrency/cancellation_error.h"
#include "platform/crypto/sha256.h"
#include "platform/foundation/json.h"
#include "platform/foundation/text.h"
#include "platform/net/http_session.h"

namespace vantorel::sync_core {
namespace {

constexpr std::size_t kExcerptBytes = 300;
// A published segment of a high-rate source may be tens of megabytes.
constexpr std::size_t kMaxRelayBytes = std::size_t{1} << 30;

// Explicit ASCII ranges keep the result independent of the locale. Slashes, dots and percent signs
// fail, so an accepted id stays a single path component.
bool isPlainPiece(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// A name the authoring service wrote into the work folder: one path component.
void requireFileName(const std::string& name) {
  // The name is joined to a local folder and to a URL path; a slash or .. could lead out of
  // either, and a zero byte would cut the path short for the system.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    throw std::invalid_argument("An uploaded file's name must be a plain file name.");
  }
}

json::Value parseObject(std::string_view body) {
  auto value = json::tryParse(body);
  if (!value) throw json::JsonError(json::JsonError::Code::syntax, "", "the reply is not JSON");
  json::requireObject(*value);
  return std::move(*value);
}

}  // namespace

HLSCloudError::HLSCloudError(Code code, long status, std::string text)
    : std::runtime_error([&] {
        // The base class is built before text_ takes over the string, so the message can still
        // read text here.
        switch (code) {
          case Code::badResponse: return "The streaming service's reply is not an HTTP reply (" + text + ").";
          case Code::notAuthorized: return "The streaming service refused the sign-in (" + text + ").";
          case Code::httpError: return "The streaming service failed with status " + std::to_string(status) + ": " + text;
          case Code::notConfigured: return std::string("The streaming service is not set up.");
        }
        return std::string("The streaming service failed.");
      }()),
      code_(code), status_(status), text_(std::move(text)) {}

// Checks an id and returns it in lower case for use in a URL path: Clip-7A becomes clip-7a, while
// a/b or an empty id throws.
std::string requirePathId(const std::string& id, std::string_view what) {
  if (!isPlainPiece(id)) {
    throw std::invalid_argument("The " + std::string(what) + " is not a plain identifier.");
  }
  return text::asciiLowercased(id);
}

HLSCloudClient::HLSCloudClient(std::string baseURL, TokenProvider tokenProvider)
    : baseURL_(std::move(baseURL)), tokenProvider_(std::move(tokenProvider)),
      session_(std::make_shared<net::HttpSession>()) {}

// The order matters: 503 and 401 have their own codes and must be caught before the general case,
// which also takes redirects such as 302.
void HLSCloudClient::checkResponse(long status, std::string_view body, const std::string& label) {
  if (status < 100 || status > 599) throw HLSCloudError::badResponse(label);
  if (status >= 200 && status <= 299) return;
  if (status == 503) throw HLSCloudError::notConfigured();
  if (status == 401) throw HLSCloudError::notAuthorized(label);
  // The cut is by bytes and may split a character: a two-byte one starting at offset 299 leaves
  // invalid UTF-8, and the excerpt is then dropped whole.
  const std::string_view excerpt = body.substr(0, std::min(body.size(), kExcerptBytes));
  throw HLSCloudError::httpError(status, label + ": " + (text::isValidUtf8(excerpt) ? std::string(excerpt) : ""));
}

std::string HLSCloudClient::urlFor(std::string_view path) const {
  std::string url = baseURL_;
  if (url.empty() || url.back() != '/') url.push_back('/');
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    // Each piece between slashes is encoded alone, so the slashes remain separators; the last
    // piece runs to the end of the path.
    url += net::urlEncode(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start),
                          false);
    if (slash == std::string_view::npos) break;
    url.push_back('/');
    start = slash + 1;
  }
  return url;
}

HLSCloudClient::Reply HLSCloudClient::send(const std::string& method, const std::string& path,
                                           const std::string& contentType, std::vector<std::string> headers,
                                           std::string body, const std::filesystem::path* bodyFile,
                                           std::stop_token stop) const {
  net::HttpRequest request;
  // Any other method name falls through to GET. The reply's status is not judged in this method,
  // so that resolveMember can treat 404 as an answer.
  request.method = method == "PUT"      ? net::HttpRequest::Method::put
                   : method == "POST"   ? net::HttpRequest::Method::post
                   : method == "DELETE" ? net::HttpRequest::Method::delete_
                                        : net::HttpRequest::Method::get;
  // The bearer token goes over https only, or to this machine.
  if (!net::isSecureOrLoopbackURL(baseURL_)) throw HLSCloudError::notConfigured();
  request.url = urlFor(path);
  request.idleTimeout = kRequestTimeout;
  if (!contentType.empty()) headers.push_back("Content-Type: " + contentType);
  // Checked first so that a cancelled call does not ask for a token. The provider is asked on
  // every request, so it can hand out a renewed token during a long upload.
  throwIfCancelled(stop);
  headers.push_back("Authorization: Bearer " + tokenProvider_());
  request.headers = std::move(headers);
  request.body = std::move(body);
  if (bodyFile) request.bodyFile = *bodyFile;
  request.errorBodyCap = kExcerptBytes;
  const net::HttpResponse response = session_->perform(request, stop);
  return {response.status, response.body};
}

// Expects ids already checked and lowercased and a checked file name, as upload provides. The hash
// sent is the recorded one, not computed again from the file.
void HLSCloudClient::uploadFile(const std::string& clip, const std::string& upload, const HLSSegment& file,
                                const std::filesystem::path& directory, std::stop_token stop) const {
  const std::filesystem::path local = directory / file.name;
  const Reply reply = send("PUT", "api/v2/proxy/upload/" + clip + "/" + upload + "/" + file.name,
                           "application/octet-stream", {"X-Vantorel-Sha256: " + file.sha256}, {}, &local, stop);
  checkResponse(reply.status, reply.body, "upload " + file.name);
}

void HLSCloudClient::upload(const std::string& clipId, const std::string& uploadId,
                            const std::vector<HLSSegment>& files, const std::filesystem::path& directory,
                            std::stop_token stop) {
  const std::string clip = requirePathId(clipId, "clip id");
  const std::string upload = requirePathId(uploadId, "upload id");
  // All names are checked before the first transfer, so a bad one leaves nothing half uploaded.
  for (const auto& file : files) requireFileName(file.name);
  if (files.empty()) return;

  // A window of workers takes the files in list order; the first failure stops the others.
  std::stop_source cancelAll;
  // Links the caller's stop to cancelAll, at once if it was already requested. It is declared
  // after cancelAll and so destroyed before it, as the callback refers to it.
  std::stop_callback forward(stop, [&cancelAll] { cancelAll.request_stop(); });
  std::mutex mutex;
  std::size_t next = 0;
  std::exception_ptr firstFailure;
  // Each worker claims an index under the lock and transfers outside it, so files are claimed in
  // list order but may finish in another. The mutex guards next and firstFailure.
  const auto work = [&] {
    for (;;) {
      std::size_t index = 0;
      {
        std::lock_guard lock(mutex);
        if (firstFailure || cancelAll.stop_requested() || next == files.size()) return;
        index = next++;
      }
      try {
        uploadFile(clip, upload, files[index], directory, cancelAll.get_token());
      } catch (...) {
        std::lock_guard lock(mutex);
        // Transfers this call cancelled itself end in CancellationError: those are dropped.
        if (!firstFailure && !cancelAll.stop_requested()) firstFailure = std::current_exception();
        // The failure is stored before the stop is requested; the other way round, the test above
        // would take it for a cancelled transfer and drop it.
        cancelAll.request_stop();
        return;
      }
    }
  };
  {
    // Leaving this block joins the workers, so firstFailure can be read below without the lock,
    // and the captured locals outlive the threads.
    std::vector<std::jthread> window;
    const std::size_t width = std::min<std::size_t>(kUploadWindow, files.size());
    for (std::size_t i = 0; i < width; ++i) window.emplace_back(work);
  }
  // A real failure is reported ahead of a cancellation. With none stored, a stop by the caller
  // still throws, even if it came after the last transfer.
  if (firstFailure) std::rethrow_exception(firstFailure);
  throwIfCancelled(stop);
}

std::string HLSCloudClient::finalize(const std::string& clipId, const std::string& uploadId,
                                     const std::vector<HLSSegment>& files, std::stop_token stop) {
  json::Value list = json::Value::array();
  for (const auto& file : files) list.push_back({{"name", file.name}, {"sha256", file.sha256}});
  // The ids are lowercased to match the paths upload used, but not checked, since they travel as
  // JSON strings and not in a path.
  const json::Value body{{"clip_id", text::asciiLowercased(clipId)}, {"upload_id", text::asciiLowercased(uploadId)}, {"files", list}};
  const Reply reply = send("POST", "api/v2/proxy/finalize", "application/json", {}, body.dump(), nullptr, stop);
  checkResponse(reply.status, reply.body, "finalize");
  return decodeFinalizeResponse(reply.body);
}

void HLSCloudClient::deleteUpload(const std::string& clipId, const std::string& uploadId, std::stop_token stop) {
  const std::string clip = requirePathId(clipId, "clip id");
  const std::string upload = requirePathId(uploadId, "upload id");
  const Reply reply = send("DELETE", "api/v2/proxy/upload/" + clip + "/" + upload, {}, {}, {}, nullptr, stop);
  checkResponse(reply.status, reply.body, "delete " + uploadId);
}

HLSPlaybackSession HLSCloudClient::playbackSession(const std::string& clipId, std::optional<double> durationSeconds,
                                                   std::stop_token stop) {
  json::Value body{{"clip_id", text::asciiLowercased(clipId)}};
  if (durationSeconds) json::put(body, "duration_seconds", *durationSeconds);
  const Reply reply =
      send("POST", "api/v2/proxy/playback-session", "application/json", {}, body.dump(), nullptr, stop);
  checkResponse(reply.status, reply.body, "playback-session");
  return decodeSessionResponse(reply.body, baseURL_);
}

std::string HLSCloudClient::fetchSegment(const std::string& path, const std::string& token, std::stop_token stop) {
  // send is bypassed, so its transport check is repeated here: the token in the query needs the
  // same protection as the bearer token.
  if (!net::isSecureOrLoopbackURL(baseURL_)) throw HLSCloudError::notConfigured();
  net::HttpRequest request;
  // The relay is authorised by the token in the query alone: no headers of our own.
  request.url = urlFor("api/v2/proxy/segment") + "?path=" + net::urlEncode(path, false) +
                "&tok=" + net::urlEncode(token, false);
  request.idleTimeout = kRelayTimeout;
  request.maxBodyBytes = kMaxRelayBytes;
  request.errorBodyCap = kExcerptBytes;
  const net::HttpResponse response = session_->perform(request, stop);
  // The label names the path and leaves the token out of the error text.
  checkResponse(response.status, response.body, "relay " + path);
  return response.body;
}

std::optional<HLSCloudClient::ResolvedMember> HLSCloudClient::resolveMember(const std::string& email,
                                                                            std::stop_token stop) {
  const json::Value body{{"email", email}};
  const Reply reply =
      send("POST", "api/v2/collections/resolve-member", "application/json", {}, body.dump(), nullptr, stop);
  // Tested before checkResponse, which would turn 404 into an httpError.
  if (reply.status == 404) return std::nullopt;
  checkResponse(reply.status, reply.body, "resolve-member");
  return decodeResolveMemberResponse(reply.body);
}

void HLSCloudClient::uploadThumb(const std::string& clipId, const std::string& uploadId,
                                 std::span<const std::uint8_t> bytes, std::stop_token stop) {
  const std::string clip = requirePathId(clipId, "clip id");
  const std::string upload = requirePathId(uploadId, "upload id");
  const std::string sha = crypto::sha256(bytes).hexString();
  const Reply reply = send("PUT", "api/v2/proxy/thumb/" + clip + "/" + upload, "application/octet-stream",
                           {"X-Vantorel-Sha256: " + sha},
                           std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), nullptr, stop);
  checkResponse(reply.status, reply.body, "thumb " + clipId);
}

std::string HLSCloudClient::decodeFinalizeResponse(std::string_view body) {
  const json::Value v = parseObject(body);
  (void)json::required<bool>(v, "ok");  // success is the status's, not this flag's
  return json::required<std::string>(v, "path_prefix");
}

HLSCloudClient::ResolvedMember HLSCloudClient::decodeResolveMemberResponse(std::string_view body) {
  const json::Value v = parseObject(body);
  return {json::required<std::string>(v, "user_id"), json::required<std::string>(v, "x25519_pub"),
          json::required<std::int64_t>(v, "key_version")};
}

HLSPlaybackSession HLSCloudClient::decodeSessionResponse(std::string_view body, const std::string& baseURL) {
  const json::Value v = parseObject(body);
  HLSPlaybackSession session;
  session.token = json::required<std::string>(v, "token");
  const auto expires = json::required<std::int64_t>(v, "expires_at");
  session.pathPrefix = json::required<std::string>(v, "path_prefix");
  const auto endpoint = json::required<std::string>(v, "segment_endpoint");
  // Within the clock's range (about 292 years either side of 1970 in nanoseconds).
  constexpr std::int64_t kLimit = 9'000'000'000;
  // expires counts seconds since 1970. A value of 10000000000 is cut to 9000000000, which fits a
  // signed 64-bit count of nanoseconds; unclamped, the conversion below would overflow on such a
  // clock.
  const auto seconds = std::chrono::duration<double>(static_cast<double>(std::clamp(expires, -kLimit, kLimit)));
  session.expiresAt = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(seconds));
  // A relative endpoint is resolved against the base URL; an absolute one may name another host,
  // so the result is checked itself instead of relying on the base.
  const auto absolute = net::resolveUrlReference(baseURL, endpoint);
  // The session's token travels in the segment URLs: https, or this machine, only.
  if (!absolute || !net::isSecureOrLoopbackURL(*absolute)) throw HLSCloudError::badResponse("playback-session");
  session.segmentEndpoint = *absolute;
  return session;
}

}  // namespace vantorel::sync_core
