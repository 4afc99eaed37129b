/*
 * Keeps what one account must remember between runs as a single JSON object, held either in the
 * store itself or in a file named by a digest of the user id. Readers take the process-wide mutex,
 * load the whole state and pick out one entry; writers go through change(), which loads, edits and
 * saves under that same mutex. An entry of the wrong type mostly reads as absent, while a file
 * that cannot be read or parsed throws. Edits that would change nothing skip the save.
 */
#include "sync_core/collections/collection_trust_store.h"

#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "platform/foundation/base64.h"
#include "platform/crypto/sha256.h"

namespace vantorel::sync_core {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Shared by every store in the process and not recursive: code that holds it, including a lambda
// passed to change(), must not call a public method that locks it again. Being a function-local
// static, it is built on first use, even if that happens during static initialisation.
std::mutex& storeMutex() {
  static std::mutex mutex;
  return mutex;
}

// Returns a reference into `state`, or to one shared empty object when the section is absent or no
// object. Callers therefore keep the loaded state in a named local for as long as they use the
// result.
const json& section(const json& state, const char* name) {
  static const json empty = json::object();
  const auto it = state.find(name);
  return it != state.end() && it->is_object() ? *it : empty;
}

// The writing side of section(): it creates the section, and replaces a value that is not an
// object. This edits only the loaded copy, so an empty section added here is dropped again if the
// caller's lambda returns false.
json& sectionFor(json& state, const char* name) {
  if (!state.contains(name) || !state[name].is_object()) state[name] = json::object();
  return state[name];
}

// An entry that does not read is no pin.
std::optional<CollectionTrustStore::AddressPin> addressPinOf(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto member = entry.find("member");
  const auto key = entry.find("key");
  // The types are checked first because get<std::string>() throws on any other JSON type, and one
  // bad entry would then break remembered() for all the others.
  if (member == entry.end() || !member->is_string() || key == entry.end() || !key->is_string()) return std::nullopt;
  auto bytes = base64Decode(key->get<std::string>());
  if (!bytes) return std::nullopt;
  return CollectionTrustStore::AddressPin{member->get<std::string>(), std::move(*bytes)};
}

}  // namespace

std::shared_ptr<CollectionTrustStore> CollectionTrustStore::inMemory() {
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<CollectionTrustStore>(new CollectionTrustStore(std::nullopt));
}

std::shared_ptr<CollectionTrustStore> CollectionTrustStore::inFolder(const fs::path& folder,
                                                                     const std::string& userId) {
  // A digest names the file: no id from outside ever becomes part of a path.
  const std::string_view id = userId;
  // The id is hashed byte for byte, so two ids that differ only in case lead to two files.
  const auto digest = crypto::sha256({reinterpret_cast<const std::uint8_t*>(id.data()), id.size()});
  return std::shared_ptr<CollectionTrustStore>(new CollectionTrustStore(folder / (digest.hexString() + ".json")));
}

namespace {

// Stays empty until setMachineFolder() runs, which is how forAccount() knows to fall back to
// memory.
std::optional<fs::path>& machineFolder() {
  static std::optional<fs::path> folder;  // guarded by storeMutex()
  return folder;
}

}  // namespace

// Affects later forAccount() calls only; a store that exists already keeps the path it was made
// with, since file_ is const.
void CollectionTrustStore::setMachineFolder(fs::path folder) {
  std::lock_guard lock(storeMutex());
  machineFolder() = std::move(folder);
}

std::shared_ptr<CollectionTrustStore> CollectionTrustStore::forAccount(const std::string& userId) {
  std::optional<fs::path> folder;
  {
    // The folder is copied under the lock and used after it, so a concurrent setMachineFolder()
    // cannot change it halfway through.
    std::lock_guard lock(storeMutex());
    folder = machineFolder();
  }
  return folder ? inFolder(*folder, userId) : inMemory();
}

// The caller holds storeMutex(). The result is a copy, so edits to it count for nothing until
// saveLocked() gets them.
json CollectionTrustStore::loadLocked() const {
  if (!file_) return memory_;
  std::ifstream in(*file_, std::ios::binary);
  if (!in) {
    std::error_code ec;
    // Only a certain absence counts as an empty state. If the check itself fails, for instance on
    // a folder that may not be searched, this throws: taking the state as empty would let the next
    // save wipe every floor and pin.
    if (!fs::exists(*file_, ec) && !ec) return json::object();
    throw std::runtime_error("The collection trust file could not be read.");
  }
  // With exceptions turned off, a parse error gives a discarded value, which the next check turns
  // into the store's own error. A file of zero length is a parse error too, not an empty state.
  json state = json::parse(in, nullptr, false);
  if (state.is_discarded() || !state.is_object()) {
    throw std::runtime_error("The collection trust file is damaged.");
  }
  return state;
}

