#pragma once

// The shared store of collection keys in memory, keeping the rules the engine relies on and the
// hosted schema enforces too: one live "self" collection per owner; unique collection ids,
// (collection, member) and (collection, clip) pairs; a member or clip write at an epoch other
// than the collection's current one refused as a serialization failure (epochConflict); rotation
// as a compare-and-set on the expected epoch that leaves rows it was not sent alone; reads
// limited to what the account may see (collections it owns or is a member of).
//
// One store, many accounts: account(userId) gives the port bound to that user. Every call is
// logged per account and passes a hook first (to delay or fail it), outside the store's lock,
// so that overlapping calls really interleave.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sync_core/collections/collection_key_backend.h"

namespace vantorel::sync_core::testing {

// A refusal by the store's access rules or schema that the port does not translate.
class StoreError : public std::runtime_error {
 public:
  explicit StoreError(const std::string& what) : std::runtime_error(what) {}
};

class InMemoryCollectionStore : public std::enable_shared_from_this<InMemoryCollectionStore> {
 public:
  struct Tables {
    std::vector<CollectionRow> collections;  // store order is insertion order
    std::vector<CollectionMemberRow> members;
    std::vector<CollectionClipRow> clips;
    std::map<std::string, PublishedKey> publicKeys;
    std::vector<PendingInviteRow> invites;
    std::vector<ShareGroupRow> groups;
    std::vector<std::pair<std::string, std::string>> groupMembers;  // (group, user)
    std::map<std::string, std::string> accountStates;  // user -> sealed collection state
  };

  // Called before every port call with the account and the operation's name; may sleep or throw.
  using Hook = std::function<void(const std::string& userId, std::string_view operation)>;

  static std::shared_ptr<InMemoryCollectionStore> create();

  std::unique_ptr<CollectionKeyBackend> account(const std::string& userId);

  void setHook(Hook hook);
  // The next `count` calls of a Boolean operation ("insertCollection", "insertMember",
  // "rotateCollection") answer false without writing.
  void answerFalse(const std::string& operation, int count);

  // The operations each account called, in order.
  std::vector<std::string> calls(const std::string& userId) const;
  void clearCalls();

  // Direct access for arranging and checking rows.
  template <typename F>
  auto withTables(F&& f) {
    std::lock_guard lock(mutex_);
    return f(tables_);
  }

 private:
  friend class InMemoryCollectionKeyBackend;
  InMemoryCollectionStore() = default;
  void enter(const std::string& userId, std::string_view operation);
  bool takeForcedFalse(const std::string& operation);

  mutable std::mutex mutex_;
  // --- guarded by mutex_
  Tables tables_;
  std::map<std::string, std::vector<std::string>> calls_;
  std::map<std::string, int> forcedFalse_;
  Hook hook_;
};

}  // namespace vantorel::sync_core::testing
