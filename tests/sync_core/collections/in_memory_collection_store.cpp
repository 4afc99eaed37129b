/*
 * Plays the shared server for several accounts in one process, holding its tables in memory and
 * applying its access, epoch and uniqueness rules. Each account gets its own backend object, and
 * all backends of one store work on the same tables. An operation is first logged and passed to
 * the test's hook, then runs as one step under the store's mutex, so operations from different
 * backends never interleave inside the tables. Refused reads come back empty, while refused writes
 * throw, return false or zero, or do nothing, depending on the operation. Forced false answers let
 * a test make chosen writes fail without touching the tables.
 */
#include "in_memory_collection_store.h"

#include <algorithm>

namespace vantorel::sync_core::testing {

namespace {

using Tables = InMemoryCollectionStore::Tables;

// Soft-deleted collections are found too, so callers that care must test the deleted flag. The
// pointer refers into the vector, so use it only while the lock is held and before anything is
// added to or removed from t.collections.
const CollectionRow* collectionOf(const Tables& t, const std::string& id) {
  for (const auto& row : t.collections) {
    if (row.collectionId == id) return &row;
  }
  return nullptr;
}

bool isMember(const Tables& t, const std::string& collectionId, const std::string& userId) {
  return std::any_of(t.members.begin(), t.members.end(), [&](const CollectionMemberRow& m) {
    return m.collectionId == collectionId && m.memberUserId == userId;
  });
}

// The owner needs no member row to read. An unknown collection gives false, the same answer as a
// collection the user has no access to.
bool mayRead(const Tables& t, const std::string& collectionId, const std::string& userId) {
  const auto* row = collectionOf(t, collectionId);
  return row && (row->ownerUserId == userId || isMember(t, collectionId, userId));
}

// A member or clip write: the collection must exist and the row must carry its current epoch.
const CollectionRow& checkEpoch(const Tables& t, const std::string& collectionId, std::int64_t epoch) {
  const auto* row = collectionOf(t, collectionId);
  if (!row) throw StoreError("23503: no such collection");
  // Equality is required, not just "not older": with the collection at epoch 3, rows carrying 2 or
  // 4 are both refused. This stops a writer that still holds the key from before a rotation from
  // storing a row under it.
  if (row->ckEpoch != epoch) throw CollectionKeyError::epochConflict();
  return *row;
}

}  // namespace

// The store as one signed-in account sees it. Permission checks compare against user_, so the same
// call can succeed on one account's backend and be refused on another's.
class InMemoryCollectionKeyBackend final : public CollectionKeyBackend {
 public:
  InMemoryCollectionKeyBackend(std::shared_ptr<InMemoryCollectionStore> store, std::string userId)
      : store_(std::move(store)), user_(std::move(userId)) {}

 private:
  // False for a missing group as well as for someone else's, so callers can't tell the two apart.
  bool ownsGroup(const Tables& t, const std::string& groupId) const {
    return std::any_of(t.groups.begin(), t.groups.end(), [&](const ShareGroupRow& g) {
      return g.groupId == groupId && g.ownerUserId == user_;
    });
  }

  // Every operation goes through here. The auto return type yields a value, so results are copies
  // and no reference into the tables outlives the lock.
  template <typename F>
  auto run(std::string_view operation, F&& f) {
    // Must come before the lock is taken: enter locks the same mutex itself, and the hook it calls
    // may use other backends of this store, for example to slip in a competing write just before
    // this operation.
    store_->enter(user_, operation);
    std::lock_guard lock(store_->mutex_);
    return f(store_->tables_);
  }

 public:

  std::optional<CollectionRow> fetchSelfCollection() override {
    return run("fetchSelfCollection", [&](Tables& t) -> std::optional<CollectionRow> {
      for (const auto& row : t.collections) {
        if (row.ownerUserId == user_ && row.scopeType == "self" && !row.deleted) return row;
      }
      return std::nullopt;
    });
  }

