/*
 * Runs an HTTP server on a local port that keeps encrypted uploads in memory, publishes them and
 * hands them out through expiring sessions. A clip's files are put one by one, finalize checks
 * their hashes and publishes the prefix, a playback session binds a token to that prefix, and the
 * segment endpoint serves files under it for that token. Each request enters through handle, which
 * logs it and applies the failures a test asked for before route picks the endpoint. The server's
 * threads and the test's calls share the state in Impl under one mutex.
 */
#include "streaming_peer.h"

#include <httplib.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"

namespace vantorel::testing {
namespace {

using nlohmann::json;

std::string hexSha(const std::string& bytes) {
  return crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())).hexString();
}

// 24 random bytes make session tokens impossible to guess and, in practice, never equal.
std::string randomToken() {
  std::uint8_t bytes[24];
  crypto::randomBytesOrThrow(bytes);
  return crypto::hexString(bytes);
}

// Changes A to Z and nothing else, whatever the locale, so the bytes of UTF-8 text stay intact.
// Header names and e-mail addresses are compared in this form.
std::string lowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

// Empty pieces are skipped, so "/a//b/" gives "a" and "b". Both request paths and published
// prefixes, which end in a slash, are taken apart here.
std::vector<std::string> pieces(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > start) out.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// A piece the peer keeps in a key: no separators or dot names.
bool plain(const std::string& piece) {
  // Keys are joined with slashes, so a piece holding one could pass for another owner, clip or
  // upload.
  return !piece.empty() && piece != "." && piece != ".." && piece.find('/') == std::string::npos;
}

}  // namespace

// The callbacks are set before the server starts and not changed afterwards, so they are read
// without the lock. The mutex is not recursive: code that holds it must not call the peer's public
// methods that lock it.
struct StreamingPeer::Impl {
  Verify verify;
  KeyLookup keys;
  MayPlay mayPlay;
  httplib::Server server;
  std::thread thread;
  int port = 0;

  // An empty method matches every method. times counts down to 0, after which the entry stays in
  // the list but no longer matches.
  struct Failure {
    std::string pathPart;
    std::string method;
    int status;
    std::string body;
    int times;
  };
  // pathPrefix is fixed when the session starts, so a later finalize of the same clip does not
  // move a running playback to the new upload.
  struct Session {
    std::string userId, clipId, pathPrefix;
    std::chrono::system_clock::time_point expiresAt;
  };

  mutable std::mutex mutex;  // guards everything below
  std::map<std::string, std::string> accounts;  // lower-case e-mail -> user id
  std::vector<Failure> failures;
  bool configured = true;
  std::chrono::seconds sessionLifetime{3600};
  std::string segmentEndpoint = "api/v2/proxy/segment";
  RequestHook hook;
  std::vector<Request> log;
  // maxInFlight is the highest value inFlight has reached, which shows a test how many requests
  // overlapped.
  int inFlight = 0, maxInFlight = 0;
  // "<owner>/<clip>/<upload>" -> name -> bytes
  std::map<std::string, std::map<std::string, std::string>> stored;
  std::map<std::string, std::string> thumbs;   // "<owner>/<clip>/<upload>" -> bytes
  std::set<std::string> published;             // "proxies/<owner>/<clip>/<upload>/"
  // deleteUpload leaves entries here. They do no harm, because prefixOf looks up published
  // prefixes and a new finalize overwrites the number.
  std::map<std::string, std::uint64_t> finalizedAt;  // prefix -> finalize order
  std::uint64_t finalizeCount = 0;
  std::map<std::string, Session> sessions;     // token -> session

