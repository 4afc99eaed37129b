/*
 * Gives sync tests both ends of an exchange in memory: servers for catalog rows and memory blocks,
 * the device stores that feed them, and the cursors kept between passes. A push lands in an
 * EnvelopeTable, which decides whether the row is replaced and stamps it; pulls then page through
 * the rows by (stamp, key). The device stores offer their changes by (updatedAt, key) through the
 * same inFeed test and mark what they received, so that by default it is not offered back. Each
 * double has its own non-recursive mutex, so a method that needs another locking method of the
 * same object calls it before taking the lock.
 */
#pragma once

// In-memory stand-ins for the sync ports. The backends keep the server's rules: a stored
// envelope is replaced only by one with a strictly greater updatedAt, and every stored write
// gets the server's own time (serverChangedAt), which the feeds follow.

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/foundation/text.h"
#include "sync_core/sync/memory_block_sync.h"
#include "sync_core/sync/sync_ports.h"

namespace vantorel::sync_core::test {

// Keyset order over (time, key): strictly after (t0, k0), or time >= t0 without a key.
inline bool inFeed(std::int64_t t, const std::string& key, std::int64_t t0,
                   const std::optional<std::string>& k0) {
  // Without a key the bound is inclusive, so a caller that wants "strictly after t0" passes t0 +
  // 1.
  if (!k0) return t >= t0;
  // The key breaks ties within one millisecond. From the cursor (100, "b"), the row (100, "a") is
  // out, (100, "c") is in, and so is (101, "a"); comparing times alone would repeat or lose rows
  // that share a time.
  return std::tie(t, key) > std::tie(t0, *k0);
}

// With always, an older or equal envelope also overwrites the stored one, so a test can see a
// device meet a row that went back in time.
enum class ReplaceRule { newerOnly, always };

// Thrown by the catalog backend's pulls and pushes on request; a type apart from AdapterFailure,
// so a test can tell a failed server call from a failed local write.
struct BackendFailure : std::runtime_error {
  BackendFailure() : std::runtime_error("backend unavailable") {}
};
struct AdapterFailure : std::runtime_error {
  AdapterFailure() : std::runtime_error("catalog write failed") {}
};

// One server table, shared by both backends. KeyOf is a compile-time function that names the row's
// key, so the same code serves envelopes keyed by id and by label. The table locks itself, and
// callers may hold their own mutex around it.
template <typename Envelope, auto KeyOf>
class EnvelopeTable {
 public:
  explicit EnvelopeTable(ReplaceRule rule) : rule_(rule) {}
  void store(const std::vector<Envelope>& envelopes) {
    std::lock_guard lock(mutex_);
    for (const auto& e : envelopes) {
      auto it = rows_.find(KeyOf(e));
      // Under newerOnly a tie keeps the stored row: with 50 stored, a second envelope at 50 is
      // dropped without an error, and so is one at 49. A dropped envelope takes no stamp, so it
      // does not reappear in the feed.
      if (it == rows_.end() || rule_ == ReplaceRule::always ||
          e.updatedAt > it->second.updatedAt) {
        Envelope stored = e;
        // The stamp overwrites whatever serverChangedAt the sender filled in. An accepted rewrite
        // therefore moves the row to a later or equal place in the feed, where devices past its
        // old place can find it.
        stored.serverChangedAt = stampLocked(e.updatedAt);
        rows_[KeyOf(e)] = std::move(stored);
      }
    }
  }
  // The server's clock; none reads each write's own updatedAt, never going back.
  void setServerClock(std::function<std::int64_t()> clock) {
    std::lock_guard lock(mutex_);
    serverClock_ = std::move(clock);
  }
  std::vector<Envelope> page(std::int64_t sinceMs, const std::optional<std::string>& since,
                             int limit) const {
    std::lock_guard lock(mutex_);
    std::vector<Envelope> out;
    // The map is ordered by key alone, so matches are gathered first and put in feed order
    // afterwards.
    for (const auto& [key, e] : rows_) {
      if (inFeed(e.serverChangedAt, key, sinceMs, since)) out.push_back(e);
    }
    std::sort(out.begin(), out.end(), [](const Envelope& a, const Envelope& b) {
      return std::tie(a.serverChangedAt, KeyOf(a)) < std::tie(b.serverChangedAt, KeyOf(b));
    });
    // Cut only after sorting: the page must hold the earliest rows, since a caller that resumes
    // from the last row of the page would otherwise skip the ones left out.
    if (out.size() > static_cast<std::size_t>(limit)) out.resize(static_cast<std::size_t>(limit));
    return out;
  }
  std::optional<Envelope> find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = rows_.find(key);
    if (it == rows_.end()) return std::nullopt;
    return it->second;
  }
  void put(const Envelope& e) {  // bypasses the rule: what a hostile server could hold
    std::lock_guard lock(mutex_);
    Envelope stored = e;
    // A stamp given by the test is kept as it is and does not move lastStamp_, so a row can be
    // placed anywhere in the feed; zero means "stamp it like a normal write".
    if (stored.serverChangedAt == 0) stored.serverChangedAt = stampLocked(e.updatedAt);
    rows_[KeyOf(e)] = std::move(stored);
  }
  void erase(const std::string& key) {  // as put
    std::lock_guard lock(mutex_);
    rows_.erase(key);
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return rows_.size();
  }