  bool insertCollection(const CollectionRow& row) override {
    return run("insertCollection", [&](Tables& t) {
      // Tested before any rule, so a forced answer looks like a lost race even for a row that
      // would otherwise throw.
      if (store_->takeForcedFalse("insertCollection")) return false;
      if (row.ownerUserId != user_) throw StoreError("42501: not the owner");
      if (collectionOf(t, row.collectionId)) return false;
      if (row.scopeType == "self") {
        // An account can insert only one live "self" collection. If two devices both try to create
        // it, the second gets false and can fetch the first one's row. A deleted one doesn't block
        // a new insert.
        for (const auto& other : t.collections) {
          if (other.ownerUserId == row.ownerUserId && other.scopeType == "self" && !other.deleted) {
            return false;
          }
        }
      }
      t.collections.push_back(row);
      return true;
    });
  }

  std::optional<CollectionMemberRow> fetchOwnMember(const std::string& collectionId) override {
    return run("fetchOwnMember", [&](Tables& t) -> std::optional<CollectionMemberRow> {
      for (const auto& m : t.members) {
        if (m.collectionId == collectionId && m.memberUserId == user_) return m;
      }
      return std::nullopt;
    });
  }

  bool insertMember(const CollectionMemberRow& row) override {
    return run("insertMember", [&](Tables& t) {
      if (store_->takeForcedFalse("insertMember")) return false;
      // The epoch is checked before ownership, so a non-owner with an outdated epoch gets the
      // epoch conflict, not the ownership error.
      const auto& collection = checkEpoch(t, row.collectionId, row.ckEpoch);
      if (collection.ownerUserId != user_) throw StoreError("42501: not the owner");
      // An existing member row is left as it is and reported with false; replacing it takes
      // upsertMember.
      if (isMember(t, row.collectionId, row.memberUserId)) return false;
      t.members.push_back(row);
      return true;
    });
  }

  void upsertMember(const CollectionMemberRow& row) override {
    run("upsertMember", [&](Tables& t) {
      const auto& collection = checkEpoch(t, row.collectionId, row.ckEpoch);
      if (collection.ownerUserId != user_) throw StoreError("42501: not the owner");
      for (auto& m : t.members) {
        if (m.collectionId == row.collectionId && m.memberUserId == row.memberUserId) {
          // Replaces the whole row, including wrapped key and epoch, so a pair of collection and
          // member never gets a second row here.
          m = row;
          return;
        }
      }
      t.members.push_back(row);
    });
  }

  std::optional<CollectionClipRow> fetchClip(const std::string& collectionId,
                                             const std::string& clipId) override {
    return run("fetchClip", [&](Tables& t) -> std::optional<CollectionClipRow> {
      // No access and no such clip both give nullopt.
      if (!mayRead(t, collectionId, user_)) return std::nullopt;
      for (const auto& c : t.clips) {
        if (c.collectionId == collectionId && c.clipId == clipId) return c;
      }
      return std::nullopt;
    });
  }

  void upsertClip(const CollectionClipRow& row) override {
    run("upsertClip", [&](Tables& t) {
      checkEpoch(t, row.collectionId, row.ckEpoch);
      // Any member may write clips, not only the owner. The missing-collection case has already
      // thrown in checkEpoch, so a failure here means lack of membership.
      if (!mayRead(t, row.collectionId, user_)) throw StoreError("42501: not a member");
      for (auto& c : t.clips) {
        if (c.collectionId == row.collectionId && c.clipId == row.clipId) {
          c = row;
          return;
        }
      }
      t.clips.push_back(row);
    });
  }

  void upsertPublicKey(const std::string& publicKey, std::int64_t keyVersion) override {
    // Keyed by user_, so an account can publish only its own key; a later call replaces both key
    // and version.
    run("upsertPublicKey", [&](Tables& t) { t.publicKeys[user_] = {publicKey, keyVersion}; });
  }

  std::vector<CollectionRow> fetchCollections() override {
    return run("fetchCollections", [&](Tables& t) {
      std::vector<CollectionRow> out;
      for (const auto& row : t.collections) {
        // Covers owned and shared collections, deleted ones included, so callers have to look at
        // the flag themselves.
        if (mayRead(t, row.collectionId, user_)) out.push_back(row);
      }
      return out;
    });
  }

