#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/crypto/symmetric_key.h"
#include "sync_core/collections/collection_account_state.h"
#include "sync_core/collections/collection_key_backend.h"
#include "sync_core/collections/collection_models.h"
#include "sync_core/collections/collection_rows.h"
#include "sync_core/collections/collection_trust_store.h"
#include "sync_core/crypto/clip_key_service.h"

namespace vantorel::sync_core {

// The key hierarchy of shared collections for one signed-in account: the master key (the
// catalog key, the same on every device) gives the X25519 identity; each collection has a
// random key per epoch, wrapped to every member; each clip's 16-byte stream key is wrapped
// under the key of every collection that holds it. Every blob is bound to its row by
// associated data; the backend sees ids, epochs and scopes only.
//
// Concurrency: the engine is an actor. Its own steps run one operation at a time (the strand
// below); every backend call is made with the strand released, so while one operation waits for
// the store another may run and change the caches. Each cache write replaces or removes a whole
// entry, and a key taken from a cache is used only with the epoch it was looked up for. Calls
// block; run them on a worker to keep a caller's thread free. Engines share no cache.
class CollectionKeyEngine {
 public:
  struct SelfCollection {
    std::string collectionId;
    std::int64_t ckEpoch = 0;
    crypto::SymmetricKey ck;
  };
  struct SelfCollectionInfo {
    std::string collectionId;
    std::int64_t ckEpoch = 0;
    friend bool operator==(const SelfCollectionInfo&, const SelfCollectionInfo&) = default;
  };

  static constexpr std::int64_t kIdentityVersion = 1;

  // Makes no backend call. `userId` is used verbatim (callers pass it lower-cased). `trust` is
  // what this machine remembers of the account (self collection, epoch floors, removals); none
  // takes the account's store of CollectionTrustStore::forAccount.
  CollectionKeyEngine(std::unique_ptr<CollectionKeyBackend> backend, crypto::SymmetricKey masterKey,
                      std::string userId, std::shared_ptr<CollectionTrustStore> trust = nullptr);
  CollectionKeyEngine(const CollectionKeyEngine&) = delete;
  CollectionKeyEngine& operator=(const CollectionKeyEngine&) = delete;

  const std::string& userId() const { return userId_; }

  // Member ids the last successful rotation gave no new wrap.
  std::vector<std::string> lastRotationUnpinned() const;

  // --- Self collection and collection keys.

  // Publishes the identity key (version 1) and finds or creates the "self" collection. Its key is
  // derived from the master key (ClipKeyService::selfCollectionKey), never taken from the store;
  // the user's member row holds it wrapped and sealed, for earlier versions. A row sealed over
  // an earlier random key has its clips re-wrapped under the derived key and the row replaced;
  // an unsealed row on a machine that has pinned nothing is replaced without adopting anything
  // under it. Cached for the engine's life. Throws selfCollectionChanged, before anything is
  // written, when the store's self collection is not the pinned one, or its wrap holds another
  // key with a seal that does not hold (or, on the machine that pinned it, none); noCollection,
  // malformedRow, ClipKeyError invalidAADField (a user id that cannot be bound, before anything
  // is written), and the backend's and cipher's errors.
  SelfCollection selfCollection();
  SelfCollectionInfo selfCollectionInfo();
  // The key at exactly `epoch`, from the caches or the user's member wrap. Throws noMemberWrap
  // (the collection id unchanged) when the user has no wrap at that epoch, malformedRow.
  crypto::SymmetricKey collectionKey(const std::string& collectionId, std::int64_t epoch);
  // The first live row with exactly this id, in store order.
  std::optional<CollectionRow> findCollection(const std::string& collectionId);

  // Fingerprint of the user's own identity key and user id (29 characters). No backend call.
  std::string ownFingerprint() const;

  // Runs `operation`; on epochConflict drops the collection's cached key and runs it once more.
  void withEpochRetry(const std::string& collectionId, const std::function<void()>& operation);

  // --- Collections.

