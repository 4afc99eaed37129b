/*
 * Stands in for the hosted server, the proxy worker and the timers, so that several coordinators
 * can be tested in one process without network or real waiting. The backends keep no data of their
 * own: they hold a reference to one Server, which must outlive them, and lock its mutex for each
 * access to its state. A test scripts failures and races by setting fields on that Server, then
 * reads its counters and log to see what was called and in which order. Time comes from the test
 * too, which advances the manual clock and so runs the due timers on its own thread.
 */
#pragma once

// Doubles of the coordinator's neighbours: one shared in-memory server of sealed rows and
// escrow (the claim is atomic, as the table's unique key makes it), memory blocks, a proxy
// worker that counts passes, and a timer on a clock that moves only when the test says.

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/proxy/proxy_pass_seams.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/data/video_asset.h"
#include "platform/backend/rest_error.h"
#include "sync_core/sync/memory_block_sync.h"
#include "sync_core/sync/sync_ports.h"

namespace vantorel::app::testing {

struct Server {
  std::mutex mutex;
  // --- guarded by mutex
  std::map<std::string, sync_core::CatalogEnvelope> rows;
  // One slot for the account: claimEscrow fills it only while empty, uploadEscrow overwrites it.
  std::optional<sync_core::CryptoBox::EscrowBlob> escrow;
  int hideEscrowFetches = 0;  // fetches that see no escrow (a race lost later)
  bool dropEscrowUploads = false;  // another device's upload lands right after ours
  int loseNextPushReplies = 0;  // pushes stored whose answer never arrives
  int storedRows = 0;  // envelopes written over the server's life
  // Used up from the front, one per call, by catalog pushes and pulls alike.
  std::deque<std::exception_ptr> syncFailures;  // thrown by the next pushes or pulls
  int pushCalls = 0;
  int pullCalls = 0;
  std::vector<std::string> log;
  std::function<void()> onPull;  // outside the lock
  std::map<std::string, sync_core::MemoryBlockEnvelope> blocks;
  // Unlike syncFailures this is not used up: memory pulls and pushes keep failing until the test
  // clears it.
  std::optional<std::exception_ptr> memoryFailure;
  // The server's clock for the order pulls follow: each stored write reads its own updatedAt,
  // never going back.
  std::int64_t lastStamp = 0;
  // Call with the mutex held. After a write stamped 100, one with updatedAt 90 is also stamped 100
  // and one with 120 gets 120, so a late write of an old edit still lands at or after the cursors
  // already handed out. Catalog rows and memory blocks share this clock.
  std::int64_t stamp(std::int64_t updatedAt) { return lastStamp = std::max(lastStamp, updatedAt); }
};

class ServerBackend final : public sync_core::SyncBackend {
 public:
  explicit ServerBackend(Server& server) : s_(server) {}
  // pull without an id includes its starting time, so adding 1 makes the bound strict: since 100
  // returns rows changed at 101 or later.
  std::vector<sync_core::CatalogEnvelope> pullSince(std::int64_t sinceMs, int limit) override {
    return pull(sinceMs + 1, std::nullopt, limit);
  }
  std::vector<sync_core::CatalogEnvelope> pull(std::int64_t sinceMs, const std::optional<std::string>& sinceId,
                                               int limit) override {
    // The hook is copied under the lock and called after its release, so it may itself push to
    // this server; the mutex is not recursive and would deadlock otherwise. What the hook writes
    // is visible to this same pull.
    std::function<void()> hook;
    {
      std::lock_guard guard(s_.mutex);
      hook = s_.onPull;
    }
    if (hook) hook();
    std::lock_guard guard(s_.mutex);
    ++s_.pullCalls;
    s_.log.push_back("catalog-pull");
    failIfScripted();
    std::vector<sync_core::CatalogEnvelope> out;
    for (const auto& [id, e] : s_.rows) {
      // With an id the cursor is the pair of time and id, so rows sharing a time are not lost
      // between pages. Given (100,a), (100,b) and (101,a), a cursor of (100,a) returns the last
      // two; without an id, time 100 returns all three.
      const bool after = sinceId ? std::tie(e.serverChangedAt, e.id) > std::tie(sinceMs, *sinceId)
                                 : e.serverChangedAt >= sinceMs;
      if (after) out.push_back(e);
    }
    // The map is ordered by id, so the rows must be sorted by change time before the cut to the
    // limit. Cutting first could drop an early row that the next cursor would then pass over.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      return std::tie(a.serverChangedAt, a.id) < std::tie(b.serverChangedAt, b.id);
    });
    if (out.size() > static_cast<std::size_t>(limit)) out.resize(static_cast<std::size_t>(limit));
    return out;
  }
  void push(const std::vector<sync_core::CatalogEnvelope>& envelopes) override {
    std::lock_guard guard(s_.mutex);
    ++s_.pushCalls;
    s_.log.push_back("catalog-push");
    // A scripted failure throws before anything is stored, though the call is already counted and
    // logged.
    failIfScripted();
    for (const auto& e : envelopes) {
      auto it = s_.rows.find(e.id);
      // Only a strictly newer edit replaces a row. Over a row at 100, pushes at 90 or 100 change
      // nothing and 101 is stored, so sending the same envelope again does not raise storedRows.
      if (it == s_.rows.end() || e.updatedAt > it->second.updatedAt) {
        s_.rows[e.id] = e;
        s_.rows[e.id].serverChangedAt = s_.stamp(e.updatedAt);
        ++s_.storedRows;
      }
    }
    // Thrown after the loop, so the rows stay stored while the caller sees a failure.
    if (s_.loseNextPushReplies > 0) {
      --s_.loseNextPushReplies;
      throw std::runtime_error("The connection was lost before the answer arrived.");
    }
  }
  void uploadEscrow(const sync_core::CryptoBox::EscrowBlob& blob, std::int64_t) override {
    std::lock_guard guard(s_.mutex);
    if (s_.dropEscrowUploads) return;
    s_.escrow = blob;
  }
  std::optional<sync_core::CryptoBox::EscrowBlob> fetchEscrow() override {
    std::lock_guard guard(s_.mutex);
    // With the count at 2, the first two fetches report no escrow even if one is stored, and the
    // third returns the real slot.
    if (s_.hideEscrowFetches > 0) {
      --s_.hideEscrowFetches;
      return std::nullopt;
    }
    return s_.escrow;
  }
  // The check and the write happen under one lock, so of two devices claiming at once one gets
  // true and the other gets false, with the first blob left in place.
  bool claimEscrow(const sync_core::CryptoBox::EscrowBlob& blob, std::int64_t) override {
    std::lock_guard guard(s_.mutex);
    if (s_.escrow) return false;
    s_.escrow = blob;
    return true;
  }

 private:
  void failIfScripted() {
    if (s_.syncFailures.empty()) return;
    auto failure = s_.syncFailures.front();
    // Removed before the throw, so each failure strikes once. The caller already holds the mutex.
    s_.syncFailures.pop_front();
    std::rethrow_exception(failure);
  }
  Server& s_;
};

