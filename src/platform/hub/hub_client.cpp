#include "platform/hub/hub_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/sleep.h"
#include "platform/concurrency/task_group.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/crypto/content_hash.h"
#include "platform/hub/file_patterns.h"
#include "platform/hub/http_session.h"
#include "platform/hub/hub_error.h"

namespace vantorel::hub {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What the hub states about one file, from the HEAD of its resolve address.
struct FileMeta {
  std::string etag;
  std::uint64_t size = 0;
  std::string downloadUrl;
};

std::string normalizeEtag(std::string_view value) {
  if (value.starts_with("W/")) value.remove_prefix(2);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

// The etag becomes a file name in blobs/: only plain names pass.
bool isSafeEtag(std::string_view etag) {
  if (etag.empty() || etag.size() > 128) return false;
  if (!std::isalnum(static_cast<unsigned char>(etag.front()))) return false;
  return std::all_of(etag.begin(), etag.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

bool isHex(std::string_view text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::optional<std::uint64_t> parseSize(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::string resolveUrl(const std::string& base, const std::string& location) {
  struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  char* out = nullptr;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) {
    throw HubError(HubError::Code::invalidResponse,
                   "The hub redirected to an address that cannot be read: " + location);
  }
  std::string resolved(out);
  curl_free(out);
  return resolved;
}

[[noreturn]] void throwHttpError(const HttpResponse& response, const std::string& what) {
  const long status = response.status;
  if (status == 401 || status == 403) {
    throw HubError(HubError::Code::http,
                   "The hub refused access to " + what + " (HTTP " + std::to_string(status) + ").",
                   status);
  }
  if (status == 404) {
    throw HubError(HubError::Code::http,
                   what + " was not found on the hub (HTTP 404).", status);
  }
  throw HubError(HubError::Code::http,
                 "The hub answered HTTP " + std::to_string(status) + " for " + what + ".", status);
}

// An exclusive flock(2) on the blob's lock file, the lock the public hub tools take too.
class BlobLock {
 public:
  BlobLock(const fs::path& path, const std::stop_token& stop) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      throw HubError(HubError::Code::disk,
                     "Could not open " + path.string() + ": " + std::strerror(errno));
    }
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        ::close(fd_);
        throw HubError(HubError::Code::disk,
                       "Could not lock " + path.string() + ": " + std::strerror(errno));
      }
      // Another download of the same blob is under way; wait for it, interruptibly.
      if (!sleepFor(50ms, stop)) {
        ::close(fd_);
        throw CancellationError();
      }
    }
  }
  ~BlobLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  BlobLock(const BlobLock&) = delete;
  BlobLock& operator=(const BlobLock&) = delete;

 private:
  int fd_ = -1;
};

// One non-decreasing completed fraction over all files; 1 only from finish(), once every file
// is in its place. The callback is called under the lock so that fractions arrive in order.
class ProgressTracker {
 public:
  ProgressTracker(const HubClient::Progress& progress, std::uint64_t total)
      : progress_(progress), total_(total) {}

  void add(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    done_ += bytes;
    // Not every chunk: a thousandth at a time is smooth enough.
    if (fractionLocked() - reported_ >= 0.001) report(fractionLocked());
  }

  void start() {
    std::lock_guard lock(mutex_);
    report(fractionLocked());
  }

  void finish() {
    std::lock_guard lock(mutex_);
    report(1.0);
  }

 private:
  double fractionLocked() const {
    if (total_ == 0 || done_ >= total_) return kBelowOne;
    return std::min(kBelowOne, static_cast<double>(done_) / static_cast<double>(total_));
  }
  void report(double fraction) {
    if (fraction <= reported_) return;
    reported_ = fraction;
    if (progress_) progress_(fraction);
  }

  static constexpr double kBelowOne = 0.9999;