  void answer(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  }
  void answerText(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text, "text/plain");
  }

  // None when the header is missing, has another scheme or carries a token that verify refuses.
  // The scheme is compared with its exact case.
  std::optional<std::string> userOf(const httplib::Request& req) {
    const std::string authorization = req.get_header_value("Authorization");
    const std::string bearer = "Bearer ";
    if (authorization.rfind(bearer, 0) != 0) return std::nullopt;
    return verify(authorization.substr(bearer.size()));
  }

  // Requests are logged before any failure is applied, so a test also sees those that were turned
  // away.
  void handle(const httplib::Request& req, httplib::Response& res) {
    RequestHook hookNow;
    {
      std::lock_guard lock(mutex);
      Request entry{req.method, req.path, req.target, {}, {}};
      for (const auto& [name, value] : req.headers) entry.headers[lowerAscii(name)] = value;
      // Bodies of other types, such as uploaded files, are left out of the log.
      if (req.get_header_value("Content-Type") == "application/json") entry.body = req.body;
      log.push_back(std::move(entry));
      maxInFlight = std::max(maxInFlight, ++inFlight);
      // The hook is copied under the lock and called without it, so it may block or call the
      // peer's methods while other requests go on.
      hookNow = hook;
    }
    // Lowers the count on every way out, early returns and exceptions included. It takes the mutex
    // itself, so it must be destroyed after the inner lock scopes have ended.
    struct Leave {
      Impl* impl;
      ~Leave() {
        std::lock_guard lock(impl->mutex);
        --impl->inFlight;
      }
    } leave{this};
    if (hookNow) hookNow(req.method, req.path);
    {
      std::lock_guard lock(mutex);
      // Comes before the failures, so a request refused here does not use one up.
      if (!configured) return answerText(res, 503, "streaming is not configured");
      // The first entry that matches and has times left wins, in the order they were added. An
      // empty path part matches any path.
      for (auto& f : failures) {
        if (f.times > 0 && req.path.find(f.pathPart) != std::string::npos &&
            (f.method.empty() || f.method == req.method)) {
          --f.times;
          return answerText(res, f.status, f.body);
        }
      }
    }
    // An exception, for instance from the verify callback, becomes a 500 with its message.
    try {
      route(req, res);
    } catch (const std::exception& e) {
      answerText(res, 500, e.what());
    }
  }

  void route(const httplib::Request& req, httplib::Response& res) {
    const auto parts = pieces(req.path);
    const bool relay = req.method == "GET" && req.path == "/api/v2/proxy/segment";
    // Segment requests are let in by the session token in their query, not by an Authorization
    // header, so they must branch off before the user check.
    if (relay) return fetchSegment(req, res);
    const auto user = userOf(req);
    // An unknown endpoint also answers 401 without a valid token; the 404 is for known users.
    if (!user) return answerText(res, 401, "invalid token");
    const bool api = parts.size() >= 3 && parts[0] == "api" && parts[1] == "v2";
    if (!api) return answerText(res, 404, "no such endpoint");
    const std::string resource = parts[2] + (parts.size() > 3 ? "/" + parts[3] : "");
    // The seven pieces are api, v2, proxy, upload, the clip, the upload and the file name. The
    // owner is not in the path but comes from the token, so a user can write just under their own
    // id.
    if (req.method == "PUT" && resource == "proxy/upload" && parts.size() == 7) {
      return putFile(req, res, *user, parts[4], parts[5], parts[6]);
    }
    if (req.method == "DELETE" && resource == "proxy/upload" && parts.size() == 6) {
      return deleteUpload(res, *user, parts[4], parts[5]);
    }
    if (req.method == "PUT" && resource == "proxy/thumb" && parts.size() == 6) {
      return putThumb(req, res, *user, parts[4], parts[5]);
    }
    if (req.method == "POST" && req.path == "/api/v2/proxy/finalize") return finalize(req, res, *user);
    if (req.method == "POST" && req.path == "/api/v2/proxy/playback-session") return session(req, res, *user);
    if (req.method == "POST" && req.path == "/api/v2/collections/resolve-member") return resolve(req, res);
    answerText(res, 404, "no such endpoint");
  }

  // Answers the request itself when it returns false, so the caller must return at once. A missing
  // header reads as empty and never matches.
  bool hashMatches(const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("X-Vantorel-Sha256") != hexSha(req.body)) {
      answerText(res, 400, "sha256 mismatch");
      return false;
    }
    return true;
  }

  void putFile(const httplib::Request& req, httplib::Response& res, const std::string& user,
               const std::string& clip, const std::string& upload, const std::string& name) {
    if (!plain(clip) || !plain(upload) || !plain(name)) return answerText(res, 400, "bad path");
    if (!hashMatches(req, res)) return;
    std::lock_guard lock(mutex);
    // Sending the same name again replaces the bytes. Nothing can be played from here until
    // finalize publishes the prefix.
    stored[user + "/" + clip + "/" + upload][name] = req.body;
    answer(res, 200, {{"ok", true}});
  }

  void putThumb(const httplib::Request& req, httplib::Response& res, const std::string& user,
                const std::string& clip, const std::string& upload) {
    if (!plain(clip) || !plain(upload)) return answerText(res, 400, "bad path");
    if (!hashMatches(req, res)) return;
    std::lock_guard lock(mutex);
    thumbs[user + "/" + clip + "/" + upload] = req.body;
    answer(res, 200, {{"ok", true}});
  }

  void deleteUpload(httplib::Response& res, const std::string& user, const std::string& clip,
                    const std::string& upload) {
    std::lock_guard lock(mutex);
    const std::string key = user + "/" + clip + "/" + upload;
    // The sum runs all three erasures, where a logical "or" would stop at the first success and
    // leave the rest behind.
    const bool had = stored.erase(key) + thumbs.erase(key) + published.erase("proxies/" + key + "/") > 0;
    if (!had) return answerText(res, 404, "no such upload");
    answer(res, 200, {{"ok", true}});
  }

  // Each listed file must be stored with the hash given here, or nothing is published. The lock is
  // held from the checks to the publishing, so no upload can change a file in between.
  void finalize(const httplib::Request& req, httplib::Response& res, const std::string& user) {
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("clip_id") || !body["clip_id"].is_string() ||
        !body.contains("upload_id") || !body["upload_id"].is_string() || !body.contains("files") ||
        !body["files"].is_array()) {
      return answerText(res, 400, "bad finalize body");
    }
    const std::string clip = body["clip_id"], upload = body["upload_id"];
    if (!plain(clip) || !plain(upload)) return answerText(res, 400, "bad ids");
    std::lock_guard lock(mutex);
    const std::string key = user + "/" + clip + "/" + upload;
    const auto files = stored.find(key);
    for (const auto& f : body["files"]) {
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("sha256") ||
          !f["sha256"].is_string()) {
        return answerText(res, 400, "bad file entry");
      }
      const std::string name = f["name"];
      if (files == stored.end() || !files->second.count(name)) return answerText(res, 400, "missing file " + name);
      if (hexSha(files->second.at(name)) != f["sha256"].get<std::string>()) {
        return answerText(res, 400, "sha256 mismatch for " + name);
      }
    }
    const std::string prefix = "proxies/" + key + "/";
    published.insert(prefix);
    // The number grows with each finalize, so finalizing an upload again makes it the latest of
    // its clip.
    finalizedAt[prefix] = ++finalizeCount;
    answer(res, 200, {{"ok", true}, {"path_prefix", prefix}});
  }

  // A published prefix of the clip: the user's own, else one of an owner who lets the user in.
  std::optional<std::string> prefixOf(const std::string& clip, const std::string& user) {
    std::optional<std::string> own, shared;
    for (const auto& prefix : published) {
      const auto p = pieces(prefix);
      // "proxies/u/c/p/" splits into four pieces: the fixed first part, owner, clip and upload.
      if (p.size() != 4 || p[2] != clip) continue;
      // With several live uploads of a clip (one replaced but not deleted yet), the latest.
      const auto later = [&](const std::optional<std::string>& held) {
        return !held || finalizedAt[prefix] > finalizedAt[*held];
      };
      if (p[1] == user) {
        if (later(own)) own = prefix;
      } else if (mayPlay && mayPlay(user, p[1], clip)) {
        // Without a mayPlay callback, a user can play just their own clips.
        if (later(shared)) shared = prefix;
      }
    }
    return own ? own : shared;
  }

  void session(const httplib::Request& req, httplib::Response& res, const std::string& user) {
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("clip_id") || !body["clip_id"].is_string()) {
      return answerText(res, 400, "bad session body");
    }
    if (body.contains("duration_seconds") && !body["duration_seconds"].is_number()) {
      return answerText(res, 400, "bad duration");
    }
    const std::string clip = body["clip_id"];
    std::lock_guard lock(mutex);
    const auto prefix = prefixOf(clip, user);
    if (!prefix) return answerText(res, 404, "no published stream");
    const std::string token = randomToken();
    const auto expires = std::chrono::system_clock::now() + sessionLifetime;
    // The expiry is stored with the session, so changing the lifetime later affects new sessions
    // alone.
    sessions[token] = {user, clip, *prefix, expires};
    answer(res, 200,
           {{"token", token},
            {"expires_at", std::chrono::duration_cast<std::chrono::seconds>(expires.time_since_epoch()).count()},
            {"path_prefix", *prefix},
            {"segment_endpoint", segmentEndpoint}});
  }

  void fetchSegment(const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("path") || !req.has_param("tok")) return answerText(res, 400, "path and tok required");
    const std::string path = req.get_param_value("path"), token = req.get_param_value("tok");
    std::lock_guard lock(mutex);
    const auto session = sessions.find(token);
    // A session ends at its expiry time, not after it, so a lifetime of 0 gives a token that has
    // already expired.
    if (session == sessions.end() || session->second.expiresAt <= std::chrono::system_clock::now()) {
      return answerText(res, 403, "invalid or expired token");
    }
    const std::string& prefix = session->second.pathPrefix;
    // The prefix ends in a slash, so a session for upload "p1" does not open "p10".
    if (path.rfind(prefix, 0) != 0) return answerText(res, 403, "path outside the session");
    const std::string name = path.substr(prefix.size());
    if (!plain(name)) return answerText(res, 403, "path outside the session");
    // Turns the prefix back into a storage key by cutting the 8 characters of "proxies/" and the
    // final slash, 9 in all: "proxies/u/c/p/" has 14 characters, and the 5 from position 8 are
    // "u/c/p".
    const std::string key = prefix.substr(std::string("proxies/").size(), prefix.size() - 9);
    // A poster sent through the thumb endpoint lies under the published prefix too.
    if (const auto thumb = thumbs.find(key); name == "thumb.jpg.enc" && thumb != thumbs.end()) {
      res.status = 200;
      res.set_content(thumb->second, "application/octet-stream");
      return;
    }
    const auto files = stored.find(key);
    if (files == stored.end() || !files->second.count(name)) return answerText(res, 404, "no such file");
    res.status = 200;
    res.set_content(files->second.at(name), "application/octet-stream");
  }

  void resolve(const httplib::Request& req, httplib::Response& res) {
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("email") || !body["email"].is_string()) {
      return answerText(res, 400, "bad body");
    }
    std::optional<std::string> user;
    {
      // The lock covers just the account lookup; the keys callback below runs without it.
      std::lock_guard lock(mutex);
      const auto it = accounts.find(lowerAscii(body["email"]));
      if (it != accounts.end()) user = it->second;
    }
    const auto key = user ? keys(*user) : std::nullopt;
    // An address without an account and an account without a key get the same answer.
    if (!key) return answerText(res, 404, "no such account");
    answer(res, 200, {{"user_id", *user}, {"x25519_pub", key->x25519PubBase64}, {"key_version", key->keyVersion}});
  }
};

