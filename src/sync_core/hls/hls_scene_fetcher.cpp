/*
 * Downloads the segments that cover a time range of an encrypted stream, decrypts them and joins
 * them into one mp4 file. The public calls lead to fetchKeeping, which looks in the cache, opens
 * the playlists, selects segments through HLSPlaylistIndex and lets child threads fetch them while
 * the calling thread writes them in order. The data goes to a work file that gets its final name
 * only when complete. Registrations with HLSStreamCache keep the work file, and then the result,
 * from being evicted during the fetch.
 */
#include "sync_core/hls/hls_scene_fetcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/text.h"
#include "platform/foundation/user_folders.h"
#include "sync_core/hls/aes128_cbc.h"
#include "sync_core/hls/hls_manifest.h"
#include "sync_core/hls/hls_stream_format.h"

namespace vantorel::sync_core {
namespace fs = std::filesystem;

namespace {

std::string describeRange(const char* what, double start, double end) {
  return std::string(what) + " (" + std::to_string(start) + " s to " + std::to_string(end) + " s)";
}

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The work file: open for writing until closed; removed unless released.
class WorkFile {
 public:
  explicit WorkFile(fs::path path) : path_(std::move(path)) {
    // O_EXCL makes the open fail if the name exists, so two fetches can never write into one file.
    // The destructor does not run after a throw here, so the other fetch's file stays.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) throwErrno("Could not create the work file " + path_.string());
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;
  ~WorkFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!released_) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }

  // A write may take only part of the bytes: if 6 of 10 are taken, the next call starts at offset
  // 6 with 4 left. A call interrupted by a signal is repeated.
  void write(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throwErrno("Could not write the work file " + path_.string());
      }
      done += static_cast<std::size_t>(n);
    }
  }
  void close() {
    const int fd = fd_;
    // Cleared before the close, so that the destructor does not close the same number again after
    // a failure, when it may already belong to another file.
    fd_ = -1;
    if (::close(fd) != 0) throwErrno("Could not close the work file " + path_.string());
  }
  void moveTo(const fs::path& target) {
    fs::rename(path_, target);
    // Set only after the rename has succeeded; if it throws, the destructor still removes the work
    // file.
    released_ = true;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool released_ = false;
};

// Ends a registration when the scope ends, unless it was handed on.
struct Registration {
  std::optional<Uuid> id;
  ~Registration() {
    if (id) HLSStreamCache::endWork(*id);
  }
};

void prepareDirectory(const fs::path& target) {
  std::error_code ec;
  // Has to be read before create_directories, after which the folder exists in either case. A
  // folder that was already there and is not the cache keeps its permissions.
  const bool existed = fs::exists(target, ec);
  fs::create_directories(target);
  // Decrypted copies of shared media: a folder we make, and the cache folder always, are ours alone.
  const bool isCache = target.lexically_normal() == HLSStreamCache::directory().lexically_normal();
  if ((isCache || !existed) && !ensurePrivateDirectory(target)) {
    throw std::runtime_error("The folder " + target.string() + " for fetched scenes is not a private folder of this user.");
  }
}

}  // namespace

HLSSceneFetchError::HLSSceneFetchError(Code code, double start, double end, double duration)
    : std::runtime_error(code == Code::invalidRange
                             ? describeRange("The scene range is not valid", start, end)
                             : describeRange("The scene range lies outside the clip", start, end) +
                                   ", which lasts " + std::to_string(duration) + " s."),
      code_(code), start_(start), end_(end), duration_(duration) {}

HLSSceneFetcher::HLSSceneFetcher(std::string clipID, SecretBytes clipKey,
                                 std::optional<std::string> publishedPrefix,
                                 std::shared_ptr<HLSPlaybackBackend> backend, EntryPlaylist entry)
    : clipID_(text::asciiLowercased(std::move(clipID))), clipKey_(std::move(clipKey)),
      publishedPrefix_(std::move(publishedPrefix)), backend_(std::move(backend)), entry_(entry) {
  // File names are appended directly to the prefix, so "a/b" has to become "a/b/".
  if (publishedPrefix_ && !publishedPrefix_->ends_with('/')) publishedPrefix_->push_back('/');
}