 private:
  // The caller must hold mutex_. The clock runs under that lock, so it must not call back into the
  // table.
  std::int64_t stampLocked(std::int64_t updatedAt) {
    // The maximum keeps stamps from falling. Without a clock, writes with updatedAt 50, then 30,
    // then 70 are stamped 50, 50 and 70; the two rows at 50 are told apart by key.
    lastStamp_ = std::max(lastStamp_, serverClock_ ? serverClock_() : updatedAt);
    return lastStamp_;
  }

  const ReplaceRule rule_;
  mutable std::mutex mutex_;
  std::map<std::string, Envelope> rows_;
  std::function<std::int64_t()> serverClock_;
  std::int64_t lastStamp_ = 0;
};

// Both key functions return a reference into the envelope, because std::tie in page binds only to
// lvalues; returning by value would not compile.
inline const std::string& catalogKey(const CatalogEnvelope& e) { return e.id; }
inline const std::string& memoryKey(const MemoryBlockEnvelope& e) { return e.label; }

// The catalog server. The rows live in table under the table's own lock, while mutex_ covers the
// switches, counters, escrow and checkpoint. Where both are held, mutex_ is taken first.
class InMemorySyncBackend final : public SyncBackend {
 public:
  explicit InMemorySyncBackend(ReplaceRule rule = ReplaceRule::newerOnly) : table(rule) {}

