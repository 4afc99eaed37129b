#pragma once

// The keyword view of every clip the search has seen, prepared once and kept, so that a query
// scores only the clips that share one of its terms or hold its phrase instead of lower-casing and
// tokenising every summary again. A clip is prepared again whenever its summary, tags, URL or
// category differ from what was prepared, so the view follows the store's writes whatever path
// the clips take to the search; clips no call has passed for a while are let go. Thread-safe:
// queries over prepared clips run side by side.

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
  // What one call did: how many clips it prepared and how many it scored.
  struct CallStats {
    std::size_t prepared = 0;
    std::size_t scored = 0;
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

 private:
  struct Source;
  struct Prepared;
  struct Entry;

  void install(std::vector<std::pair<Uuid, Prepared>> prepared);
  void removeLocked(const Entry& entry);
  void pruneIfLarge(std::uint64_t call, std::size_t passed);
  std::uint32_t tokenIdLocked(const std::string& token);

  mutable std::shared_mutex mutex_;
  std::atomic<std::uint64_t> calls_{0};
  // --- guarded by mutex_
  std::unordered_map<Uuid, std::unique_ptr<Entry>> entries_;
  std::vector<Entry*> slots_;  // slot -> its entry, null when free
  std::vector<std::uint32_t> freeSlots_;
  std::unordered_map<std::string, std::uint32_t> tokenIds_;
  std::vector<std::vector<std::uint32_t>> summaryPostings_;  // token id -> slots whose summary holds it
  std::vector<std::vector<std::uint32_t>> tagPostings_;      // token id -> slots whose tags hold it
};

}  // namespace vantorel::catalogkit
