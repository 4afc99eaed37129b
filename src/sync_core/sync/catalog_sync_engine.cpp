/*
 * Syncs the local catalog with a backend that sees only sealed envelopes. sync() runs the pass:
 * push seals local changes and uploads them in batches, pullRows fetches envelopes, authenticates
 * them and applies the newer ones through the adapter, and keepCheckpoint closes the pass. Two
 * cursors in the shared state store, one for pushed changes and one for pulled rows, say where the
 * next pass resumes. A pull cursor of 0 without an id means a whole pull, whose authentic rows are
 * also collected for the checkpoint. Local changes are restamped when another device's newer row
 * would otherwise sort after them.
 */
#include "sync_core/sync/catalog_sync_engine.h"

#include <algorithm>
#include <cassert>
#include <set>

#include "platform/foundation/base64.h"
#include "platform/foundation/text.h"
#include "sync_core/collections/collection_trust_store.h"
#include "sync_core/sync/keyset_pull.h"

namespace vantorel::sync_core {

namespace {

constexpr const char* kTag = "[SyncEngine] ";

using sync_text::boolText;
using sync_text::orNil;
using sync_text::str;

std::string describe(const std::exception& e) { return e.what(); }

// A record that opened under our key but names another clip than its envelope: applying it
// would write one row while last writer wins was decided on another.
class MismatchedRecordId : public std::runtime_error {
 public:
  MismatchedRecordId() : std::runtime_error("the record's id differs from the envelope's") {}
};


}  // namespace

CatalogSyncEngine::CatalogSyncEngine(CryptoBox box, std::string userId, std::int64_t keyVersion,
                                     std::shared_ptr<SyncBackend> backend,
                                     std::shared_ptr<CatalogStoreAdapter> adapter,
                                     std::shared_ptr<SyncStateStore> state, int pullLimit,
                                     int pushBatchSize, UndecryptableRow onUndecryptableRow,
                                     SyncLineSink lines, FreshnessRegression onRegression,
                                     std::shared_ptr<CollectionTrustStore> floors)
    : box_(std::move(box)), userId_(std::move(userId)), keyVersion_(keyVersion),
      backend_(std::move(backend)), adapter_(std::move(adapter)), state_(std::move(state)),
      pullLimit_(pullLimit), onUndecryptableRow_(std::move(onUndecryptableRow)),
      pushBatchSize_(pushBatchSize), lines_(lines ? std::move(lines) : standardOutputLines()),
      onRegression_(std::move(onRegression)),
      floors_(floors ? std::move(floors) : CollectionTrustStore::forAccount(userId_)) {
  // Both must be at least 1: push divides by the batch size and advances its loop by it. The
  // assertion is gone in builds with NDEBUG.
  assert(pullLimit_ >= 1 && pushBatchSize_ >= 1);
  lines_(std::string(kTag) + "init userId=" + userId_ + " keyVersion=" + str(keyVersion_) +
         " keyFingerprint=" + box_.keyFingerprint());
}

// The usual pass pushes, pulls and, if its own rows had to be restamped, pushes again. When the
// pull cursor is at its start, a whole pull comes first. An exception from any step ends the pass
// before the checkpoint is kept.
SyncResult CatalogSyncEngine::sync() {
  lines_(std::string(kTag) + "sync() start");
  SyncResult result;
  if (CheckpointPass::regressionStands(floors_, SyncCheckpoint::Stream::catalog) &&
      (state_->hwm() != 0 || state_->hwmId())) {
    lines_(std::string(kTag) + "pull from the beginning: a freshness regression stands on this machine");
    // Clearing the cursor makes the test below choose a whole pull, the only kind that yields rows
    // to judge.
    state_->setHwm(0, std::nullopt);
  }
  // A whole pull is judged before this pass pushes, so that this device's own changes never
  // make up for rows the backend holds back.
  std::optional<std::vector<SyncCheckpoint::Row>> served;
  std::int64_t unopenable = 0;
  // pullRows makes the same test on the same cursor, so served is filled exactly when this branch
  // runs.
  if (state_->hwm() == 0 && !state_->hwmId()) {
    PullOutcome whole = pullRows();
    result.pulled = whole.applied;
    served = std::move(whole.served);
    unopenable = whole.unopenable;
    // Nothing has been pushed in this pass yet, so the current push cursor covers just the changes
    // still waiting.
    if (whole.newestForeignMs) advancePast(state_->pushed(), state_->pushedId(), *whole.newestForeignMs);
  }
  // Taken before push moves the cursor: the later advancePast has to reach the rows this pass
  // uploads as well as those still waiting.
  const std::int64_t since = state_->pushed();
  const std::optional<std::string> sinceId = state_->pushedId();
  result.pushed = push();
  // After a whole pull, a pull only to meet what this pass pushed.
  if (!served || result.pushed > 0) {
    const PullOutcome pulled = pullRows();
    result.pulled += pulled.applied;
    // What this pass pushed may sort before a row another device already pulled past.
    if (pulled.newestForeignMs && advancePast(since, sinceId, *pulled.newestForeignMs) > 0) {
      // Restamped rows lie after the push cursor again and are sent a second time. The count is of
      // uploads, not distinct rows: 3 pushed and 2 of them restamped makes 5.
      result.pushed += push();
    }
  }
  // Runs after the last push and pull, so the local side is described in its final state. served
  // is empty after a pass without a whole pull, and the last argument tells whether any row moved.
  keepCheckpoint(served, unopenable, result.pushed + result.pulled > 0);
  lines_(std::string(kTag) + "sync() done pushed=" + str(result.pushed) +
         " pulled=" + str(result.pulled));
  return result;
}

// Uploads the changes after the push cursor and returns how many were sent. The adapter must list
// them in cursor order, because the last change of each batch becomes the new cursor.
std::int64_t CatalogSyncEngine::push() {
  const std::int64_t since = state_->pushed();
  const std::optional<std::string> sinceId = state_->pushedId();
  const std::vector<LocalChange> changes = adapter_->localChanges(since, sinceId);
  lines_(std::string(kTag) + "push since=" + str(since) + " sinceId=" + orNil(sinceId) +
         " changes=" + str(static_cast<std::int64_t>(changes.size())));
  if (changes.empty()) return 0;

  // Everything is sealed before the first upload: a record that cannot be written fails the
  // push with nothing sent and the cursor unmoved.
  std::vector<CatalogEnvelope> envelopes;
  envelopes.reserve(changes.size());
  for (const LocalChange& change : changes) {
    const std::string id = text::toLower(change.record.id);
    // Built only for the log line; seal makes its own associated data from the same values.
    const std::string aad =
        CatalogEnvelope::associatedDataText(id, userId_, change.updatedAtMillis, change.deleted,
                                            change.record.schemaVersion, keyVersion_);
    lines_(std::string(kTag) + "push sealing id=" + id + " aad=" + aad);
    envelopes.push_back(CatalogEnvelope::seal(change.record, userId_, change.updatedAtMillis,
                                              change.deleted, keyVersion_, box_));
  }

  const std::size_t n = envelopes.size();
  const std::size_t b = static_cast<std::size_t>(pushBatchSize_);
  // Rounds the batch count up: 250 envelopes in batches of 100 give (250 + 99) / 100 = 3.
  lines_(std::string(kTag) + "push " + str(static_cast<std::int64_t>(n)) + " envelopes in " +
         str(static_cast<std::int64_t>((n + b - 1) / b)) + " batch(es) of " + str(pushBatchSize_));
  for (std::size_t start = 0; start < n; start += b) {
    // The end is exclusive and cut to the list: 250 envelopes go out as 0 to 100, 100 to 200 and
    // 200 to 250.
    const std::size_t end = std::min(start + b, n);
    lines_(std::string(kTag) + "push batch [" + str(static_cast<std::int64_t>(start)) + "..<" +
           str(static_cast<std::int64_t>(end)) + "] count=" +
           str(static_cast<std::int64_t>(end - start)));
    const std::vector<CatalogEnvelope> batch(envelopes.begin() + static_cast<std::ptrdiff_t>(start),
                                             envelopes.begin() + static_cast<std::ptrdiff_t>(end));
    backend_->push(batch);
    const LocalChange& last = changes[end - 1];
    // Moved only after the backend took the batch. If a later batch throws, the next push starts
    // after the last one that got through. changes and envelopes share their indexes, and the
    // cursor keeps the id as the adapter spelled it, not the lower-cased one.
    state_->setPushed(last.updatedAtMillis, last.record.id);
    lines_(std::string(kTag) + "push batch done lastPushed=" + str(last.updatedAtMillis) +
           " id=" + last.record.id);
  }
  lines_(std::string(kTag) + "push done total=" + str(static_cast<std::int64_t>(n)));
  return static_cast<std::int64_t>(n);
}

void CatalogSyncEngine::skipUndecryptable(const CatalogEnvelope& e, const std::string& line) {
  lines_(std::string(kTag) + line);
  // The flag is true when the row was sealed under another key version than ours, so a different
  // key might still open it. The callback is optional.
  if (onUndecryptableRow_) onUndecryptableRow_(e.id, e.keyVersion != keyVersion_);
}

// Opens a live row, trying a second spelling of its id before giving up. The id is part of the
// associated data, so a row sealed as AB-1 but listed as ab-1 fails the first attempt and opens on
// the uppercase one. No failure leaves this method as an exception; the result is simply empty.
std::optional<CatalogRecord> CatalogSyncEngine::openRecord(const CatalogEnvelope& e) {
  auto attempt = [&](const std::string& aadId) {
    // Uses our own user id with the envelope's other fields, so a row sealed for another user does
    // not authenticate.
    const auto aad = CatalogEnvelope::associatedData(aadId, userId_, e.updatedAt, e.deleted,
                                                     e.schemaVersion, e.keyVersion);
    const auto plaintext = box_.open(e.nonce, e.ciphertext, aad);
    CatalogRecord record = CatalogRecord::fromJsonText(
        std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
    // Compared without regard to case, as the record may keep the spelling it had before sealing
    // lower-cased the envelope's id. The throw lands in the handlers below like a failed
    // decryption.
    if (text::toLower(record.id) != text::toLower(e.id)) throw MismatchedRecordId();
    return record;
  };
  try {
    CatalogRecord record = attempt(e.id);
    lines_(std::string(kTag) + "pull decrypt OK id=" + e.id);
    return record;
  } catch (const std::exception& error) {
    lines_(std::string(kTag) + "pull decrypt FAIL id=" + e.id + " aad=" +
           e.associatedDataText() + " error=" + describe(error));
  }
  const std::string upper = text::toUpper(e.id);
  // An id without lower-case letters would only repeat the attempt that just failed.
  if (upper != e.id) {
    lines_(std::string(kTag) + "pull decrypt retry uppercase id=" + upper);
    try {
      CatalogRecord record = attempt(upper);
      lines_(std::string(kTag) + "pull decrypt OK (uppercase fallback) id=" + e.id);
      return record;
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

// Has the adapter restamp local changes after the given position that another device's row would
// overtake, and returns how many moved. The caller chooses the position: the current push cursor
// for waiting changes, or an earlier one to include rows already sent.
std::int64_t CatalogSyncEngine::advancePast(std::int64_t sinceMs,
                                            const std::optional<std::string>& sinceId,
                                            std::int64_t newestForeignMs) {
  // New stamps must also lie beyond the push cursor, or push would not find the rows. With the
  // cursor at 500 and a foreign row at 700 the base is 700; with the cursor at 800 it is 800.
  const std::int64_t above = std::max(newestForeignMs, state_->pushed());
  const std::int64_t moved = adapter_->restampLocalChanges(sinceMs, sinceId, newestForeignMs, above);
  if (moved > 0) {
    lines_(std::string(kTag) + "restamped " + str(moved) + " local change(s) after " + str(above));
  }
  return moved;
}

std::int64_t CatalogSyncEngine::pull() {
  const PullOutcome outcome = pullRows();
  // A pull on its own has pushed nothing, so only the waiting changes are considered.
  if (outcome.newestForeignMs) advancePast(state_->pushed(), state_->pushedId(), *outcome.newestForeignMs);
  return outcome.applied;
}

// Reads the rows after the pull cursor and hands each envelope to deal, which decides whether it
// is applied. Besides the applied count it returns the newest time among foreign rows, the
// authentic rows of a whole pull and the number that failed to authenticate.
CatalogSyncEngine::PullOutcome CatalogSyncEngine::pullRows() {
  std::optional<std::int64_t> newestForeign;
  // Keeps the largest time seen, starting from the first: 5, 9, 7 leaves 9. It stays empty when no
  // row qualified, and callers then skip restamping.
  auto seenForeign = [&](std::int64_t t) { newestForeign = std::max(newestForeign.value_or(t), t); };
  const std::int64_t hwm = state_->hwm();
  const std::optional<std::string> hwmId = state_->hwmId();
  lines_(std::string(kTag) + "pull hwm=" + str(hwm) + " hwmId=" + orNil(hwmId));
  std::optional<std::vector<SyncCheckpoint::Row>> served;
  std::int64_t unopenable = 0;
  // An engaged but empty list differs from none: it says the whole backend was read and held no
  // authentic row, while none says this was a partial pull.
  if (hwm == 0 && !hwmId) served.emplace();

  auto pullPage = [&](std::int64_t sinceMs, const std::optional<std::string>& sinceId, int limit) {
    auto page = backend_->pull(sinceMs, sinceId, limit);
    lines_(std::string(kTag) + "pull batch=" + str(static_cast<std::int64_t>(page.size())));
    return page;
  };
  // Returns true only when the row changed the local store. The checks run from cheap to costly:
  // owner, then local time, then decryption, except that a whole pull has to authenticate before
  // the time check.
  auto deal = [&](const CatalogEnvelope& e) {
    const std::string aadText = e.associatedDataText();
    const std::size_t prefixLength = std::min<std::size_t>(8, e.ciphertext.size());
    lines_(std::string(kTag) + "pull envelope id=" + e.id + " userId=" + e.userId +
           " updatedAt=" + str(e.updatedAt) + " aad=" + aadText + " nonce=" +
           base64Encode(e.nonce) + " ciphertext_len=" +
           str(static_cast<std::int64_t>(e.ciphertext.size())) + " ciphertext_prefix=" +
           base64Encode(std::span(e.ciphertext.data(), prefixLength)));

    // Only our own rows open, under our own user id: a row naming another owner is someone
    // else's, whatever key it was sealed with.
    if (e.userId != userId_) {
      lines_(std::string(kTag) + "pull REJECT other owner id=" + e.id + " userId=" + e.userId);
      return false;
    }
    const bool recoverable = e.keyVersion != keyVersion_;
    // Whether the envelope is this account's own: a record that opens, or a tombstone whose
    // seal holds. Asked at most once per envelope.
    std::optional<bool> authentic;
    std::optional<CatalogRecord> record;
    std::string failure;
    // Fills authentic and either record or failure. A whole pull asks once for the count and
    // perhaps again before applying; the remembered answer saves a second decryption and a second
    // set of log lines.
    const auto authenticate = [&] {
      if (authentic) return *authentic;
      if (e.deleted) {
        // A tombstone seals an empty plaintext, which openRecord would fail to read as a record,
        // so only its seal is checked.
        try {
          (void)box_.open(e.nonce, e.ciphertext,
                          CatalogEnvelope::associatedData(e.id, userId_, e.updatedAt, e.deleted,
                                                          e.schemaVersion, e.keyVersion));
          authentic = true;
        } catch (const std::exception& error) {
          failure = "pull REJECT unauthenticated tombstone id=" + e.id +
                    " recoverable=" + boolText(recoverable) + " error=" + describe(error);
          authentic = false;
        }
      } else {
        record = openRecord(e);
        if (!record) {
          failure = "pull decrypt FAIL id=" + e.id + " keyVersion=" + str(e.keyVersion) +
                    " ours=" + str(keyVersion_) + " recoverable=" + boolText(recoverable) + " SKIPPING";
        }
        authentic = record.has_value();
      }
      return *authentic;
    };
    // A whole pull counts only what is authentic: an envelope the backend made up, stamped
    // after the newest change, must not pass an older state off as a later one.
    if (served) {
      if (authenticate()) {
        // Added before the time comparison, so a row this device already has still counts as
        // served by the backend.
        served->push_back({e.id, e.updatedAt, e.deleted});
      } else {
        ++unopenable;
      }
    }
    // Last writer wins, outside a whole pull before any decryption; ties keep the local row.
    if (const auto local = adapter_->updatedAt(e.id); local && *local >= e.updatedAt) {
      lines_(std::string(kTag) + "pull LWW skip id=" + e.id + " local=" + str(*local) +
             " remote=" + str(e.updatedAt));
      // Typically our own pushed row coming back. It does not reach seenForeign, because the local
      // row is at least as new.
      return false;
    }
    if (!authenticate()) {
      skipUndecryptable(e, failure);
      // A row that cannot be read still holds a place in time, so local changes are moved past it
      // as well.
      seenForeign(e.updatedAt);
      return false;
    }
    if (e.deleted) {
      adapter_->applyRemoteDelete(e.id, e.updatedAt);
    } else {
      // Dereferencing is sound here: for a row that is not deleted, authenticate returns true only
      // when record holds a value.
      adapter_->apply(*record, e.updatedAt);
    }
    seenForeign(e.updatedAt);
    return true;
  };
  auto pullHeads = [&](std::int64_t sinceMs, const std::optional<std::string>& sinceId, int limit) {
    return backend_->pullHeads(sinceMs, sinceId, limit);
  };
  // A row read again is one this pull would skip: another owner's, or no newer than ours.
  auto unseen = [&](const CatalogEnvelope& e) {
    // These two tests mirror the ones in deal without decrypting. If one place changes, the other
    // must follow, or rows would be judged unseen that deal skips, or the reverse.
    if (e.userId != userId_) return false;
    const auto local = adapter_->updatedAt(e.id);
    return !local || *local < e.updatedAt;
  };
  // Starts from the cursor values read at the top, the same ones that decided whether served is
  // collected, so the list and the range walked agree.
  const KeysetPullResult result =
      pullKeyset(*state_, hwm, hwmId, pullLimit_, pullPage, pullHeads,
                 [](const CatalogEnvelope& e) { return e.id; }, unseen, deal);
  lines_(std::string(kTag) + "pull done applied=" + str(result.applied) +
         " hwm=" + str(result.cursorMs));
  return {result.applied, newestForeign, std::move(served), unopenable};
}

// Describes the local rows the backend should hold, or nothing when the adapter offers no row
// states. If A was pushed and B changed afterwards, only A is listed.
std::optional<SyncCheckpoint> CatalogSyncEngine::localCheckpoint() {
  const auto states = adapter_->syncedRowStates();
  if (!states) return std::nullopt;
  // What the backend holds is every received row and every change this device pushed: only the
  // changes after the push cursor are left out. The pull cursor follows the server's clock and
  // the rows their writers', so comparing the two would drop the rows of a clock running ahead.
  std::set<std::string> unpushed;
  for (const LocalChange& change : adapter_->localChanges(state_->pushed(), state_->pushedId())) {
    // Lower-cased here and in the lookup below, so an unpushed change is recognised whatever case
    // each list uses.
    unpushed.insert(text::toLower(change.record.id));
  }
  std::vector<SyncCheckpoint::Row> rows;
  for (const auto& state : *states) {
    const std::string id = text::toLower(state.id);
    if (unpushed.count(id)) continue;
    rows.push_back({id, state.updatedAtMillis, state.deleted});
  }
  return SyncCheckpoint::of(std::move(rows));
}

// Hands the engine's parts to a CheckpointPass and runs it. The pass holds a pointer to box_ and
// callbacks that capture this, so it must not outlive the engine; as a local object it ends with
// this call.
void CatalogSyncEngine::keepCheckpoint(const std::optional<std::vector<SyncCheckpoint::Row>>& served,
                                       std::int64_t unopenable, bool changed) {
  CheckpointPass pass;
  pass.unopenable = unopenable;
  pass.stream = SyncCheckpoint::Stream::catalog;
  pass.box = &box_;
  pass.userId = userId_;
  pass.keyVersion = keyVersion_;
  pass.floors = floors_;
  pass.fetch = [this] { return backend_->fetchCheckpoint(); };
  pass.replace = [this](const std::optional<std::string>& expected, const std::string& blob) {
    return backend_->replaceCheckpoint(expected, blob);
  };
  // Passed as a callback, so the rows and the push cursor are read when the pass asks for them,
  // not when it is set up.
  pass.local = [this] { return localCheckpoint(); };
  pass.lines = lines_;
  pass.tag = kTag;
  pass.onRegression = onRegression_;
  pass.keep(served, changed);
}

void CatalogSyncEngine::uploadEscrow(std::string_view passphrase) {
  lines_(std::string(kTag) + "uploadEscrow keyFingerprint=" + box_.keyFingerprint());
  const auto blob = box_.makeEscrow(passphrase);
  backend_->uploadEscrow(blob, keyVersion_);
  lines_(std::string(kTag) + "uploadEscrow done");
}

bool CatalogSyncEngine::claimEscrow(std::string_view passphrase) {
  lines_(std::string(kTag) + "claimEscrow keyFingerprint=" + box_.keyFingerprint());
  const auto blob = box_.makeEscrow(passphrase);
  // The backend decides who wins; the answer is handed back so the caller can tell whether this
  // device's escrow was accepted.
  const bool won = backend_->claimEscrow(blob, keyVersion_);
  lines_(std::string(kTag) + "claimEscrow won=" + boolText(won));
  return won;
}

// Uploads the escrow, reads it back and compares the wrapped key and salt. The blob is built once
// and kept, because the comparison needs the very one that was sent. False means nothing came back
// or something else did; the upload is not undone.
bool CatalogSyncEngine::uploadEscrowVerified(std::string_view passphrase) {
  const auto blob = box_.makeEscrow(passphrase);
  backend_->uploadEscrow(blob, keyVersion_);
  const auto fetched = backend_->fetchEscrow();
  if (!fetched) return false;
  const bool match = fetched->wrappedKey == blob.wrappedKey && fetched->salt == blob.salt;
  lines_(std::string(kTag) + "uploadEscrowVerified match=" + boolText(match));
  return match;
}

void CatalogSyncEngine::resetCursors() {
  state_->setPushed(0);
  // Time and id are both cleared, since a leftover id would keep the next sync from being a whole
  // pull. With the push cursor at 0 as well, push asks the adapter for local changes from the
  // start.
  state_->setHwm(0, std::nullopt);
  lines_(std::string(kTag) + "resetCursors");
}

}  // namespace vantorel::sync_core