  std::vector<CatalogEnvelope> pullSince(std::int64_t sinceMs, int limit) override {
    // One millisecond past the cursor turns the inclusive keyless bound into a strict one: sinceMs
    // 100 starts at stamp 101. This older form has no key, so rows at 100 that were not yet read
    // stay behind. It ignores failPulls and leaves the counters alone.
    return table.page(sinceMs + 1, std::nullopt, limit);
  }
  std::vector<CatalogEnvelope> pull(std::int64_t sinceMs, const std::optional<std::string>& sinceId,
                                    int limit) override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so a test also sees the cursor of a pull that failed.
    pullRequests.emplace_back(sinceMs, sinceId);
    if (failPulls) throw BackendFailure();
    auto page = table.page(sinceMs, sinceId, limit);
    wholeRowsServed += static_cast<int>(page.size());
    return page;
  }
  // As the hosted adapter's: the rows without their sealed bytes.
  std::vector<CatalogEnvelope> pullHeads(std::int64_t sinceMs, const std::optional<std::string>& sinceId,
                                         int limit) override {
    std::lock_guard lock(mutex_);
    if (failPulls) throw BackendFailure();
    auto page = table.page(sinceMs, sinceId, limit);
    // The page holds copies, so clearing them leaves the stored rows whole. Key and stamps stay,
    // which lets a caller move its cursor over heads just as over whole rows.
    for (auto& e : page) {
      e.nonce.clear();
      e.ciphertext.clear();
    }
    headsServed += static_cast<int>(page.size());
    return page;
  }
  void push(const std::vector<CatalogEnvelope>& envelopes) override {
    {
      // This scope ends before the store, so mutex_ is not held while the table works.
      std::lock_guard lock(mutex_);
      pushSizes.push_back(envelopes.size());
      // The size is pushed first, so the count is the number of this call, failed ones included.
      // With failPushCall at 2, the second push throws before any of its envelopes is stored, and
      // the third goes through.
      if (failPushCall && pushSizes.size() == *failPushCall) throw BackendFailure();
    }
    table.store(envelopes);
  }
  void uploadEscrow(const CryptoBox::EscrowBlob& blob, std::int64_t) override {
    std::lock_guard lock(mutex_);
    // When keepsEscrow is off the upload still returns normally, but a later fetch gives what was
    // there before.
    if (keepsEscrow) escrow = blob;
  }
  std::optional<CryptoBox::EscrowBlob> fetchEscrow() override {
    std::lock_guard lock(mutex_);
    return escrow;
  }
  std::optional<std::string> fetchCheckpoint() override {
    std::lock_guard lock(mutex_);
    return checkpoint;
  }
  // Writes without comparing, unlike replaceCheckpoint, so the last writer wins.
  void storeCheckpoint(const std::string& blob) override {
    std::lock_guard lock(mutex_);
    checkpoint = blob;
    ++checkpointWrites;
  }
  // Compare and swap on the checkpoint. The hook is taken out before it runs, so a pass inside it
  // that also writes a checkpoint does not start it again, and it runs before the lock because
  // that pass locks the same mutex.
  bool replaceCheckpoint(const std::optional<std::string>& expected, const std::string& blob) override {
    // Another device's whole pass may run here, between this device's read and its write.
    if (const auto hook = std::exchange(beforeCheckpointWrite, nullptr)) hook();
    std::lock_guard lock(mutex_);
    // An expected value of nullopt matches only while no checkpoint is stored. If the hook wrote
    // one, the values differ, nothing changes and the caller gets false, its sign to read again.
    if (checkpoint != expected) return false;
    checkpoint = blob;
    ++checkpointWrites;
    return true;
  }

  EnvelopeTable<CatalogEnvelope, catalogKey> table;
  std::mutex mutex_;  // guards the fields below
  std::optional<std::size_t> failPushCall;  // 1-based push call that throws
  bool failPulls = false;
  bool keepsEscrow = true;
  std::optional<CryptoBox::EscrowBlob> escrow;
  std::optional<std::string> checkpoint;  // the stored blob, as the server holds it
  int checkpointWrites = 0;
  std::function<void()> beforeCheckpointWrite;  // runs once, before the next conditional write (set by
                                                // a single-threaded test)
  std::vector<std::size_t> pushSizes;
  std::vector<std::pair<std::int64_t, std::optional<std::string>>> pullRequests;
  int wholeRowsServed = 0;  // envelopes the keyset pull returned, sealed bytes and all
  int headsServed = 0;      // envelopes pullHeads returned
};

// The catalog as the catalog kit's adapter shows it: every row changed here after the cursor is
// offered; received ones are not.
class InMemoryCatalog final : public CatalogStoreAdapter {
 public:
  // updatedAtMs is the change's own time, not a server stamp. received marks a row written by
  // apply or applyRemoteDelete; edit and remove leave it false, so touching a received row makes
  // it a local change again.
  struct Row {
    CatalogRecord record;
    std::int64_t updatedAtMs = 0;
    bool deleted = false;
    bool received = false;
  };

  void edit(CatalogRecord record, std::int64_t atMs) {
    std::lock_guard lock(mutex_);
    // Taken before the record is moved from. Ids are lower-cased for the map, so spellings that
    // differ only in case reach one row.
    const std::string id = text::toLower(record.id);
    rows_[id] = Row{std::move(record), atMs, false};
  }
  void remove(const std::string& id, std::int64_t atMs) {
    std::lock_guard lock(mutex_);
    Row& row = rows_[text::toLower(id)];
    // The whole row becomes a tombstone, so the old content is gone. An id that was never stored
    // gets one too, and it is offered like any other local change.
    row = Row{LocalChange::tombstone(text::toLower(id), atMs).record, atMs, true};
  }
  std::optional<Row> row(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = rows_.find(text::toLower(id));
    if (it == rows_.end()) return std::nullopt;
    return it->second;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return rows_.size();
  }
  // By lower-cased id.
  std::map<std::string, Row> rows() const {
    std::lock_guard lock(mutex_);
    return rows_;
  }