  const HubClient::Progress& progress_;
  const std::uint64_t total_;
  std::mutex mutex_;
  // --- guarded by mutex_
  std::uint64_t done_ = 0;
  double reported_ = -1.0;
};

// Credits a file's bytes to the tracker once each, even when a transfer starts over.
class FileCredit {
 public:
  FileCredit(ProgressTracker& tracker, std::uint64_t alreadyCredited)
      : tracker_(tracker), credited_(alreadyCredited) {}
  void reach(std::uint64_t position) {
    if (position > credited_) {
      tracker_.add(position - credited_);
      credited_ = position;
    }
  }

 private:
  ProgressTracker& tracker_;
  std::uint64_t credited_;
};

void writeAll(int fd, const char* data, std::size_t size, const fs::path& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw HubError(HubError::Code::disk,
                     "Could not write " + path.string() + ": " + std::strerror(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The check the etag allows: SHA-256 of the content (large files), the git blob id (small
// files), or none (any other etag; the size is still checked).
class EtagCheck {
 public:
  EtagCheck(const std::string& etag, std::uint64_t size) : etag_(etag), size_(size) {
    if (isHex(etag, 64)) {
      hash_.emplace(crypto::ContentHash::Kind::sha256);
    } else if (isHex(etag, 40)) {
      hash_.emplace(crypto::ContentHash::Kind::sha1);
    }
    reset();
  }
  void reset() {
    if (!hash_) return;
    hash_->finishHex();
    if (isHex(etag_, 40)) {
      const std::string header = "blob " + std::to_string(size_);
      hash_->update(header.data(), header.size() + 1);  // with its NUL
    }
  }
  void update(const char* data, std::size_t size) {
    if (hash_) hash_->update(data, size);
  }
  // The digest when it differs from the etag; std::nullopt when it matches or cannot be checked.
  std::optional<std::string> mismatch() {
    if (!hash_) return std::nullopt;
    std::string digest = hash_->finishHex();
    if (digest == etag_) return std::nullopt;
    return digest;
  }

 private:
  std::string etag_;
  std::uint64_t size_;
  std::optional<crypto::ContentHash> hash_;
};

}  // namespace

HubClient::HubClient(Options options) : options_(std::move(options)), cache_(options_.cacheRoot) {
  while (!options_.endpoint.empty() && options_.endpoint.back() == '/') options_.endpoint.pop_back();
  if (options_.maxParallelFiles == 0) options_.maxParallelFiles = 1;
}

std::string HubClient::fileUrl(const RepoId& repo, std::string_view commit,
                               const fs::path& file) const {
  return options_.endpoint + "/" + urlEncode(repo.owner, false) + "/" + urlEncode(repo.name, false) +
         "/resolve/" + std::string(commit) + "/" + urlEncode(file.generic_string(), true);
}

HubClient::RepoInfo HubClient::repoInfo(const RepoId& repo, std::string_view revision,
                                        std::stop_token stop) const {
  HttpRequest request;
  request.url = options_.endpoint + "/api/models/" + urlEncode(repo.owner, false) + "/" +
                urlEncode(repo.name, false) + "/revision/" + urlEncode(revision, false);
  request.idleTimeout = options_.idleTimeout;
  if (!options_.userAgent.empty()) request.headers.push_back("User-Agent: " + options_.userAgent);
  const HttpResponse response = performHubRequest(request, stop);
  const std::string what = "The model " + repo.text() + " at revision '" + std::string(revision) + "'";
  if (response.status != 200) throwHttpError(response, what);
  return parseRepoInfo(repo, response.body);
}

HubClient::RepoInfo HubClient::parseRepoInfo(const RepoId& repo, std::string_view body) {
  const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object() || !json.contains("sha") || !json["sha"].is_string() ||
      !isCommitHash(json["sha"].get<std::string>())) {
    throw HubError(HubError::Code::invalidResponse,
                   "The hub's answer for " + repo.text() + " names no commit.");
  }
  RepoInfo info;
  info.commit = json["sha"].get<std::string>();
  if (json.contains("siblings")) {
    if (!json["siblings"].is_array()) {
      throw HubError(HubError::Code::invalidResponse,
                     "The hub's file list for " + repo.text() + " cannot be read.");
    }
    for (const auto& sibling : json["siblings"]) {
      if (!sibling.is_object() || !sibling.contains("rfilename") || !sibling["rfilename"].is_string()) {
        throw HubError(HubError::Code::invalidResponse,
                       "The hub's file list for " + repo.text() + " cannot be read.");
      }
      std::string name = sibling["rfilename"].get<std::string>();
      if (!safeRelativePath(name)) {
        throw HubError(HubError::Code::unsafePath,
                       "The hub listed an unsafe file name for " + repo.text() + ": '" + name + "'.");
      }
      info.files.push_back(std::move(name));
    }
  }
  return info;
}

namespace {

struct Item {
  fs::path file;
  bool present = false;
  FileMeta meta;
  std::uint64_t bytesOnDisk = 0;  // of the blob or its partial transfer, before this run
};

// What a previous run left of the item's blob counts as done from the start.
std::uint64_t bytesOnDisk(const HubCache& cache, const RepoId& repo, const FileMeta& meta) {
  std::error_code ec;
  const fs::path blob = cache.blobPath(repo, meta.etag);
  if (fs::file_size(blob, ec) == meta.size && !ec) return meta.size;
  const auto partial = fs::file_size(fs::path(blob.string() + ".incomplete"), ec);
  return !ec && partial <= meta.size ? partial : 0;
}

FileMeta headFile(std::string url, std::string_view commit, const HubClient::Options& options,
                  const std::string& name, std::stop_token stop) {
  for (int hop = 0; hop < 5; ++hop) {
    HttpRequest request;
    request.method = HttpRequest::Method::head;
    request.url = url;
    request.headers = {"Accept-Encoding: identity"};
    if (!options.userAgent.empty()) request.headers.push_back("User-Agent: " + options.userAgent);
    request.idleTimeout = options.idleTimeout;
    const HttpResponse response = performHubRequest(request, stop);
    const bool redirect = response.status >= 300 && response.status < 400;
    if (response.status >= 400 || (!redirect && response.status != 200)) {
      throwHttpError(response, "The file '" + name + "'");
    }
    const auto location = response.header("location");
    if (redirect && !location) {
      throw HubError(HubError::Code::invalidResponse, "The hub redirected '" + name + "' nowhere.");
    }
    // A redirect without the linked file's metadata stays on the hub (a renamed repository).
    if (redirect && !response.header("x-linked-etag")) {
      url = resolveUrl(url, *location);
      continue;
    }
    FileMeta meta;
    meta.downloadUrl = redirect ? resolveUrl(url, *location) : url;
    if (const auto repoCommit = response.header("x-repo-commit"); repoCommit && *repoCommit != commit) {
      throw HubError(HubError::Code::invalidResponse,
                     "The hub answered for '" + name + "' from another commit (" + *repoCommit + ").");
    }
    const auto etag = response.header("x-linked-etag") ? response.header("x-linked-etag")
                                                        : response.header("etag");
    const auto size = response.header("x-linked-size")
                          ? parseSize(response.header("x-linked-size"))
                          : (redirect ? std::nullopt : parseSize(response.header("content-length")));
    if (!etag || !size) {
      throw HubError(HubError::Code::invalidResponse,
                     "The hub did not state the size and checksum of '" + name + "'.");
    }
    meta.etag = normalizeEtag(*etag);
    meta.size = *size;
    if (!isSafeEtag(meta.etag)) {
      throw HubError(HubError::Code::unsafePath,
                     "The hub stated an unusable checksum for '" + name + "': " + meta.etag);
    }
    return meta;
  }
  throw HubError(HubError::Code::invalidResponse, "Too many redirects for '" + name + "'.");
}

// Puts the file's content at blobs/<etag>, resuming blobs/<etag>.incomplete, checked against
// the stated size and hash.
void fetchBlob(const HubCache& cache, const RepoId& repo, const Item& item,
               const HubClient::Options& options, ProgressTracker& tracker, std::stop_token stop) {
  const FileMeta& meta = item.meta;
  const std::string name = item.file.generic_string();
  const fs::path blob = cache.blobPath(repo, meta.etag);
  std::error_code ec;
  fs::create_directories(blob.parent_path(), ec);
  if (ec) {
    throw HubError(HubError::Code::disk,
                   "Could not create " + blob.parent_path().string() + ": " + ec.message());
  }
  FileCredit credit(tracker, item.bytesOnDisk);
  BlobLock lock(cache.lockPath(repo, meta.etag), stop);

  if (fs::is_regular_file(blob, ec)) {
    if (fs::file_size(blob, ec) == meta.size && !ec) {
      credit.reach(meta.size);
      return;
    }
    fs::remove(blob, ec);  // a blob of the wrong size is not this content
  }

  const fs::path partial = fs::path(blob.string() + ".incomplete");
  const int fd = ::open(partial.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw HubError(HubError::Code::disk, "Could not open " + partial.string() + ": " + std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  EtagCheck check(meta.etag, meta.size);
  std::uint64_t position = 0;
  // Resume: what is already there is hashed first and counted as done.
  const off_t existing = ::lseek(fd, 0, SEEK_END);
  if (existing > 0 && static_cast<std::uint64_t>(existing) <= meta.size) {
    ::lseek(fd, 0, SEEK_SET);
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      check.update(buffer.data(), static_cast<std::size_t>(n));
      position += static_cast<std::uint64_t>(n);
    }
    credit.reach(position);
  } else if (existing != 0) {
    if (::ftruncate(fd, 0) != 0) {
      throw HubError(HubError::Code::disk, "Could not reset " + partial.string());
    }
  }

  auto restart = [&] {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
      throw HubError(HubError::Code::disk, "Could not reset " + partial.string());
    }
    check.reset();
    position = 0;
  };

  for (int attempt = 0; attempt < 2; ++attempt) {
    if (position == meta.size) break;  // an earlier run fetched it all
    HttpRequest request;
    request.url = meta.downloadUrl;
    request.followRedirects = true;
    request.idleTimeout = options.idleTimeout;
    request.headers = {"Accept-Encoding: identity"};
    if (!options.userAgent.empty()) request.headers.push_back("User-Agent: " + options.userAgent);
    const std::uint64_t from = position;
    if (from > 0) request.headers.push_back("Range: bytes=" + std::to_string(from) + "-");
    request.onHeaders = [&](long status, const std::map<std::string, std::string>& headers) {
      if (status == 200 && from > 0) {
        restart();  // the server sends the whole file
      } else if (status == 206) {
        auto range = headers.find("content-range");
        const std::string expected = "bytes " + std::to_string(from) + "-";
        if (range == headers.end() || !range->second.starts_with(expected)) {
          throw HubError(HubError::Code::invalidResponse,
                         "The hub resumed '" + name + "' at the wrong place.");
        }
      }
      if (::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) {
        throw HubError(HubError::Code::disk, "Could not seek in " + partial.string());
      }
    };
    request.sink = [&](const char* data, std::size_t size) {
      if (position + size > meta.size) {
        throw HubError(HubError::Code::integrity,
                       "The hub sent more of '" + name + "' than its stated size of " +
                           std::to_string(meta.size) + " bytes.");
      }
      writeAll(fd, data, size, partial);
      check.update(data, size);
      position += size;
      credit.reach(position);
    };
    HttpResponse response;
    try {
      response = performHubRequest(request, stop);
    } catch (const HubError& e) {
      if (e.code() == HubError::Code::integrity) {
        fs::remove(partial, ec);
      }
      throw;
    }
    if (response.status == 416 && from > 0) {
      restart();  // what we hold does not fit the file any more: start over once
      continue;
    }
    if (response.status != 200 && response.status != 206) {
      throwHttpError(response, "The file '" + name + "'");
    }
    break;
  }

  if (position != meta.size) {
    throw HubError(HubError::Code::network,
                   "The transfer of '" + name + "' ended early (" + std::to_string(position) +
                       " of " + std::to_string(meta.size) + " bytes); it resumes on the next try.");
  }
  if (const auto digest = check.mismatch()) {
    fs::remove(partial, ec);
    throw HubError(HubError::Code::integrity,
                   "The downloaded file '" + name + "' does not match the hub's checksum " +
                       meta.etag + " (got " + *digest + ").");
  }
  if (::fsync(fd) != 0) {
    throw HubError(HubError::Code::disk, "Could not write " + partial.string() + ": " + std::strerror(errno));
  }
  fs::rename(partial, blob, ec);
  if (ec) {
    throw HubError(HubError::Code::disk, "Could not store " + blob.string() + ": " + ec.message());
  }
}

}  // namespace

fs::path HubClient::downloadSnapshot(const RepoId& repo, std::string_view revision,
                                     const std::vector<std::string>& patterns,
                                     const Progress& progress, std::stop_token stop) const {
  const RepoInfo info = repoInfo(repo, revision, stop);
  const std::vector<std::string> matched = filterByPatterns(info.files, patterns);

  std::vector<Item> items;
  std::uint64_t presentBytes = 0;
  for (const auto& name : matched) {
    Item item;
    item.file = *safeRelativePath(name);
    item.present = cache_.hasFile(repo, info.commit, item.file);
    if (item.present) {
      std::error_code ec;
      presentBytes += fs::file_size(cache_.snapshotFolder(repo, info.commit) / item.file, ec);
    }
    items.push_back(std::move(item));
  }
  std::vector<Item*> missing;
  for (auto& item : items) {
    if (!item.present) missing.push_back(&item);
  }

  std::uint64_t total = presentBytes;
  std::optional<ProgressTracker> tracker;
  if (!missing.empty()) {
    WorkerPool pool(std::min(options_.maxParallelFiles, missing.size()));
    {
      TaskGroup<void> group(stop, pool);
      for (Item* item : missing) {
        group.spawn([this, item, &repo, &info](std::stop_token s) {
          item->meta = headFile(fileUrl(repo, info.commit, item->file), info.commit, options_,
                                item->file.generic_string(), s);
        });
      }
      group.waitAll();
    }
    std::uint64_t done = presentBytes;
    for (Item* item : missing) {
      total += item->meta.size;
      item->bytesOnDisk = bytesOnDisk(cache_, repo, item->meta);
      done += item->bytesOnDisk;
    }
    tracker.emplace(progress, total);
    tracker->add(done);
    tracker->start();
    {
      TaskGroup<void> group(stop, pool);
      for (Item* item : missing) {
        group.spawn([this, item, &repo, &tracker](std::stop_token s) {
          fetchBlob(cache_, repo, *item, options_, *tracker, s);
        });
      }
      group.waitAll();
    }
  } else {
    tracker.emplace(progress, total);
  }
  throwIfCancelled(stop);

  // Every blob is in and checked: only now do the files enter the snapshot.
  const fs::path snapshot = cache_.snapshotFolder(repo, info.commit);
  std::error_code ec;
  fs::create_directories(snapshot, ec);
  if (ec) throw HubError(HubError::Code::disk, "Could not create " + snapshot.string() + ": " + ec.message());
  for (const Item* item : missing) cache_.linkIntoSnapshot(repo, info.commit, item->file, item->meta.etag);
  if (!isCommitHash(revision)) cache_.writeRef(repo, revision, info.commit);
  tracker->finish();
  return snapshot;
}

}  // namespace vantorel::hub