  void setCollectionDeleted(const std::string& collectionId, bool deleted) override {
    run("setCollectionDeleted", [&](Tables& t) {
      for (auto& row : t.collections) {
        // An unknown id matches nothing and the call ends without an error.
        if (row.collectionId != collectionId) continue;
        if (row.ownerUserId != user_) throw StoreError("42501: not the owner");
        row.deleted = deleted;
      }
    });
  }

  std::vector<CollectionMemberRow> fetchMembers(const std::string& collectionId) override {
    return run("fetchMembers", [&](Tables& t) {
      std::vector<CollectionMemberRow> out;
      if (!mayRead(t, collectionId, user_)) return out;
      for (const auto& m : t.members) {
        if (m.collectionId == collectionId) out.push_back(m);
      }
      return out;
    });
  }

  std::int64_t deleteMember(const std::string& collectionId, const std::string& memberUserId) override {
    return run("deleteMember", [&](Tables& t) -> std::int64_t {
      const auto* collection = collectionOf(t, collectionId);
      // The owner may remove anyone, another user only themselves. A refusal returns 0, just like
      // a member who isn't there.
      if (!collection || (collection->ownerUserId != user_ && memberUserId != user_)) return 0;
      return static_cast<std::int64_t>(std::erase_if(t.members, [&](const CollectionMemberRow& m) {
        return m.collectionId == collectionId && m.memberUserId == memberUserId;
      }));
    });
  }

  // Swaps epoch, name, member wraps and clip keys in one locked step, so no other operation sees a
  // half-rotated collection. Rows are updated or added but never removed: a member or clip absent
  // from the lists keeps its old row and epoch.
  bool rotateCollection(const std::string& collectionId, std::int64_t expectedEpoch,
                        std::int64_t newEpoch, const std::optional<std::string>& nameBlob,
                        const std::vector<RotationMemberWrap>& memberWraps,
                        const std::vector<RotationClip>& clipRows) override {
    return run("rotateCollection", [&](Tables& t) {
      if (store_->takeForcedFalse("rotateCollection")) return false;
      CollectionRow* collection = nullptr;
      for (auto& row : t.collections) {
        if (row.collectionId == collectionId) collection = &row;
      }
      if (!collection || collection->ownerUserId != user_) throw StoreError("42501: not the owner");
      // Compare-and-swap on the epoch. If two devices both rotate from 4 to 5, the first succeeds;
      // the second still expects 4, finds 5 and gets false before anything is written.
      if (collection->ckEpoch != expectedEpoch) return false;
      collection->ckEpoch = newEpoch;
      // Overwritten even when nullopt, so a caller that wants to keep the name must pass it in
      // again.
      collection->nameBlob = nameBlob;
      for (const auto& w : memberWraps) {
        // Rows are stamped with newEpoch here, since the incoming wraps carry no epoch that is
        // used.
        const CollectionMemberRow row{collectionId, w.memberUserId, w.wrappedCk, newEpoch,
                                      w.ownerPinBlob};
        auto it = std::find_if(t.members.begin(), t.members.end(), [&](const CollectionMemberRow& m) {
          return m.collectionId == collectionId && m.memberUserId == w.memberUserId;
        });
        if (it == t.members.end()) {
          t.members.push_back(row);
        } else {
          *it = row;
        }
      }
      for (const auto& c : clipRows) {
        const CollectionClipRow row{collectionId, c.clipId, c.wrappedClipKey, newEpoch, c.metaBlob};
        auto it = std::find_if(t.clips.begin(), t.clips.end(), [&](const CollectionClipRow& r) {
          return r.collectionId == collectionId && r.clipId == c.clipId;
        });
        if (it == t.clips.end()) {
          t.clips.push_back(row);
        } else {
          *it = row;
        }
      }
      return true;
    });
  }

  std::vector<CollectionClipRow> fetchClips(const std::string& collectionId) override {
    return run("fetchClips", [&](Tables& t) {
      std::vector<CollectionClipRow> out;
      if (!mayRead(t, collectionId, user_)) return out;
      for (const auto& c : t.clips) {
        if (c.collectionId == collectionId) out.push_back(c);
      }
      return out;
    });
  }