// The hash is checked on the bytes as fetched, before decryption, so altered data never reaches
// the cipher. Several child threads run this at once, so it must not change members.
std::vector<std::uint8_t> HLSSceneFetcher::fetchSegment(const std::string& basePath,
                                                        const HLSPlaylistIndex::Entry& entry,
                                                        const std::string& token, std::stop_token stop) const {
  const std::string bytes = backend_->fetchSegment(basePath + entry.name, token, stop);
  const std::span encrypted(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  HLSManifest::requireMatch(encrypted, entry.sha256, entry.name);
  return AES128CBC::decrypt(encrypted, clipKey_.bytes(), entry.iv);
}

HLSFetchedRange HLSSceneFetcher::fetch(const fs::path& targetDirectory, const Progress& progress, double start,
                                       double end, std::stop_token stop) const {
  // Outlives the eviction inside fetchKeeping and ends the result's registration as this function
  // returns.
  Registration keep;
  return fetchKeeping(targetDirectory, progress, start, end, keep.id, stop);
}

HLSFetchedRange HLSSceneFetcher::fetchWholeClip(const fs::path& targetDirectory, const Progress& progress,
                                                std::stop_token stop) const {
  // The infinite end is clamped to the clip's length by covering, so the length need not be known
  // beforehand.
  return fetch(targetDirectory, progress, 0, std::numeric_limits<double>::infinity(), stop);
}

HLSFetchedRange HLSSceneFetcher::fetchKeeping(const fs::path& targetDirectory, const Progress& progress,
                                              double start, double end, std::optional<Uuid>& resultRegistration,
                                              std::stop_token stop) const {
  // Written as a negated condition so that NaN is refused too: its comparisons are false. An
  // infinite end passes.
  if (!(start >= 0 && start < end)) throw HLSSceneFetchError::invalidRange(start, end);
  const std::string prefix = HLSStreamCache::keyPrefix(clipID_, publishedPrefix_.value_or(""), start, end);
  // A hit returns before the backend is asked for anything, and leaves resultRegistration as it
  // was.
  if (auto cached = HLSStreamCache::cachedRange(targetDirectory, prefix)) {
    if (progress) progress(1.0);
    return *cached;
  }

  const HLSPlaybackSession session = backend_->playbackSession(clipID_, std::nullopt, stop);
  // A published prefix replaces the session's path, but the session's token is still used for the
  // downloads.
  const std::string basePath = publishedPrefix_ ? *publishedPrefix_ : session.pathPrefix;
  const auto bytesOf = [](const std::string& sealed) {
    return std::span(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size());
  };
  const std::string sealed = backend_->fetchSegment(basePath + hls_files::kSealedMediaPlaylist, session.token, stop);
  if (entry_ == EntryPlaylist::master) {
    const std::string sealedMaster =
        backend_->fetchSegment(basePath + hls_files::kSealedMasterPlaylist, session.token, stop);
    const std::string master = HLSManifest::open(bytesOf(sealedMaster), clipKey_.bytes(), clipID_);
    // Checks the sealed media playlist against the hash in the master before it is opened, so both
    // must come from the same publication.
    HLSManifest::requireVariant(HLSManifest::variantHashes(master), hls_files::kMediaPlaylist, bytesOf(sealed));
  }
  const std::string text = HLSManifest::open(bytesOf(sealed), clipKey_.bytes(), clipID_);
  const HLSPlaylistIndex index(text);
  const std::vector<HLSPlaylistIndex::Entry> selected = index.covering(start, end);
  if (selected.empty()) throw HLSSceneFetchError::rangeOutsideClip(start, end, index.duration());
  const std::size_t n = selected.size();

  prepareDirectory(targetDirectory);
  // The random part keeps parallel fetches into one folder apart. Working inside the target folder
  // keeps the later rename within one directory.
  WorkFile work(targetDirectory / (".work-" + Uuid::random().toString().substr(0, 8) + ".mp4"));
  Registration workRegistration;
  workRegistration.id = HLSStreamCache::beginWork(work.path());

  // The initialization section counts as one unit beside the n segments: with n = 3 the reports
  // are 0.25, 0.5, 0.75 and 1. They count downloads, so 1 is reported before the file has its
  // final name.
  const auto report = [&](std::size_t completed) {
    if (progress) progress(static_cast<double>(completed + 1) / static_cast<double>(n + 1));
  };

  std::int64_t byteCount = 0;
  {
    // Fetched and written before any child starts, because a fragmented mp4 needs its
    // initialization section ahead of the media.
    const auto init = fetchSegment(basePath, index.initSegment, session.token, stop);
    work.write(init);
    byteCount += static_cast<std::int64_t>(init.size());
    report(0);
  }

  // Downloads: at most kMaxInFlight at once, handed out in playlist order; results wait here
  // until every earlier one is written. Guarded by `mutex`: `done`.
  struct Completion {
    std::size_t index;
    std::vector<std::uint8_t> plain;
    std::exception_ptr error;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Completion> done;
  std::stop_source cancel;
  // Children watch cancel alone, so this passes the caller's stop on to them; JoinChildren uses
  // the same source when the scope ends early.
  std::stop_callback forward(stop, [&cancel] { cancel.request_stop(); });
  std::map<std::size_t, std::jthread> children;
  // Declared after the children's shared state, so running children are cancelled and joined
  // before any of it goes, whichever way this scope ends.
  struct JoinChildren {
    std::stop_source& cancel;
    std::map<std::size_t, std::jthread>& children;
    ~JoinChildren() {
      cancel.request_stop();
      children.clear();
    }
  } joinChildren{cancel, children};

  // Only the calling thread uses these, so they need no lock. They are destroyed before
  // joinChildren joins the threads, so a child must never touch them.
  std::size_t cursor = 0, nextToWrite = 0, completed = 0;
  std::map<std::size_t, std::vector<std::uint8_t>> waiting;
  const auto startMore = [&] {
    // The second limit bounds the decrypted segments held in memory, though those in flight can
    // still land beyond it. It cannot stall the loop: indexes are handed out in order, so when
    // later segments wait, the one at nextToWrite is already under way.
    while (cursor < n && children.size() < static_cast<std::size_t>(kMaxInFlight) &&
           waiting.size() < static_cast<std::size_t>(kMaxWaiting)) {
      const std::size_t index = cursor++;
      children.emplace(index, std::jthread([&, index] {
                         Completion completion{index, {}, nullptr};
                         try {
                           completion.plain = fetchSegment(basePath, selected[index], session.token, cancel.get_token());
                         } catch (...) {
                           // An exception that left the thread function would end the process. It
                           // travels in the completion instead, so each child delivers exactly one
                           // and the waiting loop is not left hanging.
                           completion.error = std::current_exception();
                         }
                         std::lock_guard lock(mutex);
                         done.push_back(std::move(completion));
                         changed.notify_all();
                       }));
    }
  };

  startMore();
  while (nextToWrite < n) {
    Completion completion;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return !done.empty(); });
      completion = std::move(done.front());
      done.pop_front();
    }
    // Erasing also frees a slot, which startMore fills at the end of this round.
    children.erase(completion.index);  // joins: the child has delivered
    // Leaving by exception cancels and joins the other children, then removes the work file.
    if (completion.error) std::rethrow_exception(completion.error);
    waiting.emplace(completion.index, std::move(completion.plain));
    ++completed;
    report(completed);
    // Writes every segment that is now next in line: if 1 and 2 are waiting when 0 arrives, all
    // three are written in this loop.
    for (auto it = waiting.find(nextToWrite); it != waiting.end(); it = waiting.find(nextToWrite)) {
      work.write(it->second);
      byteCount += static_cast<std::int64_t>(it->second.size());
      waiting.erase(it);
      ++nextToWrite;
    }
    startMore();
  }
  // A stop that comes after the last segment has arrived still ends the fetch here, before a
  // finished file appears.
  throwIfCancelled(stop);

  work.close();
  // The times of the whole segments, not of the request: asking for 5 to 9 s with segments at 4 to
  // 8 and 8 to 10.5 gives 4 to 10.5.
  const double mediaStart = selected.front().start;
  const double mediaEnd = selected.back().end();
  const fs::path finalURL = targetDirectory / HLSStreamCache::finishedName(prefix, mediaStart, mediaEnd);
  // The result stays registered until the caller has it, so the eviction below (or another
  // fetch's) cannot take the file this fetch returns.
  resultRegistration = HLSStreamCache::beginWork(finalURL);
  try {
    std::error_code ec;
    fs::remove(finalURL, ec);
    work.moveTo(finalURL);
  } catch (...) {
    HLSStreamCache::endWork(*resultRegistration);
    // Reset so that the caller's Registration does not end the same registration a second time.
    resultRegistration.reset();
    throw;
  }
  HLSStreamCache::evict(HLSStreamCache::maxBytes);
  return HLSFetchedRange{finalURL, mediaStart, mediaEnd, static_cast<std::int64_t>(n), byteCount};
}

