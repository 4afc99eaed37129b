#pragma once

// The keyword view of every clip the search has seen, prepared once and kept, so that a query
// scores only the clips that share one of its terms or hold its phrase instead of lower-casing and
// tokenising every summary again. A clip is prepared again whenever its summary, tags, URL or
// category differ from what was prepared, so the view follows the store's writes whatever path
// the clips take to the search; clips no call has passed for a while are let go, with the tokens
// no clip holds any more. Thread-safe: queries over prepared clips run side by side, and calls
// that find the same clips unprepared wait for one preparation, which runs on the shared pool.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogkit/data/video_asset.h"
#include "catalogkit/search/search_types.h"
#include "platform/foundation/uuid.h"

namespace vantorel::catalogkit {

class KeywordIndex {
 public:
  // What one call did: how many clips it prepared, how many it scored and how many idle ones it
  // let go.
  struct CallStats {
    std::size_t prepared = 0;
    std::size_t scored = 0;
    std::size_t pruned = 0;
  };

  KeywordIndex();
  ~KeywordIndex();
  KeywordIndex(const KeywordIndex&) = delete;
  KeywordIndex& operator=(const KeywordIndex&) = delete;

  // The one the search uses.
  static KeywordIndex& shared();

  // HybridScoring::lexicalScores, score for score: df and N over the passed clips only.
  ScoreMap scores(std::string_view query, std::span<const VideoAsset> assets, CallStats* stats = nullptr);

  std::size_t preparedClipCount() const;
  // The distinct tokens of the prepared clips' summaries and tags.
  std::size_t tokenCount() const;

 private:
  struct Source;
  struct Prepared;
  struct Entry;
  struct Preparation;

  // Prepares the clips at `stale` on the pool and installs them, or waits for (and helps) the
  // preparation another call is running; false when it only waited.
  bool prepare(std::span<const VideoAsset> assets, const std::vector<std::size_t>& stale);
  void install(std::vector<std::pair<Uuid, Prepared>>& prepared);
  // Takes the entry out of the postings and the slots; the caller erases it from entries_.
  void removeLocked(const Entry& entry);
  // The same for many entries at once, in one pass over the postings they hold.
  void removeManyLocked(const std::vector<const Entry*>& gone);
  void unlinkLocked(std::vector<std::vector<std::uint32_t>>& postings, std::uint32_t token, std::uint32_t at,
                    bool summary);
  std::size_t pruneIfLarge(std::uint64_t call, std::size_t passed);
  std::uint32_t tokenIdLocked(const std::string& token);

  // Held only to look at or set preparing_, never with mutex_.
  std::mutex preparingMutex_;
  std::shared_ptr<Preparation> preparing_;

  mutable std::shared_mutex mutex_;
  std::atomic<std::uint64_t> calls_{0};
  // No clip can have been idle long enough before this call, but for one that a call running
  // during the last prune marked with its older number, which then goes a few calls later.
  std::atomic<std::uint64_t> pruneFrom_{0};
  // --- guarded by mutex_
  std::unordered_map<Uuid, std::unique_ptr<Entry>> entries_;
  std::vector<Entry*> slots_;  // slot -> its entry, null when free
  std::vector<std::uint32_t> freeSlots_;
  std::unordered_map<std::string, std::uint32_t> tokenIds_;
  std::vector<const std::string*> tokenNames_;  // token id -> its key in tokenIds_, null when free
  std::vector<std::uint32_t> freeTokens_;
  std::vector<std::vector<std::uint32_t>> summaryPostings_;  // token id -> slots whose summary holds it
  std::vector<std::vector<std::uint32_t>> tagPostings_;      // token id -> slots whose tags hold it
};

}  // namespace vantorel::catalogkit