// Pages through blocks by time and label just as the catalog does by time and id, but has no pull
// hook and throws only memoryFailure.
class MemoryServerBackend final : public sync_core::MemoryBlockSyncBackend {
 public:
  explicit MemoryServerBackend(Server& server) : s_(server) {}
  std::vector<sync_core::MemoryBlockEnvelope> pull(std::int64_t sinceMs, const std::optional<std::string>& sinceLabel,
                                                   int limit) override {
    std::lock_guard guard(s_.mutex);
    s_.log.push_back("memory-pull");
    if (s_.memoryFailure) std::rethrow_exception(*s_.memoryFailure);
    std::vector<sync_core::MemoryBlockEnvelope> out;
    for (const auto& [label, e] : s_.blocks) {
      const bool after = sinceLabel ? std::tie(e.serverChangedAt, e.label) > std::tie(sinceMs, *sinceLabel)
                                    : e.serverChangedAt >= sinceMs;
      if (after) out.push_back(e);
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      return std::tie(a.serverChangedAt, a.label) < std::tie(b.serverChangedAt, b.label);
    });
    if (out.size() > static_cast<std::size_t>(limit)) out.resize(static_cast<std::size_t>(limit));
    return out;
  }
  void push(const std::vector<sync_core::MemoryBlockEnvelope>& envelopes) override {
    std::lock_guard guard(s_.mutex);
    s_.log.push_back("memory-push");
    if (s_.memoryFailure) std::rethrow_exception(*s_.memoryFailure);
    for (const auto& e : envelopes) {
      // No updatedAt comparison here: the last push of a label wins.
      s_.blocks[e.label] = e;
      s_.blocks[e.label].serverChangedAt = s_.stamp(e.updatedAt);
    }
  }

 private:
  Server& s_;
};