  std::vector<LocalChange> localChangesSince(std::int64_t sinceMs) override {
    // The keyless bound is inclusive, so the extra millisecond leaves out changes at sinceMs
    // itself.
    return localChanges(sinceMs + 1, std::nullopt);
  }
  std::vector<LocalChange> localChanges(std::int64_t sinceMs,
                                        const std::optional<std::string>& sinceId) override {
    std::lock_guard lock(mutex_);
    // Each change travels with its (time, id) pair, the order inFeed tests, so the last change
    // handed out can serve as the next cursor.
    std::vector<std::pair<std::pair<std::int64_t, std::string>, LocalChange>> out;
    for (const auto& [id, row] : rows_) {
      if ((row.received && !offersReceived) || !inFeed(row.updatedAtMs, id, sinceMs, sinceId)) continue;
      CatalogRecord record = row.record;
      // The offered record carries the lower-cased map key, whatever case it was edited with;
      // restampLocalChanges relies on this to find the row again.
      record.id = id;
      out.push_back({{row.updatedAtMs, id}, LocalChange{record, row.updatedAtMs, row.deleted}});
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<LocalChange> changes;
    for (auto& [key, change] : out) changes.push_back(std::move(change));
    return changes;
  }
  std::optional<std::int64_t> updatedAt(const std::string& id) override {
    std::lock_guard lock(mutex_);
    auto it = rows_.find(text::toLower(id));
    if (it == rows_.end()) return std::nullopt;
    return it->second.updatedAtMs;
  }
  void apply(const CatalogRecord& record, std::int64_t updatedAtMillis) override {
    std::lock_guard lock(mutex_);
    // Both kinds of remote write share this count, and it goes up before the test, so 0 never
    // matches. With failWrite at 3, the third write throws and leaves its row as it was, and a
    // retry is the fourth and succeeds.
    if (++writes_ == failWrite) throw AdapterFailure();
    // Overwrites without comparing times; whether the incoming version wins must be settled by the
    // caller, for instance through updatedAt.
    rows_[text::toLower(record.id)] = Row{record, updatedAtMillis, false, true};
  }
  // Makes a test fail loudly if the engine starts using this path instead of applyRemoteDelete.
  void softDelete(const std::string&) override { throw std::logic_error("not called by the engine"); }
  void applyRemoteDelete(const std::string& id, std::int64_t updatedAtMillis) override {
    std::lock_guard lock(mutex_);
    if (++writes_ == failWrite) throw AdapterFailure();
    rows_[text::toLower(id)] =
        Row{LocalChange::tombstone(text::toLower(id), updatedAtMillis).record, updatedAtMillis,
            true, true};
  }
  // Moves local changes up to notAfterMs to fresh times above aboveMs and returns how many moved.
  // The list is taken before the lock, because localChanges locks the same mutex.
  std::int64_t restampLocalChanges(std::int64_t sinceMs, const std::optional<std::string>& sinceId,
                                   std::int64_t notAfterMs, std::int64_t aboveMs) override {
    std::vector<LocalChange> moving = localChanges(sinceMs, sinceId);
    std::lock_guard lock(mutex_);
    std::int64_t moved = 0;
    for (const LocalChange& change : moving) {
      Row& row = rows_[change.record.id];
      // With offersReceived on, the list also holds received rows, and those must keep the time
      // they came with.
      if (row.received || change.updatedAtMillis > notAfterMs) continue;  // only changes made here
      // The list is in feed order and each row gets the next millisecond, so order is kept and no
      // two moved rows tie: with aboveMs 500, changes at 10 and 20 become 501 and 502.
      row.updatedAtMs = aboveMs + 1 + moved++;
    }
    return moved;
  }

  std::optional<std::vector<RowState>> syncedRowStates() override {
    // nullopt says that this store cannot list its rows, which differs from an empty list, a store
    // without rows.
    if (!listsRowStates) return std::nullopt;
    std::lock_guard lock(mutex_);
    std::vector<RowState> out;
    // Takes in tombstones and received rows and follows no cursor: it is the state of the whole
    // store, not a feed.
    for (const auto& [id, row] : rows_) out.push_back({id, row.updatedAtMs, row.deleted});
    return out;
  }

  int failWrite = 0;  // 1-based apply/applyRemoteDelete call that throws; 0 never
  bool listsRowStates = false;  // as the catalog kit's adapter does, for the freshness checkpoint
  bool offersReceived = false;  // a client that offers received rows back (an echo)

 private:
  mutable std::mutex mutex_;  // guards rows_ and writes_
  std::map<std::string, Row> rows_;
  int writes_ = 0;
};

// Cursors in memory, counting the writes of each cursor.
class InMemoryStateStore final : public SyncStateStore {
 public:
  std::int64_t hwm() override { return get(&InMemoryStateStore::hwm_); }
  std::int64_t pushed() override { return get(&InMemoryStateStore::pushed_); }
  std::optional<std::string> hwmId() override { return get(&InMemoryStateStore::hwmId_); }
  std::optional<std::string> pushedId() override { return get(&InMemoryStateStore::pushedId_); }
  // Sets one half of the cursor through the pair form with the other half read back, so it counts
  // as one write too. The getter has released the lock by the time the pair form takes it.
  void setHwm(std::int64_t value) override { setHwm(value, hwmId()); }
  void setHwmId(const std::optional<std::string>& id) override { setHwm(hwm(), id); }
  // Time and id change under one lock, so a cursor never pairs a new time with an old id.
  void setHwm(std::int64_t value, const std::optional<std::string>& id) override {
    std::lock_guard lock(mutex_);
    hwm_ = value;
    hwmId_ = id;
    ++hwmWrites;
  }
  void setPushed(std::int64_t value) override { setPushed(value, pushedId()); }
  void setPushedId(const std::optional<std::string>& id) override { setPushed(pushed(), id); }
  void setPushed(std::int64_t value, const std::optional<std::string>& id) override {
    std::lock_guard lock(mutex_);
    pushed_ = value;
    pushedId_ = id;
    ++pushedWrites;
  }