// Returns the first match in directory order, which is not sorted. The dash after the id keeps a
// longer id with the same beginning from matching, and work files start with ".work-", so an
// unfinished one is not returned.
std::optional<fs::path> HLSSceneFetcher::cachedSceneURL(const std::string& clipID) {
  const std::string prefix = text::asciiLowercased(clipID) + "-";
  const fs::path folder = HLSStreamCache::directory();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix) && name.find("-all-") != std::string::npos && name.ends_with(".mp4")) {
      HLSStreamCache::touch(it->path());
      return it->path();
    }
  }
  return std::nullopt;
}

// clipID and fetcher have to mean the same clip: the first serves the cache lookup, the second the
// download, and nothing here compares them.
fs::path HLSSceneFetcher::ensureWholeClip(const std::string& clipID, const HLSSceneFetcher& fetcher,
                                          std::stop_token stop) {
  if (auto cached = cachedSceneURL(clipID)) return *cached;
  Registration keep;
  const HLSFetchedRange result = fetcher.fetchKeeping(HLSStreamCache::directory(), nullptr, 0,
                                                      std::numeric_limits<double>::infinity(), keep.id, stop);
  // fetchKeeping evicts only after a download, so this also covers the case where it found its
  // range in the cache. keep still holds the registration of a new file at this point.
  HLSStreamCache::evict(HLSStreamCache::maxBytes);
  return result.url;
}

}  // namespace vantorel::sync_core
