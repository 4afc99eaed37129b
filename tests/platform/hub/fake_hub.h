#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vantorel::hub::testing {

// A loopback model hub speaking the public hub's HTTP API: the revision answer ("sha",
// "siblings"), the tree listing the public Python client reads, HEAD/GET on
// /{repo}/resolve/{rev}/{file} with ETag and X-Repo-Commit, and for large ("LFS") files a 302
// to /cdn/<sha256> with X-Linked-Etag and X-Linked-Size. Content honours Range. Faults can be
// injected per file.
class FakeHub {
 public:
  struct File {
    std::string name;
    std::shared_ptr<const std::string> content;
    bool lfs = false;
  };

  FakeHub();
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  std::string endpoint() const;

  void addRepo(const std::string& repo, const std::string& commit, std::vector<File> files);
  // A name that the listing carries but that has no content (refused names).
  void addListedName(const std::string& repo, const std::string& name);

  // --- Faults, per file name
  // The next `times` content transfers of `name` break off after `bytes` bytes.
  void cutAfter(const std::string& name, std::size_t bytes, int times = 1);
  // Serve `name` with its first byte changed (the stated size and checksum stay).
  void setCorrupt(const std::string& name, bool corrupt);
  // The next `times` content transfers of `name` send the file up to `bytes` (counted from its
  // start), then stall until releaseStalls() and never complete.
  void stallAfter(const std::string& name, std::size_t bytes, int times = 1);
  // Content transfers of `name` stall (send nothing) until releaseStalls().
  void setStall(const std::string& name, bool stall);
  // Content transfers of `name` wait (send nothing) until releaseStalls(), then complete.
  void setHold(const std::string& name, bool hold);
  void releaseStalls();
  // The first content transfers wait until `count` of them are in flight (or 5 seconds pass).
  void holdUntilInFlight(std::size_t count);

  // --- What the server saw
  int contentRequests(const std::string& name) const;  // GETs of the content
  int totalContentRequests() const;
  // Every request naming the repository (its revision, its listing, a file), served or not.
  int requestsFor(const std::string& repo) const;
  std::vector<std::string> rangesSeen(const std::string& name) const;
  std::size_t maxInFlight() const { return maxInFlight_.load(); }
  std::size_t stalledNow() const;  // stalled or held transfers waiting now

  static std::string sha256Hex(const std::string& data);
  static std::string gitBlobId(const std::string& data);

 private:
  struct Repo {
    std::string commit;
    std::vector<File> files;
    std::vector<std::string> extraNames;
  };
  struct FileState {
    int cutTimes = 0;
    std::size_t cutBytes = 0;
    bool corrupt = false;
    bool stall = false;
    bool hold = false;
    int stallAfterTimes = 0;
    std::size_t stallAfterBytes = 0;
    int contentRequests = 0;
    std::vector<std::string> ranges;
  };

  void install();
  const File* findFile(const std::string& repo, const std::string& name, std::string* commit) const;
  const File* findBySha(const std::string& sha) const;
  void serveContent(const File& file, const std::string& rangeHeader, void* response);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // --- guarded by mutex_
  std::map<std::string, Repo> repos_;
  std::map<std::string, FileState> state_;
  std::map<std::string, std::string> shaOf_;  // file name -> sha256 (for LFS lookups)
  std::map<std::string, int> repoRequests_;
  bool released_ = false;
  std::size_t stalled_ = 0;
  std::size_t holdCount_ = 0;
  std::size_t inFlight_ = 0;

  std::atomic<std::size_t> maxInFlight_{0};
};

}  // namespace vantorel::hub::testing