StreamingPeer::StreamingPeer(Verify verify, KeyLookup keys, MayPlay mayPlay) : impl_(std::make_unique<Impl>()) {
  impl_->verify = std::move(verify);
  impl_->keys = std::move(keys);
  impl_->mayPlay = std::move(mayPlay);
  // The handler captures this, so the peer must stay at its address while the server runs.
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  impl_->server.Get("/.*", handler);
  impl_->server.Post("/.*", handler);
  impl_->server.Put("/.*", handler);
  impl_->server.Delete("/.*", handler);
  impl_->server.set_payload_max_length(std::size_t{1} << 30);
  // The system picks a free port, so several peers can run side by side. Binding comes before the
  // thread starts, so the port is known and a failure can still be thrown with no thread to join.
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port < 0) throw std::runtime_error("the streaming peer could not bind a port on 127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stop makes the listening call return, and the join makes sure no handler still uses Impl when it
// is freed.
StreamingPeer::~StreamingPeer() {
  impl_->server.stop();
  impl_->thread.join();
}

std::string StreamingPeer::baseURL() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/"; }

void StreamingPeer::addAccount(const std::string& email, const std::string& userId) {
  std::lock_guard lock(impl_->mutex);
  impl_->accounts[lowerAscii(email)] = userId;
}

// Entries add up: two for the same path are used one after the other, the older first.
void StreamingPeer::failRequests(const std::string& pathPart, int status, const std::string& body, int times,
                                 const std::string& method) {
  std::lock_guard lock(impl_->mutex);
  impl_->failures.push_back({pathPart, method, status, body, times});
}

void StreamingPeer::setConfigured(bool configured) {
  std::lock_guard lock(impl_->mutex);
  impl_->configured = configured;
}

void StreamingPeer::setSessionLifetime(std::chrono::seconds lifetime) {
  std::lock_guard lock(impl_->mutex);
  impl_->sessionLifetime = lifetime;
}

void StreamingPeer::setSegmentEndpoint(const std::string& endpoint) {
  std::lock_guard lock(impl_->mutex);
  impl_->segmentEndpoint = endpoint;
}

void StreamingPeer::setRequestHook(RequestHook hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->hook = std::move(hook);
}

std::vector<StreamingPeer::Request> StreamingPeer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

int StreamingPeer::maxInFlight() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->maxInFlight;
}

