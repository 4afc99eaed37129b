/*
 * Runs a sync pass for memory blocks: sends local changes in batches, reads remote envelopes,
 * settles conflicts by the newer time, and hands the outcome to the checkpoint pass. Two cursors
 * in the state store steer it, one for how far local changes were sent and one for how far the
 * backend was read. A pull that starts at (0, none) also collects the authentic rows it was
 * served, which the checkpoint pass then judges. Local changes are restamped relative to the push
 * cursor as it stood before the push, so sync reads that cursor first.
 */
#include "sync_core/sync/memory_block_sync_engine.h"

#include <algorithm>
#include <cassert>
#include <set>

#include "sync_core/collections/collection_trust_store.h"
#include "sync_core/sync/keyset_pull.h"

namespace vantorel::sync_core {

namespace {

constexpr const char* kTag = "[MemorySync] ";

using sync_text::boolText;
using sync_text::orNil;
using sync_text::str;

// Thrown and caught within the pull's authenticate step, so a block with a differing inner label
// takes the same path as one that does not open.
class MismatchedLabel : public std::runtime_error {
 public:
  MismatchedLabel() : std::runtime_error("the block's label differs from the envelope's") {}
};


}  // namespace

// Members are initialised in the order the header declares them. The default for floors_ reads
// userId_, not the parameter, which has been moved from by then, so userId_ must stay declared
// before floors_.
MemoryBlockSyncEngine::MemoryBlockSyncEngine(CryptoBox box, std::string userId,
                                             std::int64_t keyVersion,
                                             std::shared_ptr<MemoryBlockSyncBackend> backend,
                                             std::shared_ptr<MemoryBlockStoreAdapter> adapter,
                                             std::shared_ptr<SyncStateStore> state, int pullLimit,
                                             int pushBatchSize,
                                             UndecryptableRow onUndecryptableRow,
                                             SyncLineSink lines, FreshnessRegression onRegression,
                                             std::shared_ptr<CollectionTrustStore> floors)
    : box_(std::move(box)), userId_(std::move(userId)), keyVersion_(keyVersion),
      backend_(std::move(backend)), adapter_(std::move(adapter)), state_(std::move(state)),
      pullLimit_(pullLimit), pushBatchSize_(pushBatchSize),
      onUndecryptableRow_(std::move(onUndecryptableRow)),
      lines_(lines ? std::move(lines) : standardOutputLines()),
      onRegression_(std::move(onRegression)),
      floors_(floors ? std::move(floors) : CollectionTrustStore::forAccount(userId_)) {
  // push steps through its envelopes by the batch size, so a size of 0 would never advance the
  // loop.
  assert(pullLimit_ >= 1 && pushBatchSize_ >= 1);
  lines_(std::string(kTag) + "init userId=" + userId_ + " keyVersion=" + str(keyVersion_) +
         " keyFingerprint=" + box_.keyFingerprint());
}

SyncResult MemoryBlockSyncEngine::sync() {
  SyncResult result;
  // Moving the pull cursor back makes this a whole pull, the kind that can clear the mark again.
  // With the cursor already at the start there is nothing to move.
  if (CheckpointPass::regressionStands(floors_, SyncCheckpoint::Stream::memory) &&
      (state_->hwm() != 0 || state_->hwmId())) {
    lines_(std::string(kTag) + "pull from the beginning: a freshness regression stands on this machine");
    state_->setHwm(0, std::nullopt);
  }
  // A whole pull is judged before this pass pushes, so that this device's own blocks never
  // make up for blocks the backend holds back.
  std::optional<std::vector<SyncCheckpoint::Row>> served;
  std::int64_t unopenable = 0;
  if (state_->hwm() == 0 && !state_->hwmId()) {
    PullOutcome whole = pullRows();
    result.pulled = whole.applied;
    served = std::move(whole.served);
    unopenable = whole.unopenable;
    // Nothing has been pushed in this pass yet, so the stored push cursor still lies before the
    // changes to restamp, and the push below sends them with their new times.
    if (whole.newestForeignMs) advancePast(state_->pushed(), state_->pushedId(), *whole.newestForeignMs);
  }
  // Taken before push moves the stored cursor past what it sends; the restamp after the second
  // pull must still reach those changes.
  const std::int64_t since = state_->pushed();
  const std::optional<std::string> sinceLabel = state_->pushedId();
  result.pushed = push();
  // After a whole pull, a pull only to meet what this pass pushed.
  if (!served || result.pushed > 0) {
    // The rows served to this pull are not taken over: those judged are the ones read before the
    // push, and a pass without a whole pull hands over none.
    const PullOutcome pulled = pullRows();
    result.pulled += pulled.applied;
    // What this pass pushed may sort before a block the server kept as newer.
    if (pulled.newestForeignMs && advancePast(since, sinceLabel, *pulled.newestForeignMs) > 0) {
      result.pushed += push();
    }
  }
  CheckpointPass pass;
  pass.stream = SyncCheckpoint::Stream::memory;
  // The pass borrows box_ by pointer and its callbacks capture this engine, so it must not outlive
  // this call.
  pass.box = &box_;
  pass.userId = userId_;
  pass.keyVersion = keyVersion_;
  pass.floors = floors_;
  pass.fetch = [this] { return backend_->fetchCheckpoint(); };
  pass.replace = [this](const std::optional<std::string>& expected, const std::string& blob) {
    return backend_->replaceCheckpoint(expected, blob);
  };
  pass.local = [this] { return localCheckpoint(); };
  pass.lines = lines_;
  pass.tag = kTag;
  pass.onRegression = onRegression_;
  pass.unopenable = unopenable;
  // The flag says whether anything moved in either direction. Without movement, a stored
  // checkpoint that opens is left as it is.
  pass.keep(served, result.pushed + result.pulled > 0);
  lines_(std::string(kTag) + "sync() done pushed=" + str(result.pushed) +
         " pulled=" + str(result.pulled));
  return result;
}

std::int64_t MemoryBlockSyncEngine::push() {
  const std::int64_t since = state_->pushed();
  const std::optional<std::string> sinceLabel = state_->pushedId();
  const std::vector<MemoryBlockChange> changes = adapter_->localChanges(since, sinceLabel);
  lines_(std::string(kTag) + "push since=" + str(since) + " sinceLabel=" + orNil(sinceLabel) +
         " changes=" + str(static_cast<std::int64_t>(changes.size())));
  if (changes.empty()) return 0;

  // One block whose label cannot be bound would otherwise fail every later push: it is skipped
  // and the others go out. A label is not sealed until it is changed locally to a valid one.
  std::vector<MemoryBlockEnvelope> envelopes;
  // Runs parallel to envelopes, so that an index still finds the right change after labels were
  // skipped. It points into changes, which must stay unmodified until the batches are out.
  std::vector<const MemoryBlockChange*> sealedChanges;
  envelopes.reserve(changes.size());
  for (const MemoryBlockChange& change : changes) {
    if (!MemoryBlockEnvelope::isValidLabel(change.record.label)) {
      lines_(std::string(kTag) + "push skip invalidLabel label=" + change.record.label);
      continue;
    }
    envelopes.push_back(MemoryBlockEnvelope::seal(change.record, userId_, change.updatedAtMillis,
                                                  change.deleted, keyVersion_, box_));
    sealedChanges.push_back(&change);
  }

  const std::size_t n = envelopes.size();
  const std::size_t b = static_cast<std::size_t>(pushBatchSize_);
  for (std::size_t start = 0; start < n; start += b) {
    // Example: 5 envelopes with a batch size of 2 go out as [0, 2), [2, 4) and [4, 5).
    const std::size_t end = std::min(start + b, n);
    const std::vector<MemoryBlockEnvelope> batch(
        envelopes.begin() + static_cast<std::ptrdiff_t>(start),
        envelopes.begin() + static_cast<std::ptrdiff_t>(end));
    backend_->push(batch);
    const MemoryBlockChange& last = *sealedChanges[end - 1];
    // The cursor moves once the backend has taken the batch. If a later batch throws, the next
    // push resumes after the last one that went through. This relies on the changes coming in
    // ascending order.
    state_->setPushed(last.updatedAtMillis, last.record.label);
    lines_(std::string(kTag) + "push batch done lastPushed=" + str(last.updatedAtMillis) +
           " label=" + last.record.label);
  }
  // With every change skipped the cursor stays where it was, so the same labels are listed again
  // at the next push.
  if (n == 0) return 0;
  lines_(std::string(kTag) + "push done total=" + str(static_cast<std::int64_t>(n)));
  return static_cast<std::int64_t>(n);
}

// The flag handed on is true when the envelope names another key version. For an engine at version
// 2, a failing envelope of version 3 reports true and one of version 2 reports false.
void MemoryBlockSyncEngine::skipUndecryptable(const MemoryBlockEnvelope& e,
                                              const std::string& line) {
  lines_(std::string(kTag) + line);
  if (onUndecryptableRow_) onUndecryptableRow_(e.label, e.keyVersion != keyVersion_);
}

// Called on its own, this leaves restamped changes waiting for the next push.
std::int64_t MemoryBlockSyncEngine::pull() {
  const PullOutcome outcome = pullRows();
  if (outcome.newestForeignMs) advancePast(state_->pushed(), state_->pushedId(), *outcome.newestForeignMs);
  return outcome.applied;
}

std::int64_t MemoryBlockSyncEngine::advancePast(std::int64_t sinceMs, const std::optional<std::string>& sinceLabel,
                                                std::int64_t newestForeignMs) {
  // New times must also lie beyond the push cursor, or localChanges would not list the moved
  // changes again. Example: with a foreign block at 1500 and the cursor at 2000, changes up to
  // 1500 move to after 2000.
  const std::int64_t above = std::max(newestForeignMs, state_->pushed());
  const std::int64_t moved = adapter_->restampLocalChanges(sinceMs, sinceLabel, newestForeignMs, above);
  if (moved > 0) {
    lines_(std::string(kTag) + "restamped " + str(moved) + " local change(s) after " + str(above));
  }
  return moved;
}

std::optional<SyncCheckpoint> MemoryBlockSyncEngine::localCheckpoint() {
  const auto states = adapter_->syncedRowStates();
  if (!states) return std::nullopt;
  // Every block received or pushed, in the server's order whatever the writers' clocks: only
  // the changes after the push cursor are left out (see the catalog's checkpoint).
  std::set<std::string> unpushed;
  // A label changed since the last push is left out entirely, even if an earlier version went out:
  // its row state carries the new time, which the backend has not been given.
  for (const MemoryBlockChange& change : adapter_->localChanges(state_->pushed(), state_->pushedId())) {
    unpushed.insert(change.record.label);
  }
  std::vector<SyncCheckpoint::Row> rows;
  for (const auto& state : *states) {
    // A block that cannot be sealed never reaches the backend.
    if (!MemoryBlockEnvelope::isValidLabel(state.id) || unpushed.count(state.id)) continue;
    rows.push_back({state.id, state.updatedAtMillis, state.deleted});
  }
  return SyncCheckpoint::of(std::move(rows), SyncCheckpoint::Stream::memory);
}

MemoryBlockSyncEngine::PullOutcome MemoryBlockSyncEngine::pullRows() {
  std::optional<std::int64_t> newestForeign;
  // The first time seen seeds the maximum, so an empty value keeps meaning that no foreign block
  // was met.
  auto seenForeign = [&](std::int64_t t) { newestForeign = std::max(newestForeign.value_or(t), t); };
  const std::int64_t hwm = state_->hwm();
  const std::optional<std::string> hwmLabel = state_->hwmId();
  lines_(std::string(kTag) + "pull hwm=" + str(hwm) + " hwmLabel=" + orNil(hwmLabel));
  std::optional<std::vector<SyncCheckpoint::Row>> served;
  std::int64_t unopenable = 0;
  // Set even if no row follows: a whole pull that returns nothing is judged as zero rows, while an
  // absent value means there is nothing to judge.
  if (hwm == 0 && !hwmLabel) served.emplace();

  auto pullPage = [&](std::int64_t sinceMs, const std::optional<std::string>& sinceLabel,
                      int limit) { return backend_->pull(sinceMs, sinceLabel, limit); };
  // Returns true when the block was written to the local store. The order matters: the owner
  // first, then the count for a whole pull, then last writer wins, and the seal at the latest
  // before anything is applied.
  auto deal = [&](const MemoryBlockEnvelope& e) {
    // Only our own blocks open, under our own user id: a block naming another owner is refused.
    if (e.userId != userId_) {
      lines_(std::string(kTag) + "pull REJECT other owner label=" + e.label + " userId=" + e.userId);
      return false;
    }
    const bool recoverable = e.keyVersion != keyVersion_;
    // Whether the envelope is this account's own: a block that opens under its label, or a
    // tombstone whose seal holds. Asked at most once per envelope.
    std::optional<bool> authentic;
    std::optional<MemoryBlockRecord> record;
    std::string failure;
    // Run on demand, so a later pull does not decrypt blocks that last writer wins skips anyway. A
    // whole pull runs it before that test, because blocks this device already holds still count as
    // served.
    const auto authenticate = [&] {
      if (authentic) return *authentic;
      try {
        if (e.deleted) {
          e.verify(box_);
        } else {
          record = e.open(box_);
          // Last writer wins is decided on the envelope's label: apply nothing else.
          if (record->label != e.label) throw MismatchedLabel();
        }
        authentic = true;
      } catch (const std::exception& error) {
        // With a differing label the record has already been filled in, so it is cleared along
        // with the verdict.
        record.reset();
        failure = e.deleted ? "pull REJECT unauthenticated tombstone label=" + e.label +
                                  " recoverable=" + boolText(recoverable) + " error=" + error.what()
                            : "pull decrypt FAIL label=" + e.label + " keyVersion=" + str(e.keyVersion) +
                                  " ours=" + str(keyVersion_) + " recoverable=" + boolText(recoverable) +
                                  " SKIPPING";
        authentic = false;
      }
      return *authentic;
    };
    // A whole pull counts only what is authentic (see the catalog's pull).
    if (served) {
      if (authenticate()) {
        served->push_back({e.label, e.updatedAt, e.deleted});
      } else {
        ++unopenable;
      }
    }
    // A tie keeps the local copy: 1000 here against 1000 there is skipped. This device's own
    // pushed blocks normally end here when they come back, and so do not count as foreign.
    if (const auto local = adapter_->updatedAt(e.label); local && *local >= e.updatedAt) {
      lines_(std::string(kTag) + "pull LWW skip label=" + e.label + " local=" + str(*local) +
             " remote=" + str(e.updatedAt));
      return false;
    }
    if (!authenticate()) {
      skipUndecryptable(e, failure);
      // The time counts although the block did not open: the backend replaces a stored block only
      // by a strictly newer one, so a local change at or before this time could not take its
      // place.
      seenForeign(e.updatedAt);
      return false;
    }
    if (e.deleted) {
      adapter_->applyRemoteDelete(e.label, e.updatedAt);
    } else {
      adapter_->apply(*record, e.updatedAt);
    }
    seenForeign(e.updatedAt);
    return true;
  };
  auto pullHeads = [&](std::int64_t sinceMs, const std::optional<std::string>& sinceLabel, int limit) {
    return backend_->pullHeads(sinceMs, sinceLabel, limit);
  };
  // Heads may arrive without nonce and ciphertext, so this looks at owner, label and time alone.
  // It repeats the owner and time tests of deal, and the two have to change together.
  auto unseen = [&](const MemoryBlockEnvelope& e) {
    if (e.userId != userId_) return false;
    const auto local = adapter_->updatedAt(e.label);
    return !local || *local < e.updatedAt;
  };
  const KeysetPullResult result =
      pullKeyset(*state_, hwm, hwmLabel, pullLimit_, pullPage, pullHeads,
                 [](const MemoryBlockEnvelope& e) { return e.label; }, unseen, deal);
  lines_(std::string(kTag) + "pull done applied=" + str(result.applied) +
         " hwm=" + str(result.cursorMs));
  return {result.applied, newestForeign, std::move(served), unopenable};
}

// With the pull cursor at the start, the next sync pulls whole and before it pushes; the push then
// asks for local changes from time 0.
void MemoryBlockSyncEngine::resetCursors() {
  state_->setPushed(0, std::nullopt);
  state_->setHwm(0, std::nullopt);
  lines_(std::string(kTag) + "resetCursors");
}

}  // namespace vantorel::sync_core
