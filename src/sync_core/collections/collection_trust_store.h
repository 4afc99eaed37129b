#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorel::sync_core {

// What this machine remembers of one account, so that the hosted backend cannot take it back:
// the id of the account's self collection, the highest key epoch seen of each collection, the
// members removed from each (rotations never wrap to them again), the member keys trusted on
// first use (by member and by address), the collections this user deleted, and the newest freshness checkpoint seen of
// each synced stream (the catalog, the memory blocks). Nothing in it is secret.
//
// Thread-safe. The file form reads the file on every call and replaces it in one step on every
// change, so that several engines of one process over the same file see one state.
class CollectionTrustStore {
 public:
  // Held in memory for the store's life: a fresh device on every construction.
  static std::shared_ptr<CollectionTrustStore> inMemory();
  // Kept in `<folder>/<hex SHA-256 of the user id>.json`; the folder is made (mode 0700) on the
  // first change. An absent file is an empty state; a damaged one throws std::runtime_error,
  // never trusting less.
  static std::shared_ptr<CollectionTrustStore> inFolder(const std::filesystem::path& folder,
                                                        const std::string& userId);
  // The application names this machine's folder once at start; engines made without a store
  // of their own use the account's file there, or (no folder named) a fresh in-memory store.
  static void setMachineFolder(std::filesystem::path folder);
  static std::shared_ptr<CollectionTrustStore> forAccount(const std::string& userId);

  std::optional<std::string> selfCollectionId() const;
  void pinSelfCollection(const std::string& collectionId);

  // 0 when the collection was never seen.
  std::int64_t epochFloor(const std::string& collectionId) const;
  // Keeps the higher of the stored floor and `epoch`.
  void raiseEpochFloor(const std::string& collectionId, std::int64_t epoch);

  bool isRemovedMember(const std::string& collectionId, const std::string& memberUserId) const;
  void setRemovedMember(const std::string& collectionId, const std::string& memberUserId, bool removed);

  // The member and key first verified at an address, under the address's keyed hash (the
  // address itself is not kept); the first pin of an address stays.
  struct AddressPin {
    std::string memberUserId;
    std::vector<std::uint8_t> publicKey;
    friend bool operator==(const AddressPin&, const AddressPin&) = default;
  };

  // What this machine remembers of the account's collections (floors, removals, deletions) and
  // of the addresses it verified, to be carried into the account's collection state.
  struct Remembered {
    std::map<std::string, std::int64_t> epochFloors;
    std::map<std::string, std::vector<std::string>> removedMembers;
    std::vector<std::string> deletedCollections;
    std::map<std::string, AddressPin> addressPins;
  };
  Remembered remembered() const;

  // The highest `seq` of the account's collection state read or written here; 0 before the first.
  std::int64_t accountStateFloor() const;
  void raiseAccountStateFloor(std::int64_t seq);

  bool isDeletedCollection(const std::string& collectionId) const;
  void markDeletedCollection(const std::string& collectionId);

  // The raw public key first trusted for a member, over every collection.
  std::optional<std::vector<std::uint8_t>> trustedMemberKey(const std::string& memberUserId) const;
  void trustMemberKey(const std::string& memberUserId, const std::vector<std::uint8_t>& publicKey);

  std::optional<AddressPin> addressPin(const std::string& addressHash) const;
  void pinAddress(const std::string& addressHash, const AddressPin& pin);

  // The newest checkpoint this machine has seen of a stream ("catalog", "memory"); none before
  // the first. An entry that does not read is none.
  struct CheckpointFloor {
    std::int64_t count = 0;
    std::int64_t newestMs = 0;
    std::string sha256;
    friend bool operator==(const CheckpointFloor&, const CheckpointFloor&) = default;
  };
  std::optional<CheckpointFloor> checkpointFloor(const std::string& stream) const;
  // Replaces the stored floor only with one that lowers neither its count nor its newest time.
  void raiseCheckpointFloor(const std::string& stream, const CheckpointFloor& floor);
  // Whether a freshness regression of the stream stands on this machine: set when a pass finds
  // one, cleared only when a pass verifies the cloud copy again.
  bool checkpointRegressed(const std::string& stream) const;
  void setCheckpointRegressed(const std::string& stream, bool regressed);

 private:
  explicit CollectionTrustStore(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}
  nlohmann::json loadLocked() const;
  void saveLocked(const nlohmann::json& state);
  template <typename F>
  void change(F&& f);

  const std::optional<std::filesystem::path> file_;
  // Guarded by one process-wide mutex (every store shares it, so two stores of one file never
  // lose each other's change): the in-memory form.
  nlohmann::json memory_ = nlohmann::json::object();
};

}  // namespace vantorel::sync_core
