#pragma once

// The maker's streaming API for tests, on 127.0.0.1: uploads kept in memory and checked against
// their "X-Vantorel-Sha256", finalize (every listed file present with its hash) answering
// "proxies/<owner>/<clip>/<upload>/", delete, encrypted posters, playback sessions (a token
// bound to the user and the clip, with an expiry) and the segment relay (token, expiry and
// prefix checked; owners and those `MayPlay` lets in only), and the member look-up from the accounts it was told of and their published
// keys. It records every request, counts requests in flight and fails requests on command.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorel::testing {

class StreamingPeer {
 public:
  // The user id of a valid bearer token; none for any other.
  using Verify = std::function<std::optional<std::string>(const std::string& token)>;
  struct PublishedKey {
    std::string x25519PubBase64;
    std::int64_t keyVersion = 0;
  };
  // The published key of a user; none when the user has none.
  using KeyLookup = std::function<std::optional<PublishedKey>(const std::string& userId)>;

  // Whether `userId` may play `ownerId`'s stream of `clipId` (a member of a collection holding
  // it); an owner always may. None: owners only.
  using MayPlay = std::function<bool(const std::string& userId, const std::string& ownerId, const std::string& clipId)>;

  struct Request {
    std::string method;
    std::string path;    // decoded, without the query
    std::string target;  // as sent
    std::map<std::string, std::string> headers;  // names lower-case
    std::string body;    // JSON requests only
  };

  // Called with each request's method and path before it is answered, on the request's thread.
  using RequestHook = std::function<void(const std::string& method, const std::string& path)>;

  StreamingPeer(Verify verify, KeyLookup keys, MayPlay mayPlay = {});
  ~StreamingPeer();
  StreamingPeer(const StreamingPeer&) = delete;
  StreamingPeer& operator=(const StreamingPeer&) = delete;

  // "http://127.0.0.1:<port>/"
  std::string baseURL() const;

  void addAccount(const std::string& email, const std::string& userId);
  // The next `times` requests whose path contains `pathPart` (and whose method is `method`, when
  // given) get this answer.
  void failRequests(const std::string& pathPart, int status, const std::string& body, int times = 1,
                    const std::string& method = {});
  // Every request is answered 503 while the service is off.
  void setConfigured(bool configured);
  void setSessionLifetime(std::chrono::seconds lifetime);
  // "segment_endpoint" as sent; "api/v2/proxy/segment" (relative) unless set.
  void setSegmentEndpoint(const std::string& endpoint);
  void setRequestHook(RequestHook hook);

  std::vector<Request> requests() const;
  int maxInFlight() const;
  // The bytes stored for "<owner>/<clip>/<upload>/<name>"; none when absent.
  std::optional<std::string> storedFile(const std::string& key) const;
  // Keys "<owner>/<clip>/<upload>" of uploads holding at least one file, finalised or not.
  std::vector<std::string> uploads() const;
  // Published prefixes, "proxies/<owner>/<clip>/<upload>/".
  std::vector<std::string> publishedPrefixes() const;
  void reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::testing
