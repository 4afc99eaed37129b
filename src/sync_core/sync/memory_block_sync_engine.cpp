#include "sync_core/sync/memory_block_sync_engine.h"

#include <algorithm>
#include <cassert>

#include "sync_core/sync/keyset_pull.h"

namespace vantorel::sync_core {

namespace {

constexpr const char* kTag = "[MemorySync] ";

using sync_text::boolText;
using sync_text::orNil;
using sync_text::str;

class MismatchedLabel : public std::runtime_error {
 public:
  MismatchedLabel() : std::runtime_error("the block's label differs from the envelope's") {}
};


}  // namespace

MemoryBlockSyncEngine::MemoryBlockSyncEngine(CryptoBox box, std::string userId,
                                             std::int64_t keyVersion,
                                             std::shared_ptr<MemoryBlockSyncBackend> backend,
                                             std::shared_ptr<MemoryBlockStoreAdapter> adapter,
                                             std::shared_ptr<SyncStateStore> state, int pullLimit,
                                             int pushBatchSize,
                                             UndecryptableRow onUndecryptableRow,
                                             SyncLineSink lines)
    : box_(std::move(box)), userId_(std::move(userId)), keyVersion_(keyVersion),
      backend_(std::move(backend)), adapter_(std::move(adapter)), state_(std::move(state)),
      pullLimit_(pullLimit), pushBatchSize_(pushBatchSize),
      onUndecryptableRow_(std::move(onUndecryptableRow)),
      lines_(lines ? std::move(lines) : standardOutputLines()) {
  assert(pullLimit_ >= 1 && pushBatchSize_ >= 1);
  lines_(std::string(kTag) + "init userId=" + userId_ + " keyVersion=" + str(keyVersion_) +
         " keyFingerprint=" + box_.keyFingerprint());
}

SyncResult MemoryBlockSyncEngine::sync() {
  SyncResult result;
  result.pushed = push();
  result.pulled = pull();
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
    const std::size_t end = std::min(start + b, n);
    const std::vector<MemoryBlockEnvelope> batch(
        envelopes.begin() + static_cast<std::ptrdiff_t>(start),
        envelopes.begin() + static_cast<std::ptrdiff_t>(end));
    backend_->push(batch);
    const MemoryBlockChange& last = *sealedChanges[end - 1];
    state_->setPushed(last.updatedAtMillis, last.record.label);
    lines_(std::string(kTag) + "push batch done lastPushed=" + str(last.updatedAtMillis) +
           " label=" + last.record.label);
  }
  if (n == 0) return 0;
  lines_(std::string(kTag) + "push done total=" + str(static_cast<std::int64_t>(n)));
  return static_cast<std::int64_t>(n);
}

void MemoryBlockSyncEngine::skipUndecryptable(const MemoryBlockEnvelope& e,
                                              const std::string& line) {
  lines_(std::string(kTag) + line);
  if (onUndecryptableRow_) onUndecryptableRow_(e.label, e.keyVersion != keyVersion_);
}

std::int64_t MemoryBlockSyncEngine::pull() {
  const std::int64_t hwm = state_->hwm();
  const std::optional<std::string> hwmLabel = state_->hwmId();
  lines_(std::string(kTag) + "pull hwm=" + str(hwm) + " hwmLabel=" + orNil(hwmLabel));

  auto pullPage = [&](std::int64_t sinceMs, const std::optional<std::string>& sinceLabel,
                      int limit) { return backend_->pull(sinceMs, sinceLabel, limit); };
  auto deal = [&](const MemoryBlockEnvelope& e) {
    // Only our own blocks open, under our own user id: a block naming another owner is refused.
    if (e.userId != userId_) {
      lines_(std::string(kTag) + "pull REJECT other owner label=" + e.label + " userId=" + e.userId);
      return false;
    }
    if (const auto local = adapter_->updatedAt(e.label); local && *local >= e.updatedAt) {
      lines_(std::string(kTag) + "pull LWW skip label=" + e.label + " local=" + str(*local) +
             " remote=" + str(e.updatedAt));
      return false;
    }
    const bool recoverable = e.keyVersion != keyVersion_;
    if (e.deleted) {
      try {
        e.verify(box_);
      } catch (const std::exception& error) {
        skipUndecryptable(e, "pull REJECT unauthenticated tombstone label=" + e.label +
                                 " recoverable=" + boolText(recoverable) +
                                 " error=" + error.what());
        return false;
      }
      adapter_->applyRemoteDelete(e.label, e.updatedAt);
      return true;
    }
    std::optional<MemoryBlockRecord> record;
    try {
      record = e.open(box_);
      // Last writer wins was decided on the envelope's label: apply nothing else.
      if (record->label != e.label) throw MismatchedLabel();
    } catch (const std::exception&) {
      skipUndecryptable(e, "pull decrypt FAIL label=" + e.label + " keyVersion=" +
                               str(e.keyVersion) + " ours=" + str(keyVersion_) +
                               " recoverable=" + boolText(recoverable) + " SKIPPING");
      return false;
    }
    adapter_->apply(*record, e.updatedAt);
    return true;
  };
  const KeysetPullResult result =
      pullKeyset(*state_, hwm, hwmLabel, pullLimit_, pullPage,
                 [](const MemoryBlockEnvelope& e) { return e.label; }, deal);
  lines_(std::string(kTag) + "pull done applied=" + str(result.applied) +
         " hwm=" + str(result.cursorMs));
  return result.applied;
}

void MemoryBlockSyncEngine::resetCursors() {
  state_->setPushed(0, std::nullopt);
  state_->setHwm(0, std::nullopt);
  lines_(std::string(kTag) + "resetCursors");
}

}  // namespace vantorel::sync_core