// The caller holds storeMutex(). `state` must be the whole state and not one section, because it
// replaces everything stored before.
void CollectionTrustStore::saveLocked(const json& state) {
  if (!file_) {
    memory_ = state;
    return;
  }
  const fs::path folder = file_->parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw std::runtime_error("The collection trust folder could not be made.");
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  // The temporary sits beside the target so that the rename stays within one file system and swaps
  // the content in one step. Its name is fixed, so two writers must not overlap; within the
  // process the mutex sees to that.
  const fs::path temporary = file_->string() + ".tmp";
  {
    // The block closes the stream before the rename. dump() throws on text that is not valid
    // UTF-8, and by then only the temporary has been touched.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << state.dump();
    // Output is buffered, so a full disk may show only at the flush; the check has to follow it.
    out.flush();
    if (!out) throw std::runtime_error("The collection trust file could not be written.");
  }
  fs::rename(temporary, *file_, ec);
  if (ec) {
    fs::remove(temporary, ec);
    throw std::runtime_error("The collection trust file could not be written.");
  }
}

// Holds the lock across load, edit and save, so no other store in the process can slip a change in
// between. `f` returns true to have its edit saved; on false, or if it throws, the loaded copy is
// dropped and the stored state stays as it was.
template <typename F>
void CollectionTrustStore::change(F&& f) {
  std::lock_guard lock(storeMutex());
  json state = loadLocked();
  if (f(state)) saveLocked(state);
}