// The key is "<owner>/<clip>/<upload>/<name>", split at its last slash. Files are found whether or
// not they have been finalized; posters sent through the thumb endpoint are not looked up.
std::optional<std::string> StreamingPeer::storedFile(const std::string& key) const {
  const auto slash = key.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::lock_guard lock(impl_->mutex);
  const auto upload = impl_->stored.find(key.substr(0, slash));
  if (upload == impl_->stored.end()) return std::nullopt;
  const auto file = upload->second.find(key.substr(slash + 1));
  if (file == upload->second.end()) return std::nullopt;
  return file->second;
}

std::vector<std::string> StreamingPeer::uploads() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  // The map keeps its keys sorted, so the order does not depend on when the uploads arrived.
  for (const auto& [key, files] : impl_->stored) {
    if (!files.empty()) out.push_back(key);
  }
  return out;
}

std::vector<std::string> StreamingPeer::publishedPrefixes() const {
  std::lock_guard lock(impl_->mutex);
  return {impl_->published.begin(), impl_->published.end()};
}

// The hook, the session lifetime and the segment endpoint stay as they were set. finalizeCount
// also runs on, which is fine because just the order of its numbers counts.
void StreamingPeer::reset() {
  std::lock_guard lock(impl_->mutex);
  impl_->failures.clear();
  impl_->configured = true;
  impl_->log.clear();
  impl_->inFlight = 0;
  impl_->maxInFlight = 0;
  impl_->stored.clear();
  impl_->thumbs.clear();
  impl_->published.clear();
  impl_->finalizedAt.clear();
  impl_->sessions.clear();
  impl_->accounts.clear();
}

}  // namespace vantorel::testing