  // scopeType "manual", "category", "folder" or "library" (anything else, "self" included, is
  // refused with std::invalid_argument before any call). Returns the new lower-case id. Throws
  // noCollection when the store refuses the collection or the owner's member row; a refused
  // member row leaves the collection row behind, unreadable without a wrap.
  std::string createCollection(const std::string& name, const std::string& scopeType,
                               const std::optional<std::string>& scopeRef);
  // Readable collections except the self one and deleted ones, in store order; a name that does
  // not open is absent. A collection is owned only when its row matches the owner seal of the
  // user's member row (scope, epoch, key) and neither this machine nor the account's collection
  // state has it deleted or at a higher epoch. Operations that act as the owner read that state
  // first and throw accountStateRolledBack when it does not open or is older than one read here.
  std::vector<CollectionInfo> listCollections();
  // Soft delete; the cached key is dropped once the store has accepted it. An owned collection is
  // marked deleted in the account's collection state and its seal first, so that no device takes
  // it as live again.
  void deleteCollection(const std::string& collectionId);

  // --- Clip keys. Clip ids are lower-cased before any use.

  // Wraps the key of a freshly published clip into the self collection: the one entry the stream
  // publisher calls. Throws ClipKeyError wrongClipKeyLength for a key that is not 16 bytes.
  void storeOwnClipKey(std::span<const std::uint8_t> clipKey, const std::string& clipId);
  // The user's own row first (its failure is final), then every readable collection's row in
  // store order, unreadable ones skipped. Throws noClipKey (lower-cased id), malformedRow.
  crypto::SymmetricKey clipKey(const std::string& clipId);
  // The key of one of the user's own clips: from the self collection only, never from another
  // collection, which anyone may have wrapped to this user. Throws notClipOwner (lower-cased id)
  // when the self collection holds no row of it, malformedRow, or the cipher's errors.
  crypto::SymmetricKey ownClipKey(const std::string& clipId);
  // Wraps the clip's key (from the self collection) and seals `meta` into a collection at its
  // current epoch; one repeat, reading the epoch again, after epochConflict. Throws notClipOwner
  // before any collection is read, noCollection for a missing or deleted target.
  void shareClip(const std::string& clipId, const SharedClipMeta& meta, const std::string& collectionId);
  // The readable clips of a live collection, in store order; rows that do not open are left out.
  std::vector<SharedClip> listClips(const std::string& collectionId);
  // Throws revocationDenied when nothing was removed.
  void removeClip(const std::string& clipId, const std::string& collectionId);
  // Shares the clip again into every live collection the user owns that already holds it
  // (after its stream was re-secured under a new key); the count. The first error ends it.
  std::int64_t reshareClip(const std::string& clipId, const SharedClipMeta& meta);

  // --- Members and rotation. Member ids are lower-cased.

  // Wraps the current key to `publicKey` (32 raw bytes, checked before anything is written) and
  // pins it under the master key, bound to the current epoch; an earlier removal of the member
  // ends on every device. The key is taken as authentic: the caller shows its fingerprint to the
  // owner first. With `address` (the one the member was looked up at), the member and key are
  // pinned to it on this machine too.
  void addMember(const std::string& memberUserId, std::span<const std::uint8_t> publicKey,
                 const std::string& collectionId, const std::optional<std::string>& address = std::nullopt);
  // Members with the fingerprints of their published keys, the user's own row included. In a
  // collection the user owns, each pinned member also carries the fingerprint of the pinned key
  // (the key rotations wrap to) and a flag when the published key differs from it.
  std::vector<CollectionMemberInfo> listMembers(const std::string& collectionId);
  // Throws revocationDenied when no row was deleted (and does not rotate). With `rotate`, the
  // rotation's error comes after the row is gone. The removal is kept on this machine and in the
  // account's collection state: no later rotation on any of the account's devices wraps to the
  // member, whatever rows the store lists, until it is added again.
  void removeMember(const std::string& memberUserId, const std::string& collectionId, bool rotate);
  // Throws epochRolledBack for a collection whose epoch is below the highest this machine or the
  // account's collection state holds. Moves a collection the user owns (never the self one) to
  // epoch + 1 under a fresh key, wrapped to the owner and to members pinned at the current epoch
  // only, in one store call, and records the new epoch in the account's collection state; every clip key is
  // re-wrapped and the name and descriptions re-sealed. Clip keys themselves do not change: a
  // removed member who kept one can still decrypt the clip's existing stream until it is
  // re-secured under a new key. Returns the clip rows carried over (rows that do not open are
  // dropped). A refusal is retried once with fresh reads, then throws rotationConflict.
  std::int64_t rotateKey(const std::string& collectionId);

  // --- Pins, groups and invites.