std::optional<std::string> CollectionTrustStore::selfCollectionId() const {
  std::lock_guard lock(storeMutex());
  const json state = loadLocked();
  const auto it = state.find("self");
  if (it == state.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void CollectionTrustStore::pinSelfCollection(const std::string& collectionId) {
  change([&](json& state) {
    // Repeating the stored id writes nothing; a different id replaces it.
    if (state.contains("self") && state["self"] == collectionId) return false;
    state["self"] = collectionId;
    return true;
  });
}

std::int64_t CollectionTrustStore::epochFloor(const std::string& collectionId) const {
  std::lock_guard lock(storeMutex());
  const json state = loadLocked();
  const json& floors = section(state, "epochs");
  const auto it = floors.find(collectionId);
  return it != floors.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

void CollectionTrustStore::raiseEpochFloor(const std::string& collectionId, std::int64_t epoch) {
  change([&](json& state) {
    json& floors = sectionFor(state, "epochs");
    const auto it = floors.find(collectionId);
    // With 5 stored, raising to 3 or 5 writes nothing and raising to 6 stores 6. An entry that is
    // no integer holds nothing back and is overwritten.
    if (it != floors.end() && it->is_number_integer() && it->get<std::int64_t>() >= epoch) return false;
    floors[collectionId] = epoch;
    return true;
  });
}

std::optional<CollectionTrustStore::CheckpointFloor> CollectionTrustStore::checkpointFloor(
    const std::string& stream) const {
  std::lock_guard lock(storeMutex());
  const json state = loadLocked();
  const json& floors = section(state, "checkpoints");
  const auto it = floors.find(stream);
  if (it == floors.end() || !it->is_object()) return std::nullopt;
  const auto count = it->find("count");
  const auto newest = it->find("newestMs");
  const auto sha = it->find("sha256");
  // All three parts must read, or there is no floor at all; a partly filled one would compare
  // wrongly against a real checkpoint.
  if (count == it->end() || !count->is_number_integer() || newest == it->end() || !newest->is_number_integer() ||
      sha == it->end() || !sha->is_string()) {
    return std::nullopt;
  }
  return CheckpointFloor{count->get<std::int64_t>(), newest->get<std::int64_t>(), sha->get<std::string>()};
}

void CollectionTrustStore::raiseCheckpointFloor(const std::string& stream, const CheckpointFloor& floor) {
  change([&](json& state) {
    json& floors = sectionFor(state, "checkpoints");
    const auto it = floors.find(stream);
    if (it != floors.end() && it->is_object()) {
      const std::int64_t count = it->value("count", std::int64_t{0});
      const std::int64_t newest = it->value("newestMs", std::int64_t{0});
      // Both numbers must hold or rise. With count 10 and time 500 stored, (12, 400) and (9, 900)
      // are both refused, while (10, 500) with another digest replaces the entry.
      if (floor.count < count || floor.newestMs < newest) return false;
      if (floor.count == count && floor.newestMs == newest && it->value("sha256", std::string()) == floor.sha256) {
        return false;
      }
    }
    floors[stream] = json{{"count", floor.count}, {"newestMs", floor.newestMs}, {"sha256", floor.sha256}};
    return true;
  });
}

bool CollectionTrustStore::checkpointRegressed(const std::string& stream) const {
  std::lock_guard lock(storeMutex());
  const json state = loadLocked();
  const json& regressed = section(state, "checkpointRegressions");
  const auto it = regressed.find(stream);
  // Comparing the JSON value with true gives false for any other type, where get<bool>() would
  // throw.
  return it != regressed.end() && *it == true;
}

void CollectionTrustStore::setCheckpointRegressed(const std::string& stream, bool regressed) {
  change([&](json& state) {
    json& all = sectionFor(state, "checkpointRegressions");
    // Presence of the key is the state here: clearing erases it instead of storing false.
    if (all.contains(stream) == regressed) return false;
    if (regressed) {
      all[stream] = true;
    } else {
      all.erase(stream);
    }
    return true;
  });
}

bool CollectionTrustStore::isRemovedMember(const std::string& collectionId,
                                           const std::string& memberUserId) const {
  std::lock_guard lock(storeMutex());
  const json state = loadLocked();
  const json& removed = section(state, "removed");
  const auto it = removed.find(collectionId);
  if (it == removed.end() || !it->is_object()) return false;
  // The key alone marks the removal; its value is not looked at.
  return it->contains(memberUserId);
}

void CollectionTrustStore::setRemovedMember(const std::string& collectionId,
                                            const std::string& memberUserId, bool removed) {
  change([&](json& state) {
    json& all = sectionFor(state, "removed");
    // Two levels deep: collection id, then member id. Clearing the last member leaves an empty
    // object behind for the collection.
    json& ids = sectionFor(all, collectionId.c_str());
    if (ids.contains(memberUserId) == removed) return false;
    if (removed) {
      ids[memberUserId] = true;
    } else {
      ids.erase(memberUserId);
    }
    return true;
  });
}

// Takes everything from one load under one lock, so the four parts belong to the same moment.
CollectionTrustStore::Remembered CollectionTrustStore::remembered() const {
  std::lock_guard lock(storeMutex());
  const json state = loadLocked();
  Remembered out;
  for (const auto& [id, floor] : section(state, "epochs").items()) {
    if (floor.is_number_integer()) out.epochFloors.emplace(id, floor.get<std::int64_t>());
  }
  for (const auto& [id, members] : section(state, "removed").items()) {
    if (!members.is_object()) continue;
    // The map entry is made by the first member pushed, so a collection whose removals were all
    // cleared does not appear in the result.
    for (const auto& [member, flag] : members.items()) out.removedMembers[id].push_back(member);
  }
  for (const auto& [id, flag] : section(state, "deleted").items()) out.deletedCollections.push_back(id);
  for (const auto& [hash, entry] : section(state, "addressPins").items()) {
    if (auto pin = addressPinOf(entry)) out.addressPins.emplace(hash, std::move(*pin));
  }
  return out;
}

std::int64_t CollectionTrustStore::accountStateFloor() const {
  std::lock_guard lock(storeMutex());
  const json state = loadLocked();
  // This floor is a plain number at the top level of the state, not an entry in a section.
  const auto it = state.find("collectionState");
  return it != state.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

void CollectionTrustStore::raiseAccountStateFloor(std::int64_t seq) {
  change([&](json& state) {
    const auto it = state.find("collectionState");
    if (it != state.end() && it->is_number_integer() && it->get<std::int64_t>() >= seq) return false;
    state["collectionState"] = seq;
    return true;
  });
}

bool CollectionTrustStore::isDeletedCollection(const std::string& collectionId) const {
  std::lock_guard lock(storeMutex());
  const json state = loadLocked();
  return section(state, "deleted").contains(collectionId);
}

void CollectionTrustStore::markDeletedCollection(const std::string& collectionId) {
  change([&](json& state) {
    json& deleted = sectionFor(state, "deleted");
    // Nothing in this class takes the mark away again.
    if (deleted.contains(collectionId)) return false;
    deleted[collectionId] = true;
    return true;
  });
}

std::optional<std::vector<std::uint8_t>> CollectionTrustStore::trustedMemberKey(
    const std::string& memberUserId) const {
  std::lock_guard lock(storeMutex());
  const json state = loadLocked();
  const json& keys = section(state, "memberKeys");
  const auto it = keys.find(memberUserId);
  if (it == keys.end() || !it->is_string()) return std::nullopt;
  return base64Decode(it->get<std::string>());
}

void CollectionTrustStore::trustMemberKey(const std::string& memberUserId,
                                          const std::vector<std::uint8_t>& publicKey) {
  change([&](json& state) {
    json& keys = sectionFor(state, "memberKeys");
    const std::string text = base64Encode(publicKey);
    // Compared as base64 text: the same key writes nothing, a different one replaces the entry.
    if (keys.contains(memberUserId) && keys[memberUserId] == text) return false;
    keys[memberUserId] = text;
    return true;
  });
}

std::optional<CollectionTrustStore::AddressPin> CollectionTrustStore::addressPin(const std::string& addressHash) const {
  std::lock_guard lock(storeMutex());
  const json state = loadLocked();
  const json& pins = section(state, "addressPins");
  const auto it = pins.find(addressHash);
  return it == pins.end() ? std::nullopt : addressPinOf(*it);
}

void CollectionTrustStore::pinAddress(const std::string& addressHash, const AddressPin& pin) {
  change([&](json& state) {
    json& pins = sectionFor(state, "addressPins");
    // Presence alone decides, so a later call with another member or key returns without a write.
    if (pins.contains(addressHash)) return false;
    pins[addressHash] = json{{"member", pin.memberUserId}, {"key", base64Encode(pin.publicKey)}};
    return true;
  });
}

}  // namespace vantorel::sync_core
