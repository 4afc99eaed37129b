#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sync_core/collections/collection_models.h"
#include "sync_core/collections/collection_rows.h"

namespace vantorel::sync_core {

// A user's published identity key: standard base64 of the raw X25519 public key.
struct PublishedKey {
  std::string publicKey;
  std::int64_t keyVersion = 1;
  friend bool operator==(const PublishedKey&, const PublishedKey&) = default;
};

// What a rotation sends of each member row and clip row; their collection and epoch are the
// rotation's own.
struct RotationMemberWrap {
  std::string memberUserId;
  std::string wrappedCk;
  std::optional<std::string> ownerPinBlob;
  friend bool operator==(const RotationMemberWrap&, const RotationMemberWrap&) = default;
};
struct RotationClip {
  std::string clipId;
  std::string wrappedClipKey;
  std::optional<std::string> metaBlob;
  friend bool operator==(const RotationClip&, const RotationClip&) = default;
};

// The sync core's port to the shared store of collection keys, bound at construction to one
// signed-in account ("the user" below). Every call blocks until the store answers and may be
// made from any thread, also while other calls are under way. Blob texts pass through
// unchanged both ways.
//
// Absence is no error (none, an empty list, 0). The inserts of collections and members answer
// false for a duplicate; a member or clip write at a stale epoch throws CollectionKeyError
// epochConflict; every other failure reaches the caller unchanged, and nothing is retried.
class CollectionKeyBackend {
 public:
  virtual ~CollectionKeyBackend() = default;

  // 1. The user's live collection of scope "self", the first the store returns.
  virtual std::optional<CollectionRow> fetchSelfCollection() = 0;
  // 2. False when the store refuses the row as a duplicate.
  virtual bool insertCollection(const CollectionRow& row) = 0;
  // 3. The user's member row of the collection.
  virtual std::optional<CollectionMemberRow> fetchOwnMember(const std::string& collectionId) = 0;
  // 4. False for a duplicate (collection, member); throws epochConflict.
  virtual bool insertMember(const CollectionMemberRow& row) = 0;
  // 5. Inserts or replaces the (collection, member) row; throws epochConflict.
  virtual void upsertMember(const CollectionMemberRow& row) = 0;
  // 6.
  virtual std::optional<CollectionClipRow> fetchClip(const std::string& collectionId,
                                                     const std::string& clipId) = 0;
  // 7. Inserts or replaces the (collection, clip) row; throws epochConflict.
  virtual void upsertClip(const CollectionClipRow& row) = 0;
  // 8. Replaces the user's published key.
  virtual void upsertPublicKey(const std::string& publicKey, std::int64_t keyVersion) = 0;
  // 9. Every collection the user may read, deleted ones included, in store order.
  virtual std::vector<CollectionRow> fetchCollections() = 0;
  // 10.
  virtual void setCollectionDeleted(const std::string& collectionId, bool deleted) = 0;
  // 11. The member rows the user may read.
  virtual std::vector<CollectionMemberRow> fetchMembers(const std::string& collectionId) = 0;
  // 12. The number of rows deleted.
  virtual std::int64_t deleteMember(const std::string& collectionId,
                                    const std::string& memberUserId) = 0;
  // 13. One call that moves the collection from expectedEpoch to newEpoch with these rows; the
  // store's answer unchanged (false: nothing changed).
  virtual bool rotateCollection(const std::string& collectionId, std::int64_t expectedEpoch,
                                std::int64_t newEpoch, const std::optional<std::string>& nameBlob,
                                const std::vector<RotationMemberWrap>& memberWraps,
                                const std::vector<RotationClip>& clipRows) = 0;
  // 14.
  virtual std::vector<CollectionClipRow> fetchClips(const std::string& collectionId) = 0;
  // 15. The clip's rows in every collection the user may read.
  virtual std::vector<CollectionClipRow> fetchClipsByClipId(const std::string& clipId) = 0;
  // 16. The number of rows deleted.
  virtual std::int64_t deleteClip(const std::string& collectionId, const std::string& clipId) = 0;
  // 17.
  virtual std::optional<PublishedKey> fetchPublicKey(const std::string& userId) = 0;
  // 18. Inserts or replaces the (collection, invite hash) row.
  virtual void upsertInvite(const PendingInviteRow& row) = 0;
  // 19.
  virtual std::vector<PendingInviteRow> fetchInvites() = 0;
  // 20.
  virtual void deleteInvite(const std::string& collectionId, const std::string& emailHash) = 0;
  // 21. The groups the user owns.
  virtual std::vector<ShareGroupRow> fetchGroups() = 0;
  // 22. A duplicate fails like any other store error.
  virtual void insertGroup(const ShareGroupRow& row) = 0;
  // 23.
  virtual void deleteGroup(const std::string& groupId) = 0;
  // 24. In store order.
  virtual std::vector<std::string> fetchGroupMemberIds(const std::string& groupId) = 0;
  // 25. An existing membership is success.
  virtual void insertGroupMember(const std::string& groupId, const std::string& userId) = 0;
  // 26. Removing a non-member is no error.
  virtual void deleteGroupMember(const std::string& groupId, const std::string& userId) = 0;
  // 27. The account's sealed collection state (CollectionAccountState), one text per account;
  // none before the first.
  virtual std::optional<std::string> fetchAccountState() = 0;
  // 28. Stores `blob` only while the stored text is `expected` (none: no text yet); false when
  // another text stood there.
  virtual bool replaceAccountState(const std::optional<std::string>& expected, const std::string& blob) = 0;
};

}  // namespace vantorel::sync_core