  // Throws noPublicKey (lower-cased id) when the user has no decodable published key.
  std::string userFingerprint(const std::string& userId);
  // What this user trusted of a member's key before, over every collection: the keys sealed
  // in the user's pins and the key this machine first saw for the member.
  enum class MemberKeyHistory { firstUse, verifiedBefore, changed };
  MemberKeyHistory memberKeyHistory(const std::string& memberUserId, std::span<const std::uint8_t> publicKey);
  struct MemberKeyCheck {
    MemberKeyHistory history = MemberKeyHistory::firstUse;
    // When changed: the fingerprint of the member and key verified before.
    std::optional<std::string> verifiedFingerprint = std::nullopt;
    friend bool operator==(const MemberKeyCheck&, const MemberKeyCheck&) = default;
  };
  // memberKeyHistory, and for the address the look-up answered (when given) the member and key
  // pinned to it: the server answering a known address with another id or key is a change.
  MemberKeyCheck checkMemberKey(const std::string& memberUserId, std::span<const std::uint8_t> publicKey,
                                const std::optional<std::string>& address);
  // Member id -> pinned raw public key, over every collection the user owns; the first pin in
  // store order wins; pins that do not open are skipped.
  std::map<std::string, std::vector<std::uint8_t>> pinnedMemberKeys();
  struct GroupShareResult {
    std::int64_t added = 0;
    std::vector<std::string> skipped;  // as the group lists them
    std::vector<std::string> removed = {};  // removed from this collection, as the group lists them
    friend bool operator==(const GroupShareResult&, const GroupShareResult&) = default;
  };
  // Who a group share would add: the group's pinned members (with the fingerprint of the pinned
  // key), less those never pinned and those removed from this collection (the removal list is
  // read: a group never brings a removed member back; adding them directly does).
  struct GroupSharePlan {
    struct Member {
      std::string userId;  // lower-cased
      std::string fingerprint;
      friend bool operator==(const Member&, const Member&) = default;
    };
    std::vector<Member> adding;
    std::vector<std::string> skipped;
    std::vector<std::string> removed;
    friend bool operator==(const GroupSharePlan&, const GroupSharePlan&) = default;
  };
  GroupSharePlan planGroupShare(const std::string& groupId, const std::string& collectionId);
  // Adds the plan's members to the collection, only those of `shown` when given (the members a
  // preview showed), one epoch retry per member; not transactional. Throws noCollection.
  GroupShareResult shareWithGroup(const std::string& groupId, const std::string& collectionId,
                                  const std::optional<std::vector<std::string>>& shown = std::nullopt);
  // The address is kept as a keyed hash and sealed under the master key; any text, "" included.
  void addPendingInvite(const std::string& email, const std::string& collectionId);
  // Invites that open under the master key, in store order, addresses normalised.
  std::vector<PendingInvite> pendingInvites();
  void removePendingInvite(const std::string& email, const std::string& collectionId);
  // Sorted by name in code-point order (letter case counts). Names and members are unsealed.
  std::vector<ShareGroupInfo> shareGroups();
  std::string createGroup(const std::string& name);
  void deleteGroup(const std::string& groupId);
  void addGroupMember(const std::string& userId, const std::string& groupId);
  void removeGroupMember(const std::string& userId, const std::string& groupId);

  // --- What tests look at.
  std::optional<std::int64_t> cachedEpoch(const std::string& collectionId) const;
  bool hasCachedSelfCollection() const;

 private:
  using Lock = std::unique_lock<std::mutex>;
  struct CachedKey {
    std::int64_t epoch;
    crypto::SymmetricKey ck;
    std::optional<OwnerSeal> seal;  // the own row's seal when it opened and matched the key
  };


