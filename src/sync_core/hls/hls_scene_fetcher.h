#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/foundation/secret_bytes.h"
#include "sync_core/hls/hls_cloud_client.h"
#include "sync_core/hls/hls_playlist_index.h"
#include "sync_core/hls/hls_stream_cache.h"

namespace vantorel::sync_core {

// Failures of a range fetch of its own; equal when case and every payload value are equal.
class HLSSceneFetchError : public std::runtime_error {
 public:
  enum class Code { invalidRange, rangeOutsideClip };

  static HLSSceneFetchError invalidRange(double start, double end) { return {Code::invalidRange, start, end, 0}; }
  static HLSSceneFetchError rangeOutsideClip(double start, double end, double duration) {
    return {Code::rangeOutsideClip, start, end, duration};
  }

  Code code() const { return code_; }
  double start() const { return start_; }
  double end() const { return end_; }
  double duration() const { return duration_; }  // rangeOutsideClip only
  bool operator==(const HLSSceneFetchError& other) const {
    return code_ == other.code_ && start_ == other.start_ && end_ == other.end_ && duration_ == other.duration_;
  }

 private:
  HLSSceneFetchError(Code code, double start, double end, double duration);
  Code code_;
  double start_, end_, duration_;
};

// Turns a time range of a published encrypted stream into one decrypted fragmented-MP4 file:
// the initialization section and the covering segments of the main media playlist, decrypted
// and written in order, named and kept by HLSStreamCache. Immutable; fetches may run at once.
class HLSSceneFetcher {
 public:
  using Progress = std::function<void(double fraction)>;  // called on the fetching thread

  static constexpr int kMaxInFlight = 3;
  // Finished segments that may wait for an earlier, slower one before no new download starts:
  // memory stays bounded when one segment stalls.
  static constexpr int kMaxWaiting = 3;

  // Which playlist the upload's entry is: under a master, the media playlist is checked against
  // the hash the master gives it before it is opened.
  enum class EntryPlaylist { media, master };

  HLSSceneFetcher(std::string clipID, SecretBytes clipKey, std::optional<std::string> publishedPrefix,
                  std::shared_ptr<HLSPlaybackBackend> backend, EntryPlaylist entry);

  const std::string& clipID() const { return clipID_; }
  const std::optional<std::string>& publishedPrefix() const { return publishedPrefix_; }

  // The segments covering [start, end) in one file in `targetDirectory` (created, mode 0700 when
  // new), answered from the cache when that range of this upload is there. Blocks. Throws
  // HLSSceneFetchError, the backend's errors, HLSAuthoringError (opening, parsing, decryption;
  // fileMismatch for a file or media playlist that is not the one its playlist vouches for),
  // std::filesystem/system errors, CancellationError; a failure leaves no file behind.
  HLSFetchedRange fetch(const std::filesystem::path& targetDirectory, const Progress& progress, double start,
                        double end, std::stop_token stop = {}) const;
  HLSFetchedRange fetchWholeClip(const std::filesystem::path& targetDirectory, const Progress& progress,
                                 std::stop_token stop = {}) const;

  // A cached whole-clip file of the clip (any upload), touched; none when there is none.
  static std::optional<std::filesystem::path> cachedSceneURL(const std::string& clipID);
  // The cached whole-clip file, fetched into the cache first when there is none.
  static std::filesystem::path ensureWholeClip(const std::string& clipID, const HLSSceneFetcher& fetcher,
                                               std::stop_token stop = {});

 private:
  HLSFetchedRange fetchKeeping(const std::filesystem::path& targetDirectory, const Progress& progress,
                               double start, double end, std::optional<Uuid>& resultRegistration,
                               std::stop_token stop) const;
  std::vector<std::uint8_t> fetchSegment(const std::string& basePath, const HLSPlaylistIndex::Entry& entry,
                                         const std::string& token, std::stop_token stop) const;

  std::string clipID_;
  SecretBytes clipKey_;
  std::optional<std::string> publishedPrefix_;
  std::shared_ptr<HLSPlaybackBackend> backend_;
  EntryPlaylist entry_;
};

}  // namespace vantorel::sync_core