  std::vector<CollectionClipRow> fetchClipsByClipId(const std::string& clipId) override {
    return run("fetchClipsByClipId", [&](Tables& t) {
      std::vector<CollectionClipRow> out;
      for (const auto& c : t.clips) {
        // One clip can sit in several collections, so access is decided row by row and the result
        // may be only part of the clip's rows.
        if (c.clipId == clipId && mayRead(t, c.collectionId, user_)) out.push_back(c);
      }
      return out;
    });
  }

  std::int64_t deleteClip(const std::string& collectionId, const std::string& clipId) override {
    return run("deleteClip", [&](Tables& t) -> std::int64_t {
      if (!mayRead(t, collectionId, user_)) return 0;
      return static_cast<std::int64_t>(std::erase_if(t.clips, [&](const CollectionClipRow& c) {
        return c.collectionId == collectionId && c.clipId == clipId;
      }));
    });
  }

  std::optional<PublishedKey> fetchPublicKey(const std::string& userId) override {
    return run("fetchPublicKey", [&](Tables& t) -> std::optional<PublishedKey> {
      const auto it = t.publicKeys.find(userId);
      if (it == t.publicKeys.end()) return std::nullopt;
      return it->second;
    });
  }

  void upsertInvite(const PendingInviteRow& row) override {
    run("upsertInvite", [&](Tables& t) {
      const auto* collection = collectionOf(t, row.collectionId);
      if (!collection || collection->ownerUserId != user_) throw StoreError("42501: not the owner");
      for (auto& i : t.invites) {
        // Collection and email hash together identify an invite, so inviting the same address
        // again replaces the earlier invite instead of adding one.
        if (i.collectionId == row.collectionId && i.inviteeEmailHash == row.inviteeEmailHash) {
          i = row;
          return;
        }
      }
      t.invites.push_back(row);
    });
  }

  std::vector<PendingInviteRow> fetchInvites() override {
    return run("fetchInvites", [&](Tables& t) {
      std::vector<PendingInviteRow> out;
      for (const auto& i : t.invites) {
        const auto* collection = collectionOf(t, i.collectionId);
        // Only the collection's owner sees its invites; being a member isn't enough.
        if (collection && collection->ownerUserId == user_) out.push_back(i);
      }
      return out;
    });
  }

  void deleteInvite(const std::string& collectionId, const std::string& emailHash) override {
    run("deleteInvite", [&](Tables& t) {
      const auto* collection = collectionOf(t, collectionId);
      if (!collection || collection->ownerUserId != user_) return;
      std::erase_if(t.invites, [&](const PendingInviteRow& i) {
        return i.collectionId == collectionId && i.inviteeEmailHash == emailHash;
      });
    });
  }

  std::vector<ShareGroupRow> fetchGroups() override {
    return run("fetchGroups", [&](Tables& t) {
      std::vector<ShareGroupRow> out;
      for (const auto& g : t.groups) {
        if (g.ownerUserId == user_) out.push_back(g);
      }
      return out;
    });
  }

  void insertGroup(const ShareGroupRow& row) override {
    run("insertGroup", [&](Tables& t) {
      if (row.ownerUserId != user_) throw StoreError("42501: not the owner");
      for (const auto& g : t.groups) {
        // Unlike insertCollection, a duplicate id throws. The search covers groups of all
        // accounts, so ids are unique across the store.
        if (g.groupId == row.groupId) throw StoreError("23505: duplicate group");
      }
      t.groups.push_back(row);
    });
  }

  void deleteGroup(const std::string& groupId) override {
    run("deleteGroup", [&](Tables& t) {
      if (!ownsGroup(t, groupId)) return;
      std::erase_if(t.groups, [&](const ShareGroupRow& g) { return g.groupId == groupId; });
      // Membership entries live in their own table and would otherwise outlast the group,
      // reappearing if its id were inserted again.
      std::erase_if(t.groupMembers, [&](const auto& m) { return m.first == groupId; });
    });
  }

  std::vector<std::string> fetchGroupMemberIds(const std::string& groupId) override {
    return run("fetchGroupMemberIds", [&](Tables& t) {
      std::vector<std::string> out;
      if (!ownsGroup(t, groupId)) return out;
      for (const auto& [group, user] : t.groupMembers) {
        if (group == groupId) out.push_back(user);
      }
      return out;
    });
  }