class CountingProxyWorker final : public ProxyPassRunner {
 public:
  explicit CountingProxyWorker(std::vector<std::string>* log = nullptr) : log_(log) {}
  void setOnDidChange(std::function<void()> onDidChange) override { *onDidChange_ = std::move(onDidChange); }
  void runPass(const ProxyPassAccount&, const std::optional<sync_core::CryptoBox>&, const ProxyFileSync&,
               const sync_core::ProxyEncodingConfiguration&, bool force) override {
    ++*passes_;
    *lastForce_ = force;
    if (log_) log_->push_back("proxy");
  }
  // The results sit behind shared pointers, so a test can copy these before it hands the worker
  // over and still read them afterwards.
  std::shared_ptr<int> passes_ = std::make_shared<int>(0);
  std::shared_ptr<bool> lastForce_ = std::make_shared<bool>(false);
  std::shared_ptr<std::function<void()>> onDidChange_ = std::make_shared<std::function<void()>>();

 private:
  std::vector<std::string>* log_;
};

// Timers on a clock that only the test moves.
class ManualTimers {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  TimePoint now() const { return now_; }
  // Cancelling only sets a flag. The entry stays in the list until its due time, when advanceTo
  // drops it without running it or recording it in fired.
  std::function<void()> schedule(std::chrono::milliseconds delay, std::function<void()> work) {
    auto cancelled = std::make_shared<bool>(false);
    timers_.push_back({now_ + delay, std::move(work), cancelled});
    return [cancelled] { *cancelled = true; };
  }
  // Moves to `t` seconds from the start, firing what falls due in order.
  void advanceTo(double to) {
    const TimePoint target = start_ + std::chrono::milliseconds(static_cast<long long>(to * 1000));
    for (;;) {
      // The search starts afresh each round because work may schedule more timers. If a timer at 2
      // s schedules another 3 s later, advanceTo(6) fires at 2 and at 5. Timers due at the same
      // moment run in the order they were scheduled.
      auto next = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) { return a.due < b.due; });
      if (next == timers_.end() || next->due > target) break;
      // Copied and erased before it runs, since work that calls schedule may reallocate the vector
      // and invalidate the iterator.
      auto timer = *next;
      timers_.erase(next);
      // The clock stands at the due time while work runs, so delays it schedules count from there
      // and not from the target.
      now_ = timer.due;
      if (!*timer.cancelled) {
        fired.push_back(seconds());
        timer.work();
      }
    }
    now_ = target;
  }
  double seconds() const { return std::chrono::duration<double>(now_ - start_).count(); }
  std::vector<double> fired;  // when each timer that was not cancelled ran

 private:
  struct Timer {
    TimePoint due;
    std::function<void()> work;
    std::shared_ptr<bool> cancelled;
  };
  TimePoint start_ = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  TimePoint now_ = start_;
  std::vector<Timer> timers_;
};

// Wrapped as an exception_ptr without being thrown, ready for syncFailures or memoryFailure.
inline std::exception_ptr restError(long status, const std::string& code, const std::string& message) {
  return std::make_exception_ptr(backend::RestError(status, code, message, std::nullopt, std::nullopt));
}

// A catalog key from a seed: the same seed is the same account key on every device.
inline crypto::SymmetricKey fixedKey(std::uint8_t seed) {
  std::vector<std::uint8_t> raw(32);
  // The sum wraps at 256: seed 50 gives 267 at index 31, stored as 11. Byte 0 is the seed itself,
  // so different seeds give different keys.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return crypto::SymmetricKey(raw);
}

// A described 4 s clip under /footage with its summary and indexing time.
inline catalogkit::VideoAsset clip(const std::string& id, const std::string& summary, std::int64_t indexedMs) {
  using catalogkit::VideoAsset;
  VideoAsset::MediaMetadata md;
  md.duration = 4;
  VideoAsset::AIInsights in = VideoAsset::AIInsights::empty();
  in.summary = summary;
  // The id must be a valid UUID string, because the parse result is dereferenced unchecked. No
  // file is created at the URL.
  return VideoAsset(*Uuid::fromString(id), catalogkit::fileUrlFromPath("/footage/" + id + ".mov"), id + ".mov",
                    std::nullopt, md, in, VideoAsset::Category::bRoll, dates::fromMillis(indexedMs));
}

}  // namespace vantorel::app::testing
