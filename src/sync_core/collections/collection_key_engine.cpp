/*
 * Manages the keys of shared collections for one account: a collection has a symmetric key at a
 * numbered epoch, that key is wrapped to members' public keys, and clip keys are wrapped under it.
 * Rows from the backend are compared with what the account itself sealed and what the trust store
 * remembers before new key material is written to a shared collection. Public methods take strand_
 * where they need shared state; internal ones with a Lock& parameter expect it held and give it up
 * around backend calls through withUnlocked, so cached fields can change across such a call. Two
 * caches carry results between calls: the self collection, and a key per collection with its epoch
 * and opened owner seal. Ownership checks read the account state, so methods refresh it before
 * they ask for an owned key.
 */
#include "sync_core/collections/collection_key_engine.h"

#include <algorithm>
#include <stdexcept>

#include "platform/concurrency/unlocked.h"
#include "platform/crypto/crypto_error.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/text.h"
#include "platform/foundation/uuid.h"

namespace vantorel::sync_core {

namespace {

// Scope type of the account's own collection. Ownership checks, listing and rotation turn it away,
// since its key is derived from the master key and does not change with an epoch.
constexpr const char* kSelfScope = "self";

// Exact, case-sensitive match. "self" is not in the list, so createCollection cannot make a second
// self collection.
bool isAcceptedScope(const std::string& scopeType) {
  return scopeType == "manual" || scopeType == "category" || scopeType == "folder" ||
         scopeType == "library";
}

// The one error both retry helpers answer with a second try; the rest pass straight through to the
// caller.
bool isEpochConflict(const CollectionKeyError& e) {
  return e.code() == CollectionKeyError::Code::epochConflict;
}

// Clip and user ids are lower-cased before they are bound into a wrap or looked up, because a wrap
// made for "ab-1" does not open for "AB-1". Collection ids are used as given.
std::string lower(const std::string& id) { return text::toLower(id); }

// The raw key bytes as an X25519 public key; throws the cipher's incorrectParameterSize.
crypto::X25519PublicKey publicKeyFrom(std::span<const std::uint8_t> bytes) {
  // Must come before the copy, which has no bound of its own: 31 bytes would leave the last byte
  // of the key unset and 33 would write past its end.
  if (bytes.size() != 32) throw crypto::CryptoError(crypto::CryptoError::Code::incorrectParameterSize);
  crypto::X25519PublicKey key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

}  // namespace

// A null trust store selects the one kept for this account. That default reads the member userId_,
// not the parameter that was moved from, so userId_ has to be declared ahead of trust_ in the
// class.
CollectionKeyEngine::CollectionKeyEngine(std::unique_ptr<CollectionKeyBackend> backend,
                                         crypto::SymmetricKey masterKey, std::string userId,
                                         std::shared_ptr<CollectionTrustStore> trust)
    : backend_(std::move(backend)),
      service_(std::move(masterKey)),
      userId_(std::move(userId)),
      trust_(trust ? std::move(trust) : CollectionTrustStore::forAccount(userId_)) {}

// Ids that the last successful rotation could not wrap the new key for. rotateKeyLocked clears the
// list when it starts, so a rotation that fails before the epoch moves leaves it empty.
std::vector<std::string> CollectionKeyEngine::lastRotationUnpinned() const {
  std::lock_guard lock(strand_);
  return lastRotationUnpinned_;
}

// An empty result means that no key is held in ckCache_, not that the collection is missing. The
// self collection's entry in cached_ is not consulted.
std::optional<std::int64_t> CollectionKeyEngine::cachedEpoch(const std::string& collectionId) const {
  std::lock_guard lock(strand_);
  const auto it = ckCache_.find(collectionId);
  if (it == ckCache_.end()) return std::nullopt;
  return it->second.epoch;
}

// selfCollectionLocked fills cached_ as its last step, so true means that its checks and writes
// have gone through once.
bool CollectionKeyEngine::hasCachedSelfCollection() const {
  std::lock_guard lock(strand_);
  return cached_.has_value();
}

// Computed from the account's private identity key and not read from the backend, so the wraps the
// account makes for itself do not depend on the published key row.
crypto::X25519PublicKey CollectionKeyEngine::ownPublicKey() const {
  return service_.identityPrivateKey(kIdentityVersion).publicKey();
}

// The same calculation over key and user id as in userFingerprint, which lower-cases the id; the
// two results agree for one key when userId_ is in lower case.
std::string CollectionKeyEngine::ownFingerprint() const {
  return ClipKeyService::fingerprint(ownPublicKey(), userId_);
}

// Opens a wrap with the collection id, this user's id and the epoch as its context. The epoch is
// the caller's, so the caller has to compare it with the row first. Success shows that the wrap
// was made for this user, not who made it; openSeal answers that.
crypto::SymmetricKey CollectionKeyEngine::unwrapMemberRow(const CollectionMemberRow& row,
                                                          const std::string& collectionId,
                                                          std::int64_t epoch) const {
  const auto wrap = decodeRowBlob(row.wrappedCk);
  return service_.unwrapKey(wrap, collectionId, userId_, epoch, kIdentityVersion);
}

// Builds the blob that the account's own member row carries in ownerPinBlob: scope, epoch,
// deletion flag and a hash of the collection key, sealed under the master key. openSeal is its
// counterpart. The hash ties the seal to one key, so it cannot vouch for a different key wrapped
// into the same row.
std::string CollectionKeyEngine::sealOf(const std::string& collectionId, const std::string& scopeType,
                                        const std::optional<std::string>& scopeRef, std::int64_t epoch,
                                        const crypto::SymmetricKey& ck, bool deleted) const {
  OwnerSeal seal;
  seal.scopeType = scopeType;
  seal.scopeRef = scopeRef;
  seal.ckEpoch = epoch;
  seal.keyHash = OwnerSeal::keyHashOf(ck);
  seal.deleted = deleted;
  return base64Encode(seal.seal(service_.masterKey(), collectionId, userId_));
}

// Gives the owner seal only when it was made by this account for exactly this key and epoch.
// Missing, undecodable and mismatching seals all end as an empty result, not an error, because
// callers treat an unsealed row in different ways.
std::optional<OwnerSeal> CollectionKeyEngine::openSeal(const CollectionMemberRow& row,
                                                       const std::string& collectionId,
                                                       std::int64_t epoch,
                                                       const crypto::SymmetricKey& ck) const {
  // The same field holds a member pin in other members' rows, so the seal is read from the user's
  // own row alone.
  if (!row.ownerPinBlob || row.memberUserId != userId_) return std::nullopt;
  const auto blob = base64Decode(*row.ownerPinBlob);
  if (!blob) return std::nullopt;
  try {
    auto seal = OwnerSeal::open(*blob, service_.masterKey(), collectionId, userId_);
    // Opening the seal is not enough, since a genuine one may sit beside the wrong wrap: a seal
    // from epoch 4 next to a wrap at epoch 5 fails on the epoch, and one copied beside another key
    // at the same epoch fails on the hash.
    if (seal.v != 1 || seal.ckEpoch != epoch || seal.keyHash != OwnerSeal::keyHashOf(ck)) return std::nullopt;
    return seal;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The floor itself is still accepted: with a floor of 5, a row at 5 or 6 passes and one at 4
// throws epochRolledBack.
void CollectionKeyEngine::checkEpochFloor(const CollectionRow& row) const {
  if (row.ckEpoch < epochFloorOf(row.collectionId)) throw CollectionKeyError::epochRolledBack(row.collectionId);
}

// The higher of what this machine and the account have seen: 3 here and 5 in the account state
// gives 5. Before the first refresh state_ is empty and the machine's floor stands alone.
std::int64_t CollectionKeyEngine::epochFloorOf(const std::string& collectionId) const {
  const std::int64_t here = trust_->epochFloor(collectionId);
  return state_ ? std::max(here, state_->epochOf(collectionId)) : here;
}

// One source is enough to count as deleted. This differs from isRemovedHere, where the account's
// decision outranks the machine's memory.
bool CollectionKeyEngine::isDeletedHere(const std::string& collectionId) const {
  return trust_->isDeletedCollection(collectionId) || (state_ && state_->isDeleted(collectionId));
}

// A decision in the account state wins even when it says "not removed": if another device added
// the member again, the removal this machine still remembers no longer counts. The trust store
// answers only where the account has no entry.
bool CollectionKeyEngine::isRemovedHere(const std::string& collectionId, const std::string& memberUserId) const {
  if (state_) {
    if (const auto* decision = state_->memberOf(collectionId, memberUserId)) return decision->removed;
  }
  return trust_->isRemovedMember(collectionId, memberUserId);
}

// Loads the sealed account state and refuses one older than what was seen before. An absent blob
// leaves a default state that still has to pass the floor check, so a state that vanishes after a
// higher sequence number was seen is refused as well. On return state_ is set.
void CollectionKeyEngine::refreshStateLocked(Lock& lock) {
  const auto text = withUnlocked(lock, [&] { return backend_->fetchAccountState(); });
  CollectionAccountState state;
  if (text) {
    try {
      state = CollectionAccountState::open(*text, service_.masterKey(), userId_);
    } catch (const std::exception&) {
      // Not sealed by this account: trusting less than it says would be the store's choice.
      throw CollectionKeyError::accountStateRolledBack();
    }
  }
  // Sequence numbers only climb: after 7 was seen, a fetched 6 is an old copy and throws, while 7
  // again is fine.
  if (state.seq < trust_->accountStateFloor()) throw CollectionKeyError::accountStateRolledBack();
  trust_->raiseAccountStateFloor(state.seq);
  // The lock was released during the fetch, so an overlapping call may have stored a newer state;
  // that one is kept. state_ and stateText_ have to change together, because changeStateLocked
  // passes the text as the expected old value for an edit based on the state.
  if (!state_ || state.seq >= state_->seq) {
    state_ = std::move(state);
    stateText_ = text;
  }
  if (!rememberedCarried_) carryRememberedLocked(lock);
}

// Merges what this machine remembers into the account state, so that the account's other devices
// apply the same floors, removals, deletions and address pins.
void CollectionKeyEngine::carryRememberedLocked(Lock& lock) {
  // Set before the work starts: changeStateLocked refreshes the state again, and that refresh
  // would otherwise come back here without end.
  rememberedCarried_ = true;
  const auto here = trust_->remembered();
  // Runs first on a copy and then again for each write attempt, each time on a freshly read state.
  // It therefore adds only what is lacking and reports whether it changed something.
  const auto carry = [&](CollectionAccountState& state) {
    bool changed = false;
    for (const auto& [id, floor] : here.epochFloors) {
      if (floor <= 1) continue;  // every collection starts there
      auto& c = state.collections[id];
      // Floors only rise: a remembered 4 lifts an account epoch of 2 to 4, while an account epoch
      // of 6 stays.
      if (c.epoch < floor) {
        c.epoch = floor;
        changed = true;
      }
    }
    for (const auto& [id, members] : here.removedMembers) {
      auto& c = state.collections[id];
      for (const auto& member : members) {
        // A decision the account made later, on any device, stands.
        if (!c.members.contains(member)) {
          // The floors were merged in the loop above, so the epoch recorded with the removal
          // already takes this machine's floor into account.
          c.members[member] = {true, c.epoch};
          changed = true;
        }
      }
    }
    for (const auto& id : here.deletedCollections) {
      auto& c = state.collections[id];
      if (!c.deleted) {
        c.deleted = true;
        changed = true;
      }
    }
    // The compound assignment evaluates emplace on every pass, so pins after the first new one are
    // merged too; for a hash that is already there emplace changes nothing and yields false.
    for (const auto& [hash, pin] : here.addressPins) {
      // The account's first pin of an address stays.
      changed |=
          state.addresses.emplace(hash, CollectionAccountState::AddressPin{pin.memberUserId, pin.publicKey}).second;
    }
    return changed;
  };
  // Written only when the state lacks something: most starts make no call here.
  auto copy = *state_;
  if (carry(copy)) changeStateLocked(lock, carry);
}

// Optimistic update of the account state: read it, let change edit a copy, seal the copy under the
// next sequence number, and store it only if the backend still holds the text that was read. A
// lost race starts over, up to four times, and then ends in rotationConflict. change can run more
// than once, so it has to decide from the state it is handed; returning false ends the call with
// no write.
void CollectionKeyEngine::changeStateLocked(Lock& lock, const std::function<bool(CollectionAccountState&)>& change) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    refreshStateLocked(lock);
    auto next = *state_;
    // Copied together with next: an overlapping refresh may replace stateText_ while the lock is
    // released, and the comparison must use the text this edit started from.
    const auto expected = stateText_;
    if (!change(next)) return;
    // Two devices that both read 7 both prepare 8. The backend takes one of them, and the other
    // reads 8 and tries again with 9.
    ++next.seq;
    const std::string blob = next.seal(service_.masterKey(), userId_);
    if (withUnlocked(lock, [&] { return backend_->replaceAccountState(expected, blob); })) {
      trust_->raiseAccountStateFloor(next.seq);
      // The write ran without the lock, so state_ may already hold something newer than what was
      // just written; it is not set back.
      if (next.seq >= state_->seq) {
        state_ = std::move(next);
        stateText_ = blob;
      }
      return;
    }
  }
  throw CollectionKeyError::rotationConflict();
}

// Edits one collection's entry. Looking it up creates an empty entry when there is none, but
// changeStateLocked drops the edited copy if change returns false, so a look alone stores nothing.
void CollectionKeyEngine::changeCollectionStateLocked(
    Lock& lock, const std::function<bool(CollectionAccountState::Collection&)>& change,
    const std::string& collectionId) {
  changeStateLocked(lock, [&](CollectionAccountState& state) { return change(state.collections[collectionId]); });
}

// Gives the member key this account pinned in the row. The form bound to the row's epoch is tried
// first, then the form without an epoch; an empty result covers a missing blob, bad base64 and a
// blob that opens in neither form.
std::optional<std::vector<std::uint8_t>> CollectionKeyEngine::pinOf(const CollectionMemberRow& row) const {
  if (!row.ownerPinBlob) return std::nullopt;
  const auto blob = base64Decode(*row.ownerPinBlob);
  if (!blob) return std::nullopt;
  try {
    return service_.openMemberPinAt(*blob, row.collectionId, row.memberUserId, row.ckEpoch);
  } catch (const std::exception&) {
  }
  try {
    return service_.openMemberPin(*blob, row.collectionId, row.memberUserId);
  } catch (const std::exception&) {
    // Sealed by another account or damaged: not a pin of this user.
    return std::nullopt;
  }
}

// Gives the collection's key only if the account's own seal backs the row's claim that this user
// owns it. An empty result means "not taken as owned". The cheap checks on the row, floor and
// deletion come before the fetch, and the account state must have been refreshed for them to count
// what other devices did.
std::optional<crypto::SymmetricKey> CollectionKeyEngine::ownedKeyLocked(Lock& lock, const CollectionRow& row) {
  if (row.ownerUserId != userId_ || row.scopeType == kSelfScope || row.deleted) return std::nullopt;
  if (row.ckEpoch < epochFloorOf(row.collectionId) || isDeletedHere(row.collectionId)) return std::nullopt;
  try {
    // Called for its side effect: it puts the key and its seal into ckCache_, where both are read
    // below.
    collectionKeyLocked(lock, row.collectionId, row.ckEpoch);
  } catch (const CollectionKeyError& e) {
    // Having no wrap at this epoch means the collection is not owned. Other errors of this type,
    // such as a refused epoch, go to the caller.
    if (e.code() == CollectionKeyError::Code::noMemberWrap) return std::nullopt;
    throw;
  } catch (const crypto::CryptoError&) {
    return std::nullopt;
  } catch (const ClipKeyError&) {
    return std::nullopt;
  }
  const auto it = ckCache_.find(row.collectionId);
  // Looked up anew, as the lock may have been released inside the call above and the entry
  // replaced or erased by another one. An entry without a seal is a key somebody wrapped to this
  // user, which says nothing about ownership.
  if (it == ckCache_.end() || it->second.epoch != row.ckEpoch || !it->second.seal) return std::nullopt;
  const OwnerSeal& seal = *it->second.seal;
  // The row has to match what was sealed: one resealed as deleted stays refused even if the row's
  // flag is cleared, and a scope changed from "manual" to "folder" in the row is refused too.
  if (seal.deleted || seal.scopeType != row.scopeType || seal.scopeRef != row.scopeRef) return std::nullopt;
  return it->second.ck;
}

// --- Self collection and collection keys.

CollectionKeyEngine::SelfCollection CollectionKeyEngine::selfCollection() {
  Lock lock(strand_);
  return selfCollectionLocked(lock);
}

// Decides what a member row found in the self collection is worth. The first part of the result
// says whether the row must be written again, the second holds an earlier random key whose clips
// still need moving. The derived key with a valid seal gives {false, empty}, and without one
// {true, empty}; another key is accepted as an earlier one only under a valid seal.
CollectionKeyEngine::SelfWrap CollectionKeyEngine::judgeSelfWrap(const CollectionMemberRow& row,
                                                                 const std::string& collectionId,
                                                                 const crypto::SymmetricKey& derived,
                                                                 bool pinnedHere) const {
  if (row.memberUserId != userId_) throw CollectionKeyError::selfCollectionChanged();
  auto ck = unwrapMemberRow(row, collectionId, row.ckEpoch);
  const auto seal = openSeal(row, collectionId, row.ckEpoch, ck);
  const bool sealHolds = seal && seal->scopeType == kSelfScope && !seal->scopeRef && !seal->deleted;
  // Only the master key's holder can wrap the derived key: such a wrap is the account's own.
  if (ck == derived) return {!sealHolds, std::nullopt};
  if (row.ownerPinBlob) {
    // A blob that is there but does not hold is refused on every device, while a missing blob is
    // refused only where this machine had pinned the collection.
    if (!sealHolds) throw CollectionKeyError::selfCollectionChanged();
    return {true, std::move(ck)};
  }
  // Sealed when this machine pinned it: the seal was taken away.
  if (pinnedHere) throw CollectionKeyError::selfCollectionChanged();
  // Vouched for by nothing: anyone can wrap a key to the user's public key. Not adopted; the
  // derived key's wrap replaces it, and no clip row under it is taken as the user's.
  return {true, std::nullopt};
}

// Finds or creates the account's self collection and caches it with the derived key. It reads and
// judges what exists, publishes the public key, settles the collection row and the own member row,
// moves old clips, and pins the result last. cached_ is set at the very end, so a run that throws
// is simply repeated by the next call.
CollectionKeyEngine::SelfCollection CollectionKeyEngine::selfCollectionLocked(Lock& lock) {
  if (cached_) return *cached_;
  // The user id is bound into every wrap: refuse one that cannot be before the first write.
  ClipKeyService::makeAAD({userId_});
  const auto publicKey = ownPublicKey();
  const auto pinned = trust_->selfCollectionId();
  // The same on every device of the account, and beyond the store's reach.
  const crypto::SymmetricKey derived = service_.selfCollectionKey(userId_);

  // Everything the store says is checked before the first write: a self collection it swapped
  // in would otherwise receive every clip published from now on.
  auto row = withUnlocked(lock, [&] { return backend_->fetchSelfCollection(); });
  if (row && (row->ownerUserId != userId_ || row->scopeType != kSelfScope || row->deleted)) {
    throw CollectionKeyError::selfCollectionChanged();
  }
  // A missing row is refused as well once an id is pinned; otherwise the code below would create a
  // second self collection beside the known one.
  if (pinned && (!row || row->collectionId != *pinned)) throw CollectionKeyError::selfCollectionChanged();
  std::optional<SelfWrap> wrap;
  if (row) {
    // Without a member row and without a pin, wrap stays empty and is settled after the collection
    // row is known.
    if (const auto member = withUnlocked(lock, [&] { return backend_->fetchOwnMember(row->collectionId); })) {
      wrap = judgeSelfWrap(*member, row->collectionId, derived, pinned.has_value());
    } else if (pinned) {
      throw CollectionKeyError::selfCollectionChanged();
    }
  }

  withUnlocked(lock, [&] { backend_->upsertPublicKey(base64Encode(publicKey), kIdentityVersion); });

  std::string collectionId;
  std::int64_t epoch = 1;
  if (row) {
    collectionId = row->collectionId;
    epoch = row->ckEpoch;
  } else {
    const CollectionRow fresh{Uuid::random().toLowerString(), userId_, kSelfScope, std::nullopt, 1,
                              false, std::nullopt};
    // A refused insert is taken to mean that a self collection exists already, so it is read back
    // and passes the same owner and scope test as a row found at the start.
    if (withUnlocked(lock, [&] { return backend_->insertCollection(fresh); })) {
      collectionId = fresh.collectionId;
    } else {
      // Another device or task created it meanwhile: adopt theirs once its wrap holds.
      auto theirs = withUnlocked(lock, [&] { return backend_->fetchSelfCollection(); });
      if (!theirs) throw CollectionKeyError::noCollection();
      if (theirs->ownerUserId != userId_ || theirs->scopeType != kSelfScope) {
        throw CollectionKeyError::selfCollectionChanged();
      }
      collectionId = theirs->collectionId;
      epoch = theirs->ckEpoch;
    }
  }

  // A lambda, since collectionId and epoch have their final values only from here on. It serves
  // both the first insert and the rewrite at the end, so both store the derived key with a seal.
  const auto ownWrap = [&] {
    return CollectionMemberRow{collectionId, userId_,
                               base64Encode(ClipKeyService::wrapKey(derived, publicKey, collectionId, userId_, epoch)),
                               epoch, sealOf(collectionId, kSelfScope, std::nullopt, epoch, derived)};
  };
  // Not reached when an id was pinned: the checks above then either filled wrap or threw. That is
  // why both calls to judgeSelfWrap here pass false for the pin.
  if (!wrap) {
    if (const auto found = withUnlocked(lock, [&] { return backend_->fetchOwnMember(collectionId); })) {
      // The collection came from another device between the reads above.
      wrap = judgeSelfWrap(*found, collectionId, derived, false);
    } else if (withUnlocked(lock, [&] { return backend_->insertMember(ownWrap()); })) {
      wrap = SelfWrap{false, std::nullopt};
    } else {
      const auto theirs = withUnlocked(lock, [&] { return backend_->fetchOwnMember(collectionId); });
      if (!theirs) throw CollectionKeyError::noCollection();
      wrap = judgeSelfWrap(*theirs, collectionId, derived, false);
    }
  }

  // Has to finish before the member row is rewritten below. That row holds the only wrap of the
  // earlier key, and once it is replaced, clips not yet moved could not be opened again.
  if (wrap->earlier) {
    // Clips published under the sealed random key of before move under the derived one; a row
    // that opens under the derived key already was moved by an earlier, interrupted pass.
    const auto clips = withUnlocked(lock, [&] { return backend_->fetchClips(collectionId); });
    for (const auto& clip : clips) {
      std::optional<crypto::SymmetricKey> key;
      try {
        const auto blob = decodeRowBlob(clip.wrappedClipKey);
        try {
          // The result is thrown away; what counts is whether it opens. Trying the derived key
          // first lets the pass be repeated after an interruption without touching clips already
          // moved.
          ClipKeyService::unwrapClipKey(blob, derived, collectionId, clip.clipId, clip.ckEpoch);
          continue;
        } catch (const std::exception&) {
        }
        key = ClipKeyService::unwrapClipKey(blob, *wrap->earlier, collectionId, clip.clipId, clip.ckEpoch);
      } catch (const std::exception&) {
        continue;  // damaged: nothing to carry over
      }
      // Only the wrap is new. The clip keeps its own epoch, which the wrap is bound to and which
      // readers pass back when they open it.
      const CollectionClipRow moved{
          collectionId, clip.clipId,
          base64Encode(ClipKeyService::wrapClipKey(key->bytes(), derived, collectionId, clip.clipId, clip.ckEpoch)),
          clip.ckEpoch, clip.metaBlob};
      withUnlocked(lock, [&] { backend_->upsertClip(moved); });
    }
  }
  // Devices of earlier versions read the wrap: it holds the derived key, sealed.
  if (wrap->rewrite) withUnlocked(lock, [&] { backend_->upsertMember(ownWrap()); });

  // Pinned after the member row is in order. If the pin came first and the run stopped before the
  // rewrite, the next run would find an unsealed foreign wrap in a pinned collection and refuse it
  // for good.
  trust_->pinSelfCollection(collectionId);
  // An overlapping call of this engine may have resolved it meanwhile; both hold the same
  // collection, and the first result stays.
  if (!cached_) cached_ = SelfCollection{collectionId, epoch, derived};
  return *cached_;
}

// Resolves the self collection like selfCollection but keeps the key out of the result.
CollectionKeyEngine::SelfCollectionInfo CollectionKeyEngine::selfCollectionInfo() {
  const auto self = selfCollection();
  return {self.collectionId, self.ckEpoch};
}

crypto::SymmetricKey CollectionKeyEngine::collectionKey(const std::string& collectionId,
                                                        std::int64_t epoch) {
  Lock lock(strand_);
  return collectionKeyLocked(lock, collectionId, epoch);
}

// Answers from ckCache_, then from the self collection, then from the user's member row. It throws
// epochRolledBack for an epoch under the floor and noMemberWrap when the row is missing or at
// another epoch. The cache holds one epoch per collection, so fetching epoch 5 replaces an entry
// for 4.
crypto::SymmetricKey CollectionKeyEngine::collectionKeyLocked(Lock& lock,
                                                              const std::string& collectionId,
                                                              std::int64_t epoch) {
  if (const auto it = ckCache_.find(collectionId); it != ckCache_.end() && it->second.epoch == epoch) {
    return it->second.ck;
  }
  if (cached_ && cached_->collectionId == collectionId && cached_->ckEpoch == epoch) return cached_->ck;
  if (epoch < epochFloorOf(collectionId)) throw CollectionKeyError::epochRolledBack(collectionId);
  const auto row = withUnlocked(lock, [&] { return backend_->fetchOwnMember(collectionId); });
  // The member row holds one wrap, for its own epoch: a clip row still at 3 cannot be opened when
  // the user's row has moved on to 4.
  if (!row || row->ckEpoch != epoch) throw CollectionKeyError::noMemberWrap(collectionId);
  auto ck = unwrapMemberRow(*row, collectionId, epoch);
  // Having no seal is no error here, as collections owned by others carry none for this user. The
  // key is cached with an empty seal, which makes ownedKeyLocked refuse to treat the collection as
  // owned.
  auto seal = openSeal(*row, collectionId, epoch, ck);
  // Only a sealed epoch raises the floor: anyone can wrap a key to this user at any epoch.
  if (seal) trust_->raiseEpochFloor(collectionId, epoch);
  ckCache_.insert_or_assign(collectionId, CachedKey{epoch, ck, std::move(seal)});
  return ck;
}

std::optional<CollectionRow> CollectionKeyEngine::findCollection(const std::string& collectionId) {
  Lock lock(strand_);
  return findCollectionLocked(lock, collectionId);
}

// Picks the row out of the full list; a row flagged as deleted counts as missing. Neither owner
// nor epoch is checked here, so callers that write have to do both.
std::optional<CollectionRow> CollectionKeyEngine::findCollectionLocked(
    Lock& lock, const std::string& collectionId) {
  const auto rows = withUnlocked(lock, [&] { return backend_->fetchCollections(); });
  for (const auto& row : rows) {
    if (row.collectionId == collectionId && !row.deleted) return row;
  }
  return std::nullopt;
}

// Retry for callers that do not hold strand_, which it takes itself to drop the cached key. The
// operation runs at most twice, so it must bear repeating; a second conflict reaches the caller.
// retryOnEpochConflict is the form for callers already under the lock.
void CollectionKeyEngine::withEpochRetry(const std::string& collectionId,
                                         const std::function<void()>& operation) {
  try {
    operation();
    return;
  } catch (const CollectionKeyError& e) {
    if (!isEpochConflict(e)) throw;
  }
  {
    std::lock_guard lock(strand_);
    ckCache_.erase(collectionId);
  }
  operation();
}

// --- Collections.

std::string CollectionKeyEngine::createCollection(const std::string& name,
                                                  const std::string& scopeType,
                                                  const std::optional<std::string>& scopeRef) {
  // Refused before the lock is taken and before the backend is asked for anything.
  if (!isAcceptedScope(scopeType)) throw std::invalid_argument("unknown collection scope type");
  Lock lock(strand_);
  // Run for its effects: it stops if the self collection was swapped, and it publishes the public
  // key before a collection is added.
  selfCollectionLocked(lock);
  const std::string id = Uuid::random().toLowerString();
  auto ck = ClipKeyService::newCollectionKey();
  // A collection starts at epoch 1. Its name is sealed under the collection key and bound to id
  // and epoch, which is why a rotation has to seal it again.
  const CollectionRow row{id,    userId_, scopeType,
                          scopeRef, 1,    false,
                          base64Encode(sealCollectionName(name, ck, id, 1))};
  if (!withUnlocked(lock, [&] { return backend_->insertCollection(row); })) {
    throw CollectionKeyError::noCollection();
  }
  const auto wrap = ClipKeyService::wrapKey(ck, ownPublicKey(), id, userId_, 1);
  const CollectionMemberRow member{id, userId_, base64Encode(wrap), 1, sealOf(id, scopeType, scopeRef, 1, ck)};
  if (!withUnlocked(lock, [&] { return backend_->insertMember(member); })) {
    throw CollectionKeyError::noCollection();
  }
  trust_->raiseEpochFloor(id, 1);
  // Holds the same values as the seal just stored in the member row, so ownedKeyLocked can
  // recognise the new collection from the cache. The hash is taken here because the next line
  // moves ck away.
  OwnerSeal seal{1, scopeType, scopeRef, 1, OwnerSeal::keyHashOf(ck), false};
  ckCache_.insert_or_assign(id, CachedKey{1, std::move(ck), std::move(seal)});
  return id;
}

// Lists the live collections other than the self collection. The owned flag comes from the
// account's seal and not from the owner id in the row, so a row can name this user as owner and
// still be listed as not owned. Trouble with one row costs it its name or flag, not its place in
// the list.
std::vector<CollectionInfo> CollectionKeyEngine::listCollections() {
  Lock lock(strand_);
  selfCollectionLocked(lock);
  refreshStateLocked(lock);
  const auto rows = withUnlocked(lock, [&] { return backend_->fetchCollections(); });
  std::vector<CollectionInfo> out;
  for (const auto& row : rows) {
    if (row.scopeType == kSelfScope || row.deleted) continue;
    bool owned = false;
    if (row.ownerUserId == userId_) {
      try {
        owned = ownedKeyLocked(lock, row).has_value();
      } catch (const std::exception&) {
        // Unreadable now: not taken as the user's.
      }
    }
    std::optional<std::string> name;
    if (row.nameBlob) {
      if (auto blob = base64Decode(*row.nameBlob)) {
        try {
          // ownedKeyLocked normally left an owned collection's key in the cache, so this asks the
          // backend mainly for collections of others.
          const auto ck = collectionKeyLocked(lock, row.collectionId, row.ckEpoch);
          name = openCollectionName(*blob, ck, row.collectionId, row.ckEpoch);
        } catch (const std::exception&) {
          // No wrap at this epoch, a blob that does not open: listed without a name.
        }
      }
    }
    out.push_back({row.collectionId, row.ownerUserId, owned, std::move(name),
                   row.scopeType, row.scopeRef, row.ckEpoch});
  }
  return out;
}

// Marks an owned collection deleted in the account state and in a resealed member row, then
// locally, then in the backend. The owned key is fetched before the first mark, because
// ownedKeyLocked gives nothing once the collection counts as deleted. For a collection that is not
// found or not owned, only the local mark and the backend's flag are set.
void CollectionKeyEngine::deleteCollection(const std::string& collectionId) {
  Lock lock(strand_);
  refreshStateLocked(lock);
  if (const auto row = findCollectionLocked(lock, collectionId)) {
    if (const auto ck = ownedKeyLocked(lock, *row)) {
      // Every device of the account reads this before it takes the collection as live again.
      changeCollectionStateLocked(
          lock,
          [&](CollectionAccountState::Collection& c) {
            if (c.deleted) return false;
            c.deleted = true;
            // Keeps the floor from falling while the entry is edited: a recorded epoch of 2 and a
            // row at 4 give 4.
            c.epoch = std::max(c.epoch, row->ckEpoch);
            return true;
          },
          collectionId);
      // Same key, same epoch; what changes in the row is the seal, now with its deletion flag set.
      // That makes ownedKeyLocked refuse the collection even on a device that sees the row's own
      // flag cleared.
      const auto wrap = ClipKeyService::wrapKey(*ck, ownPublicKey(), collectionId, userId_, row->ckEpoch);
      const CollectionMemberRow member{collectionId, userId_, base64Encode(wrap), row->ckEpoch,
                                       sealOf(collectionId, row->scopeType, row->scopeRef, row->ckEpoch, *ck,
                                              true)};
      withUnlocked(lock, [&] { backend_->upsertMember(member); });
    }
  }
  trust_->markDeletedCollection(collectionId);
  withUnlocked(lock, [&] { backend_->setCollectionDeleted(collectionId, true); });
  // The cached seal still describes a live collection, and without this collectionKeyLocked would
  // go on handing out the key from the cache.
  ckCache_.erase(collectionId);
}

// Runs the attempt at most twice. It erases from ckCache_ without locking, so strand_ must be
// held. The attempt has to read the collection anew: if it wrapped at epoch 3 while the collection
// moved to 4, only a fresh read makes the second try use 4.
void CollectionKeyEngine::retryOnEpochConflict(const std::string& collectionId,
                                               const std::function<void()>& attempt) {
  try {
    attempt();
    return;
  } catch (const CollectionKeyError& e) {
    if (!isEpochConflict(e)) throw;
  }
  ckCache_.erase(collectionId);
  attempt();
}

// --- Clip keys.

void CollectionKeyEngine::storeOwnClipKey(std::span<const std::uint8_t> clipKey,
                                          const std::string& clipId) {
  const std::string clip = lower(clipId);
  Lock lock(strand_);
  const auto self = selfCollectionLocked(lock);
  // Bound to the lower-cased clip id, the spelling that ownClipKey and clipKey pass when they open
  // it.
  const auto wrap = ClipKeyService::wrapClipKey(clipKey, self.ck, self.collectionId, clip, self.ckEpoch);
  // The row in the self collection carries no metadata; sharing seals it into the target
  // collection's row.
  const CollectionClipRow row{self.collectionId, clip, base64Encode(wrap), self.ckEpoch, std::nullopt};
  withUnlocked(lock, [&] { backend_->upsertClip(row); });
}

// Looks only in the self collection and throws notClipOwner when the clip has no row there.
// clipKey is the look-up that also tries shared collections.
crypto::SymmetricKey CollectionKeyEngine::ownClipKey(const std::string& clipId) {
  const std::string clip = lower(clipId);
  Lock lock(strand_);
  const auto self = selfCollectionLocked(lock);
  const auto own = withUnlocked(lock, [&] { return backend_->fetchClip(self.collectionId, clip); });
  if (!own) throw CollectionKeyError::notClipOwner(clip);
  // Takes the epoch from the row, since the wrap is bound to the one it was written at, while the
  // derived key is the same at every epoch.
  return ClipKeyService::unwrapClipKey(decodeRowBlob(own->wrappedClipKey), self.ck, self.collectionId, clip,
                                       own->ckEpoch);
}

// Tries the user's own row first and then the shared ones, in the order the backend lists them;
// the first that opens wins. An own row that fails to open ends the call with its error and does
// not fall back to a shared copy.
crypto::SymmetricKey CollectionKeyEngine::clipKey(const std::string& clipId) {
  const std::string clip = lower(clipId);
  Lock lock(strand_);
  const auto self = selfCollectionLocked(lock);
  if (const auto own = withUnlocked(lock, [&] { return backend_->fetchClip(self.collectionId, clip); })) {
    return ClipKeyService::unwrapClipKey(decodeRowBlob(own->wrappedClipKey), self.ck,
                                         self.collectionId, clip, own->ckEpoch);
  }
  const auto rows = withUnlocked(lock, [&] { return backend_->fetchClipsByClipId(clip); });
  for (const auto& row : rows) {
    if (row.collectionId == self.collectionId) continue;
    try {
      const auto ck = collectionKeyLocked(lock, row.collectionId, row.ckEpoch);
      const auto wrap = base64Decode(row.wrappedClipKey);
      if (!wrap) continue;
      return ClipKeyService::unwrapClipKey(*wrap, ck, row.collectionId, clip, row.ckEpoch);
    } catch (const std::exception&) {
      // Left out of this collection's epoch, a damaged row: the next collection may hold it.
    }
  }
  // Covers both a clip without shared rows and one whose rows could not be opened.
  throw CollectionKeyError::noClipKey(clip);
}

void CollectionKeyEngine::shareClip(const std::string& clipId, const SharedClipMeta& meta,
                                    const std::string& collectionId) {
  Lock lock(strand_);
  shareClipLocked(lock, lower(clipId), meta, collectionId);
}

// Wraps a clip's key under the target collection's key, next to its metadata. The clip key comes
// from the self collection, so a clip the user merely received cannot be passed on this way. The
// user's own row is left as it is.
void CollectionKeyEngine::shareClipLocked(Lock& lock, const std::string& clipId,
                                          const SharedClipMeta& meta,
                                          const std::string& collectionId) {
  const std::string clip = lower(clipId);
  const auto self = selfCollectionLocked(lock);
  const auto own = withUnlocked(lock, [&] { return backend_->fetchClip(self.collectionId, clip); });
  if (!own) throw CollectionKeyError::notClipOwner(clip);
  const auto key = ClipKeyService::unwrapClipKey(decodeRowBlob(own->wrappedClipKey), self.ck,
                                                 self.collectionId, clip, own->ckEpoch);
  refreshStateLocked(lock);
  // The clip key was opened outside the retry because it does not depend on the target. Everything
  // bound to the target's epoch is made inside, so a second try builds it afresh.
  retryOnEpochConflict(collectionId, [&] {
    const auto target = findCollectionLocked(lock, collectionId);
    if (!target) throw CollectionKeyError::noCollection();
    checkEpochFloor(*target);
    // A row naming this user as owner without the user's seal was made by someone else.
    if (target->ownerUserId == userId_ && !ownedKeyLocked(lock, *target)) throw CollectionKeyError::noCollection();
    const std::int64_t epoch = target->ckEpoch;
    const auto ck = collectionKeyLocked(lock, collectionId, epoch);
    const auto wrap = ClipKeyService::wrapClipKey(key.bytes(), ck, collectionId, clip, epoch);
    // Wrap and metadata use one key and one epoch, and listClips opens both with the row's epoch;
    // if they differed, the clip would not be listed.
    const CollectionClipRow row{collectionId, clip, base64Encode(wrap), epoch,
                                base64Encode(meta.seal(ck, collectionId, clip, epoch))};
    withUnlocked(lock, [&] { backend_->upsertClip(row); });
  });
}

// Works for members as well as for the owner: being able to open the collection key is what
// counts. Rows without metadata are passed over.
std::vector<SharedClip> CollectionKeyEngine::listClips(const std::string& collectionId) {
  Lock lock(strand_);
  const auto collection = findCollectionLocked(lock, collectionId);
  if (!collection) throw CollectionKeyError::noCollection();
  const auto rows = withUnlocked(lock, [&] { return backend_->fetchClips(collectionId); });
  std::vector<SharedClip> out;
  for (const auto& row : rows) {
    try {
      if (!row.metaBlob) continue;
      // The key is asked for at the row's epoch, so with the user's wrap at 5 a clip row left at 4
      // throws inside the loop and is omitted.
      const auto ck = collectionKeyLocked(lock, collectionId, row.ckEpoch);
      const auto key = ClipKeyService::unwrapClipKey(decodeRowBlob(row.wrappedClipKey), ck,
                                                     collectionId, row.clipId, row.ckEpoch);
      auto meta = SharedClipMeta::open(decodeRowBlob(*row.metaBlob), ck, collectionId, row.clipId,
                                       row.ckEpoch);
      out.push_back({row.clipId, collectionId, collection->ownerUserId, std::move(meta),
                     std::vector<std::uint8_t>(key.bytes().begin(), key.bytes().end())});
    } catch (const std::exception&) {
      // An unreadable row is not listed.
    }
  }
  return out;
}

// Deletes the clip's row from one collection and starts no rotation. A count below one means that
// nothing was deleted and becomes revocationDenied, so the caller does not take the clip as
// withdrawn.
void CollectionKeyEngine::removeClip(const std::string& clipId, const std::string& collectionId) {
  const std::string clip = lower(clipId);
  Lock lock(strand_);
  if (withUnlocked(lock, [&] { return backend_->deleteClip(collectionId, clip); }) < 1) {
    throw CollectionKeyError::revocationDenied();
  }
}

// Writes new metadata to each owned collection that holds the clip and returns how many were
// written, 0 when it is shared in none. An error ends the loop, with the collections before it
// already updated.
std::int64_t CollectionKeyEngine::reshareClip(const std::string& clipId, const SharedClipMeta& meta) {
  const std::string clip = lower(clipId);
  Lock lock(strand_);
  refreshStateLocked(lock);
  const auto collections = withUnlocked(lock, [&] { return backend_->fetchCollections(); });
  std::vector<std::string> owned;
  for (const auto& row : collections) {
    // The owner id is only a first filter; the seal decides. Collections of others that hold the
    // clip keep their rows as they are.
    if (row.ownerUserId == userId_ && ownedKeyLocked(lock, row)) owned.push_back(row.collectionId);
  }
  const auto rows = withUnlocked(lock, [&] { return backend_->fetchClipsByClipId(clip); });
  std::int64_t count = 0;
  for (const auto& row : rows) {
    if (std::find(owned.begin(), owned.end(), row.collectionId) == owned.end()) continue;
    shareClipLocked(lock, clip, meta, row.collectionId);
    ++count;
  }
  return count;
}

// --- Members and rotation.

void CollectionKeyEngine::addMember(const std::string& memberUserId,
                                    std::span<const std::uint8_t> publicKey,
                                    const std::string& collectionId,
                                    const std::optional<std::string>& address) {
  const std::string member = lower(memberUserId);
  // Throws for a key that is not 32 bytes long, before the lock is taken.
  const auto key = publicKeyFrom(publicKey);
  // Ids that cannot be bound into the pin are refused before anything is read or written.
  ClipKeyService::makeAAD({collectionId, member});
  Lock lock(strand_);
  // The member row is written first; the remembered removal is lifted only once that has
  // succeeded, so a failed call leaves the member removed.
  writePinnedMember(lock, collectionId, member, key);
  trust_->setRemovedMember(collectionId, member, false);
  // Added again by the owner: the account's removal ends on every device.
  changeCollectionStateLocked(
      lock,
      [&](CollectionAccountState::Collection& c) {
        const auto it = c.members.find(member);
        // No removal on record means nothing to lift, and no state is written.
        if (it == c.members.end() || !it->second.removed) return false;
        // The entry is set to "not removed" instead of being erased. isRemovedHere and
        // carryRememberedLocked both let an existing entry outrank a device's own memory; with no
        // entry, a device that still remembers the removal would bring it back.
        it->second = {false, std::max(c.epoch, trust_->epochFloor(collectionId))};
        return true;
      },
      collectionId);
  // The first key verified for a member is the one later look-ups are compared with.
  if (!trust_->trustedMemberKey(member)) trust_->trustMemberKey(member, {key.begin(), key.end()});
  // The address is kept only as a hash, with the member id and key verified for it. checkMemberKey
  // compares against both later, so a new id or key at a known address stands out.
  if (address) {
    const std::string hash = service_.inviteEmailHash(*address);
    const std::vector<std::uint8_t> bytes(key.begin(), key.end());
    trust_->pinAddress(hash, {member, bytes});
    // Kept for the account too, so that the owner's other devices compare with it.
    changeStateLocked(lock, [&](CollectionAccountState& state) {
      return state.addresses.emplace(hash, CollectionAccountState::AddressPin{member, bytes}).second;
    });
  }
}

// Writes a member row with the current collection key wrapped for the member and a pin of the
// public key used. The pin is sealed by this account, and rotations later wrap to that key and not
// to the published one. Removal records are not looked at here: addMember lifts them, and group
// sharing filters by them beforehand.
void CollectionKeyEngine::writePinnedMember(Lock& lock, const std::string& collectionId,
                                            const std::string& member,
                                            const crypto::X25519PublicKey& key) {
  refreshStateLocked(lock);
  retryOnEpochConflict(collectionId, [&] {
    const auto collection = findCollectionLocked(lock, collectionId);
    if (!collection) throw CollectionKeyError::noCollection();
    checkEpochFloor(*collection);
    // Applies when the row names this user as owner; a collection owned by somebody else passes,
    // if this user can open its key.
    if (collection->ownerUserId == userId_ && !ownedKeyLocked(lock, *collection)) {
      throw CollectionKeyError::noCollection();
    }
    const std::int64_t epoch = collection->ckEpoch;
    const auto ck = collectionKeyLocked(lock, collectionId, epoch);
    const auto wrap = ClipKeyService::wrapKey(ck, key, collectionId, member, epoch);
    const std::string pin = base64Encode(service_.sealMemberPinAt(key, collectionId, member, epoch));
    const CollectionMemberRow row{collectionId, member, base64Encode(wrap), epoch, pin};
    withUnlocked(lock, [&] { backend_->upsertMember(row); });
  });
}

// Shows for each member the fingerprint of the published key beside that of the pinned one. Pins
// are given only when the collection is recognised as owned; when it is missing or its key cannot
// be read, members are still listed without them.
std::vector<CollectionMemberInfo> CollectionKeyEngine::listMembers(const std::string& collectionId) {
  Lock lock(strand_);
  refreshStateLocked(lock);
  const auto rows = withUnlocked(lock, [&] { return backend_->fetchMembers(collectionId); });
  const auto collection = findCollectionLocked(lock, collectionId);
  bool owned = false;
  if (collection) {
    try {
      owned = ownedKeyLocked(lock, *collection).has_value();
    } catch (const std::exception&) {
    }
  }
  std::vector<CollectionMemberInfo> out;
  for (const auto& row : rows) {
    CollectionMemberInfo info{row.memberUserId, std::nullopt, std::nullopt, false};
    std::optional<std::vector<std::uint8_t>> published;
    if (const auto key = withUnlocked(lock, [&] { return backend_->fetchPublicKey(row.memberUserId); })) {
      published = base64Decode(key->publicKey);
      if (published) info.fingerprint = ClipKeyService::fingerprint(*published, row.memberUserId);
    }
    // A pin that does not open pins nothing: rotations leave this member out.
    if (const auto pin = owned ? pinOf(row) : std::nullopt) {
      info.pinnedFingerprint = ClipKeyService::fingerprint(*pin, row.memberUserId);
      // True only if both keys are known and differ. With no published key or no pin there is
      // nothing to compare, and the flag stays false.
      info.publishedKeyDiffersFromPin = published && *published != *pin;
    }
    out.push_back(std::move(info));
  }
  return out;
}

// Deletes the member's row, records the removal here and in the account state, and rotates the key
// if asked.
void CollectionKeyEngine::removeMember(const std::string& memberUserId,
                                       const std::string& collectionId, bool rotate) {
  const std::string member = lower(memberUserId);
  {
    Lock lock(strand_);
    // Throws when no row was deleted, before a removal is recorded or a rotation begins.
    if (withUnlocked(lock, [&] { return backend_->deleteMember(collectionId, member); }) < 1) {
      throw CollectionKeyError::revocationDenied();
    }
    // Whatever rows the store lists from now on, no rotation of any of the account's devices
    // wraps to this member again.
    if (member != userId_) {
      trust_->setRemovedMember(collectionId, member, true);
      changeCollectionStateLocked(
          lock,
          [&](CollectionAccountState::Collection& c) {
            const auto it = c.members.find(member);
            // Already recorded as removed: the state is not written again.
            if (it != c.members.end() && it->second.removed) return false;
            c.members[member] = {true, std::max(c.epoch, trust_->epochFloor(collectionId))};
            return true;
          },
          collectionId);
    }
  }
  // Called after the block above has released the lock, since rotateKey takes it itself. Deleting
  // the row does not take back a key the member has already opened; only a new key, wrapped
  // without them, keeps them from what is written later.
  if (rotate) rotateKey(collectionId);
}

std::int64_t CollectionKeyEngine::rotateKey(const std::string& collectionId) {
  Lock lock(strand_);
  return rotateKeyLocked(lock, collectionId);
}

// Replaces a collection's key. It makes a new key at the next epoch, wraps it for the owner and
// the pinned members, seals clips and name again, and hands all of it to the backend in one call
// tied to the old epoch. Once that succeeds, floors and cache move on and rows left behind are
// picked up. It returns the number of clips carried over and throws rotationConflict after two
// refused tries.
std::int64_t CollectionKeyEngine::rotateKeyLocked(Lock& lock, const std::string& collectionId) {
  lastRotationUnpinned_.clear();
  // Each try reads the collection again and makes a fresh key, so nothing wrapped for a refused
  // rotation is reused.
  for (int attempt = 1;; ++attempt) {
    refreshStateLocked(lock);
    const auto collection = findCollectionLocked(lock, collectionId);
    if (!collection || collection->ownerUserId != userId_ || collection->scopeType == kSelfScope) {
      throw CollectionKeyError::noCollection();
    }
    checkEpochFloor(*collection);
    const auto owned = ownedKeyLocked(lock, *collection);
    if (!owned) throw CollectionKeyError::noCollection();
    const std::int64_t oldEpoch = collection->ckEpoch;
    const crypto::SymmetricKey oldCk = *owned;
    const std::int64_t newEpoch = oldEpoch + 1;
    auto newCk = ClipKeyService::newCollectionKey();

    // The new key wrapped for a member: this account, or one pinned at the epoch being left (a
    // row kept from an earlier epoch is a member an earlier rotation or removal left out);
    // nothing otherwise. The new pin is bound to the new epoch.
    const std::string seal =
        sealOf(collectionId, collection->scopeType, collection->scopeRef, newEpoch, newCk);
    const auto wrapped = [&](const CollectionMemberRow& row) -> std::optional<RotationMemberWrap> {
      // Uses nothing of the row but its id and always returns a value. That lets the code below
      // pass a made-up row with an empty wrap for the owner and dereference the result unchecked.
      if (row.memberUserId == userId_) {
        const auto wrap = ClipKeyService::wrapKey(newCk, ownPublicKey(), collectionId, userId_, newEpoch);
        return RotationMemberWrap{userId_, base64Encode(wrap), seal};
      }
      // When leaving epoch 4, a member row at 4 is carried to 5, while one still at 3 yields
      // nothing and its member ends up among the unpinned.
      if (row.collectionId != collectionId || row.ckEpoch != oldEpoch) return std::nullopt;
      const auto pin = pinOf(row);
      // Tested here so that a pin of the wrong length costs this one member the wrap;
      // publicKeyFrom would throw and stop the whole rotation.
      if (!pin || pin->size() != 32) return std::nullopt;
      const auto recipient = publicKeyFrom(*pin);
      const auto wrap = ClipKeyService::wrapKey(newCk, recipient, collectionId, row.memberUserId, newEpoch);
      return RotationMemberWrap{row.memberUserId, base64Encode(wrap),
                                base64Encode(service_.sealMemberPinAt(recipient, collectionId, row.memberUserId,
                                                                      newEpoch))};
    };

    std::vector<std::string> unpinned;
    std::vector<RotationMemberWrap> wraps;
    const auto members = withUnlocked(lock, [&] { return backend_->fetchMembers(collectionId); });
    bool ownListed = false;
    for (const auto& row : members) {
      // A removed member the store still lists gets nothing; nor does a second row of one id.
      if (isRemovedHere(collectionId, row.memberUserId)) continue;
      if (std::any_of(wraps.begin(), wraps.end(),
                      [&](const RotationMemberWrap& w) { return w.memberUserId == row.memberUserId; })) {
        continue;
      }
      if (row.memberUserId == userId_) ownListed = true;
      if (auto wrap = wrapped(row)) {
        wraps.push_back(std::move(*wrap));
      } else {
        // Reported through lastRotationUnpinned so that the owner can verify and add these members
        // again. Removed members were skipped above and do not appear.
        unpinned.push_back(row.memberUserId);
      }
    }

    // A clip row at the old epoch sealed again under the new key; nothing for a key that does not
    // open, which cannot be carried over.
    const auto carried = [&](const CollectionClipRow& row) -> std::optional<RotationClip> {
      std::optional<crypto::SymmetricKey> clipKey;
      try {
        clipKey = ClipKeyService::unwrapClipKey(decodeRowBlob(row.wrappedClipKey), oldCk,
                                                collectionId, row.clipId, row.ckEpoch);
      } catch (const std::exception&) {
        return std::nullopt;
      }
      const auto wrap =
          ClipKeyService::wrapClipKey(clipKey->bytes(), newCk, collectionId, row.clipId, newEpoch);
      // Metadata that does not open is dropped while the key is still carried. Such a clip remains
      // readable by its key, but listClips passes it over for want of metadata.
      std::optional<SharedClipMeta> meta;
      if (row.metaBlob) {
        try {
          meta = SharedClipMeta::open(decodeRowBlob(*row.metaBlob), oldCk, collectionId, row.clipId,
                                      oldEpoch);
        } catch (const std::exception&) {
        }
      }
      std::optional<std::string> metaBlob;
      if (meta) metaBlob = base64Encode(meta->seal(newCk, collectionId, row.clipId, newEpoch));
      return RotationClip{row.clipId, base64Encode(wrap), std::move(metaBlob)};
    };

    // The owner keeps the key even when the store leaves the owner's row out of the list.
    if (!ownListed) wraps.push_back(*wrapped(CollectionMemberRow{collectionId, userId_, {}, oldEpoch, std::nullopt}));

    std::vector<RotationClip> clips;
    const auto clipRows = withUnlocked(lock, [&] { return backend_->fetchClips(collectionId); });
    for (const auto& row : clipRows) {
      if (auto clip = carried(row)) clips.push_back(std::move(*clip));
    }

    std::optional<std::string> name;
    // A name that does not open under the old key is handed on as empty; it does not hold up the
    // rotation.
    if (collection->nameBlob) {
      std::optional<std::string> opened;
      try {
        opened = openCollectionName(decodeRowBlob(*collection->nameBlob), oldCk, collectionId, oldEpoch);
      } catch (const std::exception&) {
      }
      if (opened) name = base64Encode(sealCollectionName(*opened, newCk, collectionId, newEpoch));
    }

    // The old epoch goes along so that the backend can refuse if the collection has moved on since
    // it was read. A false result leads to another try from fresh reads.
    const bool moved = withUnlocked(lock, [&] {
      return backend_->rotateCollection(collectionId, oldEpoch, newEpoch, name, wraps, clips);
    });
    if (moved) {
      // Raised only after the backend has accepted: doing it earlier would make this machine
      // refuse the old epoch while it is still the current one.
      trust_->raiseEpochFloor(collectionId, newEpoch);
      // The account's other devices refuse the old epoch from now on, too.
      changeCollectionStateLocked(
          lock,
          [&](CollectionAccountState::Collection& c) {
            // Another device may have recorded this epoch or a later one already; it is not
            // lowered.
            if (c.epoch >= newEpoch) return false;
            c.epoch = newEpoch;
            return true;
          },
          collectionId);
      OwnerSeal opened{1, collection->scopeType, collection->scopeRef, newEpoch, OwnerSeal::keyHashOf(newCk), false};
      // Cached with its seal, so the follow-up work and the next ownership check can use the new
      // epoch without fetching the member row.
      ckCache_.insert_or_assign(collectionId, CachedKey{newEpoch, newCk, std::move(opened)});
      lastRotationUnpinned_ = std::move(unpinned);
      // A member or clip written by another device between the reads above and the rotation is
      // still at the old epoch, where no one can read it any more: carry it over now.
      std::int64_t count = static_cast<std::int64_t>(clips.size());
      try {
        // The pass reuses both lambdas, so latecomers get the same new key under the same
        // conditions: a pin at the old epoch and no removal. Members still unpinned are added to
        // the list once.
        for (const auto& row : withUnlocked(lock, [&] { return backend_->fetchMembers(collectionId); })) {
          if (row.ckEpoch != oldEpoch || isRemovedHere(collectionId, row.memberUserId)) continue;
          if (auto wrap = wrapped(row)) {
            withUnlocked(lock, [&] {
              backend_->upsertMember({collectionId, row.memberUserId, wrap->wrappedCk, newEpoch, wrap->ownerPinBlob});
            });
          } else if (std::find(lastRotationUnpinned_.begin(), lastRotationUnpinned_.end(), row.memberUserId) ==
                     lastRotationUnpinned_.end()) {
            lastRotationUnpinned_.push_back(row.memberUserId);
          }
        }
        for (const auto& row : withUnlocked(lock, [&] { return backend_->fetchClips(collectionId); })) {
          if (row.ckEpoch != oldEpoch) continue;
          if (auto clip = carried(row)) {
            withUnlocked(lock, [&] {
              backend_->upsertClip({collectionId, clip->clipId, clip->wrappedClipKey, newEpoch, clip->metaBlob});
            });
            // Ten clips moved by the rotation and one found afterwards give a result of 11.
            ++count;
          }
        }
      } catch (const CollectionKeyError& e) {
        // Another rotation moved on meanwhile; it carries what it can read.
        if (!isEpochConflict(e)) throw;
        // The rotation itself went through, so its count is still returned. The cached key belongs
        // to an epoch that has been overtaken and must be fetched anew.
        ckCache_.erase(collectionId);
      }
      return count;
    }
    // The refused rotation suggests that the cached epoch is out of date; without the erase, the
    // next try could start from the old key again.
    ckCache_.erase(collectionId);
    if (attempt == 2) throw CollectionKeyError::rotationConflict();
  }
}

// --- Pins, groups and invites.

std::string CollectionKeyEngine::userFingerprint(const std::string& userId) {
  const std::string user = lower(userId);
  Lock lock(strand_);
  const auto key = withUnlocked(lock, [&] { return backend_->fetchPublicKey(user); });
  const auto bytes = key ? base64Decode(key->publicKey) : std::nullopt;
  if (!bytes) throw CollectionKeyError::noPublicKey(user);
  return ClipKeyService::fingerprint(*bytes, user);
}

CollectionKeyEngine::MemberKeyHistory CollectionKeyEngine::memberKeyHistory(
    const std::string& memberUserId, std::span<const std::uint8_t> publicKey) {
  return checkMemberKey(memberUserId, publicKey, std::nullopt).history;
}

// Compares a member's key with each one verified before: by address on this machine and in the
// account state, by id on this machine, and in the pins of owned collections. With nothing known
// the answer is firstUse; verifiedBefore needs all of them to agree in both id and key.
CollectionKeyEngine::MemberKeyCheck CollectionKeyEngine::checkMemberKey(
    const std::string& memberUserId, std::span<const std::uint8_t> publicKey,
    const std::optional<std::string>& address) {
  const std::string member = lower(memberUserId);
  const std::vector<std::uint8_t> key(publicKey.begin(), publicKey.end());
  // (member id, key) verified before: the address's pin first, so that a new id at a known
  // address shows what was verified there.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> known;
  Lock lock(strand_);
  if (address) {
    const std::string hash = service_.inviteEmailHash(*address);
    if (auto pin = trust_->addressPin(hash)) {
      known.emplace_back(std::move(pin->memberUserId), std::move(pin->publicKey));
    }
    // The account's pin, which the owner's other devices made.
    refreshStateLocked(lock);
    // state_ can be dereferenced here because the refresh above either sets it or throws. Without
    // an address the account state is not needed, so it is not fetched.
    if (const auto it = state_->addresses.find(hash); it != state_->addresses.end()) {
      known.emplace_back(it->second.memberUserId, it->second.publicKey);
    }
  }
  if (auto local = trust_->trustedMemberKey(member)) known.emplace_back(member, std::move(*local));
  {
    const auto pins = pinnedMemberKeysLocked(lock);
    if (const auto it = pins.find(member); it != pins.end()) known.emplace_back(member, it->second);
  }
  if (known.empty()) return {MemberKeyHistory::firstUse, std::nullopt};
  // The order of the list decides which fingerprint is shown. If an address was verified for one
  // id and now comes with another, the result is changed, with the fingerprint of the first id,
  // even when the key is the same.
  for (const auto& [id, k] : known) {
    if (id != member || k != key) return {MemberKeyHistory::changed, ClipKeyService::fingerprint(k, id)};
  }
  return {MemberKeyHistory::verifiedBefore, std::nullopt};
}

std::map<std::string, std::vector<std::uint8_t>> CollectionKeyEngine::pinnedMemberKeys() {
  Lock lock(strand_);
  return pinnedMemberKeysLocked(lock);
}

// Collects one pinned key per member over the collections that name this user as owner; the first
// pin found wins. The collections' seals are not checked, because each pin has to open under this
// account's own key anyway. Makes one backend call for each such collection.
std::map<std::string, std::vector<std::uint8_t>> CollectionKeyEngine::pinnedMemberKeysLocked(Lock& lock) {
  std::map<std::string, std::vector<std::uint8_t>> pins;
  const auto collections = withUnlocked(lock, [&] { return backend_->fetchCollections(); });
  for (const auto& collection : collections) {
    if (collection.ownerUserId != userId_) continue;
    const auto members = withUnlocked(lock, [&] { return backend_->fetchMembers(collection.collectionId); });
    for (const auto& row : members) {
      // A row listed under one collection but naming another is ignored: pinOf opens the pin with
      // the row's own collection id, so it could otherwise pass here.
      if (pins.count(row.memberUserId) || row.collectionId != collection.collectionId) continue;
      if (auto pin = pinOf(row)) pins.emplace(row.memberUserId, std::move(*pin));
    }
  }
  return pins;
}

// Shows what shareWithGroup would do, with fingerprints to compare, and writes no member rows.
CollectionKeyEngine::GroupSharePlan CollectionKeyEngine::planGroupShare(const std::string& groupId,
                                                                       const std::string& collectionId) {
  Lock lock(strand_);
  return planGroupShareLocked(lock, groupId, collectionId).first;
}

// Sorts the group's members three ways: those with a pinned key are to be added, those without are
// skipped, and those once removed from this collection are set apart. The pins are returned with
// the plan, so that sharing wraps to the very keys whose fingerprints it lists.
std::pair<CollectionKeyEngine::GroupSharePlan, std::map<std::string, std::vector<std::uint8_t>>>
CollectionKeyEngine::planGroupShareLocked(Lock& lock, const std::string& groupId, const std::string& collectionId) {
  refreshStateLocked(lock);
  auto pins = pinnedMemberKeysLocked(lock);
  const auto ids = withUnlocked(lock, [&] { return backend_->fetchGroupMemberIds(groupId); });
  GroupSharePlan plan;
  for (const auto& listed : ids) {
    const std::string member = lower(listed);
    const auto pinned = pins.find(member);
    if (pinned == pins.end()) {
      // Skipped and removed entries keep the id as the group lists it; those to be added carry the
      // lower-cased one, which is the key into pins.
      plan.skipped.push_back(listed);
    } else if (isRemovedHere(collectionId, member)) {
      plan.removed.push_back(listed);
    } else {
      plan.adding.push_back({member, ClipKeyService::fingerprint(pinned->second, member)});
    }
  }
  return {std::move(plan), std::move(pins)};
}

// Adds the planned members to the collection. The plan is worked out again here, so shown can
// limit it to the ids the user saw: without it the whole plan is added, and an empty list adds
// nobody. An error stops the loop, with the members before it already added.
CollectionKeyEngine::GroupShareResult CollectionKeyEngine::shareWithGroup(
    const std::string& groupId, const std::string& collectionId,
    const std::optional<std::vector<std::string>>& shown) {
  Lock lock(strand_);
  const auto [plan, pins] = planGroupShareLocked(lock, groupId, collectionId);
  GroupShareResult result{0, plan.skipped, plan.removed};
  for (const auto& member : plan.adding) {
    if (shown && std::none_of(shown->begin(), shown->end(),
                              [&](const std::string& id) { return lower(id) == member.userId; })) {
      continue;
    }
    // at() finds its entry, because a member is put in the plan only if pins has a key for them.
    const auto key = publicKeyFrom(pins.at(member.userId));
    writePinnedMember(lock, collectionId, member.userId, key);
    ++result.added;
  }
  return result;
}

// Stores the address twice: as a hash, by which the row can be found and deleted, and sealed, so
// that this account can show it again. The sealed form is bound to both the collection id and the
// hash.
void CollectionKeyEngine::addPendingInvite(const std::string& email, const std::string& collectionId) {
  const std::string hash = service_.inviteEmailHash(email);
  const PendingInviteRow row{collectionId, hash,
                             base64Encode(service_.sealInviteEmail(email, collectionId, hash))};
  Lock lock(strand_);
  withUnlocked(lock, [&] { backend_->upsertInvite(row); });
}

std::vector<PendingInvite> CollectionKeyEngine::pendingInvites() {
  Lock lock(strand_);
  const auto rows = withUnlocked(lock, [&] { return backend_->fetchInvites(); });
  std::vector<PendingInvite> out;
  for (const auto& row : rows) {
    if (!row.inviteeEmailEnc) continue;
    const auto blob = base64Decode(*row.inviteeEmailEnc);
    if (!blob) continue;
    try {
      // Opened with the row's own collection id and hash, the values addPendingInvite sealed it
      // with; a blob moved to another row does not open.
      out.push_back({row.collectionId,
                     service_.openInviteEmail(*blob, row.collectionId, row.inviteeEmailHash)});
    } catch (const std::exception&) {
      // Another inviter's row, or damaged.
    }
  }
  return out;
}

// Computes the hash from the address as addPendingInvite does, so no stored address has to be
// opened to find the row.
void CollectionKeyEngine::removePendingInvite(const std::string& email, const std::string& collectionId) {
  const std::string hash = service_.inviteEmailHash(email);
  Lock lock(strand_);
  withUnlocked(lock, [&] { backend_->deleteInvite(collectionId, hash); });
}

// Gathers the groups with their member ids, at one backend call per group. The stable sort leaves
// groups of the same name in the order the backend gave them.
std::vector<ShareGroupInfo> CollectionKeyEngine::shareGroups() {
  Lock lock(strand_);
  const auto groups = withUnlocked(lock, [&] { return backend_->fetchGroups(); });
  std::vector<ShareGroupInfo> out;
  for (const auto& group : groups) {
    auto members = withUnlocked(lock, [&] { return backend_->fetchGroupMemberIds(group.groupId); });
    out.push_back({group.groupId, group.name, std::move(members)});
  }
  // Byte order of UTF-8 is code-point order.
  std::stable_sort(out.begin(), out.end(),
                   [](const ShareGroupInfo& a, const ShareGroupInfo& b) { return a.name < b.name; });
  return out;
}

// The id is made here and not by the backend, so it can be returned at once. Unlike a collection's
// name, the group's name is sent unsealed.
std::string CollectionKeyEngine::createGroup(const std::string& name) {
  const ShareGroupRow row{Uuid::random().toLowerString(), userId_, name};
  Lock lock(strand_);
  withUnlocked(lock, [&] { backend_->insertGroup(row); });
  return row.groupId;
}

// Sends only the group's deletion. Taking a collection's key away from people added through the
// group is the work of removeMember.
void CollectionKeyEngine::deleteGroup(const std::string& groupId) {
  Lock lock(strand_);
  withUnlocked(lock, [&] { backend_->deleteGroup(groupId); });
}

// Joining a group hands out no key. The new member gets into a collection when shareWithGroup is
// run, and only if a key is pinned for them.
void CollectionKeyEngine::addGroupMember(const std::string& userId, const std::string& groupId) {
  const std::string user = lower(userId);
  Lock lock(strand_);
  withUnlocked(lock, [&] { backend_->insertGroupMember(groupId, user); });
}

// Changes the group's list alone; no collection is rotated and no removal is recorded.
void CollectionKeyEngine::removeGroupMember(const std::string& userId, const std::string& groupId) {
  const std::string user = lower(userId);
  Lock lock(strand_);
  withUnlocked(lock, [&] { backend_->deleteGroupMember(groupId, user); });
}

}  // namespace vantorel::sync_core