  SelfCollection selfCollectionLocked(Lock& lock);
  // What the user's member row of the self collection asks for: a new wrap of the derived key,
  // and the earlier key whose clips move under it (a sealed row of before the derivation).
  struct SelfWrap {
    bool rewrite = false;
    std::optional<crypto::SymmetricKey> earlier;
  };
  // Throws selfCollectionChanged for a row the master key does not vouch for where it must.
  SelfWrap judgeSelfWrap(const CollectionMemberRow& row, const std::string& collectionId,
                         const crypto::SymmetricKey& derived, bool pinnedHere) const;
  crypto::SymmetricKey collectionKeyLocked(Lock& lock, const std::string& collectionId,
                                           std::int64_t epoch);
  // The collection's key when the row is the user's own: owner, a seal that matches scope,
  // epoch and key, not deleted here or in the seal, the epoch not below the floor. None
  // otherwise (the store's failures pass through).
  std::optional<crypto::SymmetricKey> ownedKeyLocked(Lock& lock, const CollectionRow& row);
  // Throws epochRolledBack when the row's epoch is below the floor (this machine's or the
  // account's).
  void checkEpochFloor(const CollectionRow& row) const;
  // What this machine and the account's collection state (as last read) remember together.
  std::int64_t epochFloorOf(const std::string& collectionId) const;
  bool isDeletedHere(const std::string& collectionId) const;
  // The account's latest decision on the member, else this machine's.
  bool isRemovedHere(const std::string& collectionId, const std::string& memberUserId) const;
  // Reads the account's collection state afresh (one backend call). Throws
  // accountStateRolledBack for a text that does not open under the master key, or none or an
  // older one after this machine has read a newer.
  void refreshStateLocked(Lock& lock);
  // Applies `change` to the newest state and stores it in one conditional write, read again and
  // retried while another device's write wins (rotationConflict after four). `change` answers
  // false when there is nothing to change.
  void changeStateLocked(Lock& lock, const std::function<bool(CollectionAccountState&)>& change);
  // The same for one collection's entry.
  void changeCollectionStateLocked(Lock& lock, const std::function<bool(CollectionAccountState::Collection&)>& change,
                                   const std::string& collectionId);
  // Once per engine: what this machine remembered before the account kept a state (removals,
  // floors, deletions) goes into it, so that the account's other devices keep it too.
  void carryRememberedLocked(Lock& lock);
  // The member's pinned key: a pin bound to the row's epoch, or one of the earlier form.
  std::optional<std::vector<std::uint8_t>> pinOf(const CollectionMemberRow& row) const;
  std::string sealOf(const std::string& collectionId, const std::string& scopeType,
                     const std::optional<std::string>& scopeRef, std::int64_t epoch,
                     const crypto::SymmetricKey& ck, bool deleted = false) const;
  // The seal of the user's member row when it opens and matches `ck` at `epoch`.
  std::optional<OwnerSeal> openSeal(const CollectionMemberRow& row, const std::string& collectionId,
                                    std::int64_t epoch, const crypto::SymmetricKey& ck) const;
  std::int64_t rotateKeyLocked(Lock& lock, const std::string& collectionId);
  std::optional<CollectionRow> findCollectionLocked(Lock& lock, const std::string& collectionId);
  crypto::SymmetricKey unwrapMemberRow(const CollectionMemberRow& row, const std::string& collectionId,
                                       std::int64_t epoch) const;
  crypto::X25519PublicKey ownPublicKey() const;
  void shareClipLocked(Lock& lock, const std::string& clipId, const SharedClipMeta& meta,
                       const std::string& collectionId);
  std::map<std::string, std::vector<std::uint8_t>> pinnedMemberKeysLocked(Lock& lock);
  // The plan, and the pins it was made from.
  std::pair<GroupSharePlan, std::map<std::string, std::vector<std::uint8_t>>> planGroupShareLocked(
      Lock& lock, const std::string& groupId, const std::string& collectionId);
  // The member row at the collection's current epoch: the key wrapped to `key`, with a pin
  // bound to that epoch; one repeat after epochConflict.
  void writePinnedMember(Lock& lock, const std::string& collectionId, const std::string& member,
                         const crypto::X25519PublicKey& key);
  // Runs one attempt; after epochConflict drops the collection's key and runs it once more.
  void retryOnEpochConflict(const std::string& collectionId, const std::function<void()>& attempt);

  // Immutable after construction.
  std::unique_ptr<CollectionKeyBackend> backend_;
  const ClipKeyService service_;
  const std::string userId_;
  const std::shared_ptr<CollectionTrustStore> trust_;

  // --- The strand: guards the fields below; released across every backend call.
  mutable std::mutex strand_;
  std::optional<SelfCollection> cached_;
  std::map<std::string, CachedKey> ckCache_;
  // The account's collection state as last read and the text it came from (the expected value
  // of the next write); never replaced by an older one.
  std::optional<CollectionAccountState> state_;
  std::optional<std::string> stateText_;
  bool rememberedCarried_ = false;
  std::vector<std::string> lastRotationUnpinned_;
};

}  // namespace vantorel::sync_core