  int hwmWrites = 0;
  int pushedWrites = 0;

 private:
  // Takes a pointer to member so that one locked read serves both the times and the ids; the value
  // is copied out before the lock is released.
  template <typename T>
  T get(T InMemoryStateStore::*field) {
    std::lock_guard lock(mutex_);
    return this->*field;
  }
  std::mutex mutex_;  // guards the four cursor fields
  std::int64_t hwm_ = 0;
  std::int64_t pushed_ = 0;
  std::optional<std::string> hwmId_;
  std::optional<std::string> pushedId_;
};

// The memory block counterpart of InMemorySyncBackend, keyed by label. It has no pull failures,
// heads or escrow, so pull needs only the table's lock.
class InMemoryMemoryBackend final : public MemoryBlockSyncBackend {
 public:
  explicit InMemoryMemoryBackend(ReplaceRule rule = ReplaceRule::newerOnly) : table(rule) {}
  std::vector<MemoryBlockEnvelope> pull(std::int64_t sinceMs,
                                        const std::optional<std::string>& sinceLabel,
                                        int limit) override {
    return table.page(sinceMs, sinceLabel, limit);
  }
  void push(const std::vector<MemoryBlockEnvelope>& envelopes) override {
    {
      std::lock_guard lock(mutex_);
      pushSizes.push_back(envelopes.size());
    }
    table.store(envelopes);
  }
  std::optional<std::string> fetchCheckpoint() override {
    std::lock_guard lock(mutex_);
    return checkpoint;
  }
  void storeCheckpoint(const std::string& blob) override {
    std::lock_guard lock(mutex_);
    checkpoint = blob;
    ++checkpointWrites;
  }
  bool replaceCheckpoint(const std::optional<std::string>& expected, const std::string& blob) override {
    // Another device's whole pass may run here, between this device's read and its write.
    if (const auto hook = std::exchange(beforeCheckpointWrite, nullptr)) hook();
    std::lock_guard lock(mutex_);
    // As for the catalog: a checkpoint written by the hook makes this comparison fail, and the
    // write counter stays as it was.
    if (checkpoint != expected) return false;
    checkpoint = blob;
    ++checkpointWrites;
    return true;
  }
  EnvelopeTable<MemoryBlockEnvelope, memoryKey> table;
  std::mutex mutex_;  // guards the fields below
  std::vector<std::size_t> pushSizes;
  std::optional<std::string> checkpoint;  // the stored memory checkpoint, as the server holds it
  int checkpointWrites = 0;
  std::function<void()> beforeCheckpointWrite;  // runs once, before the next conditional write (set by
                                                // a single-threaded test)
};

// The agent's shared blocks: only blocks changed here are offered to the push.
class InMemoryBlocks final : public MemoryBlockStoreAdapter {
 public:
  struct Block {
    MemoryBlockRecord record;
    std::int64_t updatedAtMs = 0;
    bool deleted = false;
    bool local = false;  // changed on this device since it was last received
  };