  void insertGroupMember(const std::string& groupId, const std::string& userId) override {
    run("insertGroupMember", [&](Tables& t) {
      if (!ownsGroup(t, groupId)) throw StoreError("42501: not the owner");
      const std::pair<std::string, std::string> entry{groupId, userId};
      // Adding a user twice leaves one entry and raises no error, so the call can be repeated.
      if (std::find(t.groupMembers.begin(), t.groupMembers.end(), entry) == t.groupMembers.end()) {
        t.groupMembers.push_back(entry);
      }
    });
  }

  void deleteGroupMember(const std::string& groupId, const std::string& userId) override {
    run("deleteGroupMember", [&](Tables& t) {
      if (!ownsGroup(t, groupId)) return;
      std::erase(t.groupMembers, std::pair<std::string, std::string>{groupId, userId});
    });
  }

  std::optional<std::string> fetchAccountState() override {
    return run("fetchAccountState", [&](Tables& t) -> std::optional<std::string> {
      const auto it = t.accountStates.find(user_);
      if (it == t.accountStates.end()) return std::nullopt;
      return it->second;
    });
  }

  bool replaceAccountState(const std::optional<std::string>& expected, const std::string& blob) override {
    return run("replaceAccountState", [&](Tables& t) {
      const auto it = t.accountStates.find(user_);
      const std::optional<std::string> stored =
          it == t.accountStates.end() ? std::nullopt : std::optional<std::string>(it->second);
      // Compare-and-swap on the whole blob; a nullopt expectation matches only an account with no
      // state yet. If two devices both read "A" and the first stores "B", the second's attempt
      // expecting "A" returns false and has to start from a fresh read.
      if (stored != expected) return false;
      t.accountStates[user_] = blob;
      return true;
    });
  }

 private:
  // Shared ownership keeps the tables alive as long as any backend exists, even after the test
  // drops its own pointer.
  std::shared_ptr<InMemoryCollectionStore> store_;
  std::string user_;
};

std::shared_ptr<InMemoryCollectionStore> InMemoryCollectionStore::create() {
  return std::shared_ptr<InMemoryCollectionStore>(new InMemoryCollectionStore());
}

// Needs the store to be owned by a shared_ptr, as create arranges; otherwise shared_from_this
// throws. Repeated calls for one user give separate backends over the same data, like several
// devices of one account.
std::unique_ptr<CollectionKeyBackend> InMemoryCollectionStore::account(const std::string& userId) {
  return std::make_unique<InMemoryCollectionKeyBackend>(shared_from_this(), userId);
}

void InMemoryCollectionStore::setHook(Hook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

// Sets the count rather than adding to it, and the count is shared by all accounts. With 2, the
// next two calls of that operation return false and the third runs normally. It affects just the
// operations that ask takeForcedFalse: insertCollection, insertMember and rotateCollection.
void InMemoryCollectionStore::answerFalse(const std::string& operation, int count) {
  std::lock_guard lock(mutex_);
  forcedFalse_[operation] = count;
}

bool InMemoryCollectionStore::takeForcedFalse(const std::string& operation) {
  auto it = forcedFalse_.find(operation);  // the caller holds mutex_
  if (it == forcedFalse_.end() || it->second == 0) return false;
  --it->second;
  return true;
}

std::vector<std::string> InMemoryCollectionStore::calls(const std::string& userId) const {
  std::lock_guard lock(mutex_);
  const auto it = calls_.find(userId);
  return it == calls_.end() ? std::vector<std::string>{} : it->second;
}

// Clears the log of every account but leaves tables, hook and forced answers in place.
void InMemoryCollectionStore::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void InMemoryCollectionStore::enter(const std::string& userId, std::string_view operation) {
  Hook hook;
  {
    std::lock_guard lock(mutex_);
    // Logged before the operation runs, so calls that are later refused, forced to false or end in
    // an exception are listed too.
    calls_[userId].emplace_back(operation);
    // Copied so it can be called after the lock is released, which also lets a hook replace itself
    // through setHook while it runs. If the hook throws, the operation ends there with the tables
    // unread and unchanged by it.
    hook = hook_;
  }
  if (hook) hook(userId, operation);
}

}  // namespace vantorel::sync_core::testing