  void edit(const std::string& label, const std::string& content, std::int64_t atMs) {
    std::lock_guard lock(mutex_);
    Block& b = blocks_[label];
    // The new block is built before it is assigned, so the version continues from the one stored,
    // received or local. The record keeps its time in seconds: atMs 1500 becomes 1.5.
    b = Block{MemoryBlockRecord{label, 1, content, b.record.version + 1,
                                static_cast<double>(atMs) / 1000.0},
              atMs, false, true};
  }
  void remove(const std::string& label, std::int64_t atMs) {
    std::lock_guard lock(mutex_);
    Block& b = blocks_[label];
    // Only the content is dropped; the version stays, so a later edit counts on from it.
    b.record.content.clear();
    b.updatedAtMs = atMs;
    b.deleted = true;
    b.local = true;
  }
  std::optional<Block> block(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = blocks_.find(label);
    if (it == blocks_.end()) return std::nullopt;
    return it->second;
  }

  std::map<std::string, Block> blocks() const {
    std::lock_guard lock(mutex_);
    return blocks_;
  }

  std::vector<MemoryBlockChange> localChanges(
      std::int64_t sinceMs, const std::optional<std::string>& sinceLabel) override {
    std::lock_guard lock(mutex_);
    std::vector<MemoryBlockChange> out;
    for (const auto& [label, b] : blocks_) {
      // A received block has local false and is passed over, which stops a pulled block from being
      // pushed straight back.
      if (b.local && inFeed(b.updatedAtMs, label, sinceMs, sinceLabel))
        out.push_back(MemoryBlockChange{b.record, b.updatedAtMs, b.deleted});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      return std::tie(a.updatedAtMillis, a.record.label) <
             std::tie(b.updatedAtMillis, b.record.label);
    });
    return out;
  }
  std::optional<std::int64_t> updatedAt(const std::string& label) override {
    std::lock_guard lock(mutex_);
    auto it = blocks_.find(label);
    if (it == blocks_.end()) return std::nullopt;
    return it->second.updatedAtMs;
  }
  void apply(const MemoryBlockRecord& record, std::int64_t updatedAtMillis) override {
    std::lock_guard lock(mutex_);
    // Clears local as well, so a change made here that was not yet pushed is replaced and no
    // longer offered; the caller must have decided that the incoming block wins.
    blocks_[record.label] = Block{record, updatedAtMillis, false, false};
  }
  std::optional<std::vector<RowState>> syncedRowStates() override {
    if (!listsRowStates) return std::nullopt;
    std::lock_guard lock(mutex_);
    std::vector<RowState> out;
    for (const auto& [label, b] : blocks_) out.push_back({label, b.updatedAtMs, b.deleted});
    return out;
  }
  bool listsRowStates = false;  // as the catalog kit's adapter does, for the freshness checkpoint
  void applyRemoteDelete(const std::string& label, std::int64_t updatedAtMillis) override {
    std::lock_guard lock(mutex_);
    Block& b = blocks_[label];
    // The lookup creates an empty block for an unknown label, so the label is filled in here and
    // the tombstone can be named.
    b.record.label = label;
    b.record.content.clear();
    b.updatedAtMs = updatedAtMillis;
    b.deleted = true;
    b.local = false;
  }
  std::int64_t restampLocalChanges(std::int64_t sinceMs, const std::optional<std::string>& sinceLabel,
                                   std::int64_t notAfterMs, std::int64_t aboveMs) override {
    // Called before locking, since localChanges takes the same mutex. It yields only blocks
    // changed here, so no check for received ones is needed below.
    std::vector<MemoryBlockChange> moving = localChanges(sinceMs, sinceLabel);
    std::lock_guard lock(mutex_);
    std::int64_t moved = 0;
    for (const MemoryBlockChange& change : moving) {
      if (change.updatedAtMillis > notAfterMs) continue;
      Block& b = blocks_[change.record.label];
      b.updatedAtMs = aboveMs + 1 + moved++;
      // The record's own time, in seconds, moves along with the block's: with aboveMs 2000 the
      // first block gets 2001 ms and 2.001 s. Otherwise the record would be sent with a time that
      // disagrees with its change.
      b.record.updatedAt = static_cast<double>(b.updatedAtMs) / 1000.0;
    }
    return moved;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Block> blocks_;
};

}  // namespace vantorel::sync_core::test
