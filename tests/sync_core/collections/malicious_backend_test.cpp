// The collection key engine against a store that plays the hosted backend turned hostile: it
// writes rows straight into its tables between the client's calls. Whatever it writes, the
// user's own collections stay the user's, and no key reaches an account it should not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine_fixture.h"
#include "platform/crypto/x25519.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/uuid.h"
#include "sync_core/collections/collection_trust_store.h"

namespace vantorel::sync_core::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string kClip = "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
const SharedClipMeta kMeta("Harbour", 12.5, "0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9", "hls-aes128", false);

bool isWrite(const std::string& operation) {
  return operation.starts_with("insert") || operation.starts_with("upsert") || operation.starts_with("delete") ||
         operation == "setCollectionDeleted" || operation == "rotateCollection";
}

class MaliciousBackendTest : public EngineTest {
 protected:
  void SetUp() override {
    owner_ = deviceOf(kOwner, trust_);
    owner_->selfCollection();
    owner_->storeOwnClipKey(Bytes(16, 0x42), kClip);
    for (const auto* user : {&kUserB, &kUserC}) engine(*user)->selfCollection();
    store_->clearCalls();
  }
  std::unique_ptr<CollectionKeyEngine> deviceOf(const std::string& user, std::shared_ptr<CollectionTrustStore> trust) {
    return std::make_unique<CollectionKeyEngine>(store_->account(user), masterKeyOf(seedOf(user)), user,
                                                 std::move(trust));
  }
  Bytes publishedKey(const std::string& user) {
    return *base64Decode(store_->account(kOwner)->fetchPublicKey(user)->publicKey);
  }
  std::vector<std::string> writesOf(const std::string& user) const {
    std::vector<std::string> out;
    for (const auto& call : calls(user)) {
      if (isWrite(call)) out.push_back(call);
    }
    return out;
  }
  // What the server can make alone: a collection row naming the owner, with a key of its
  // choosing wrapped to the owner's published key.
  std::string plant(const std::string& scopeType, const std::optional<std::string>& scopeRef) {
    const std::string id = Uuid::random().toLowerString();
    const auto ck = ClipKeyService::newCollectionKey();
    const auto wrap = ClipKeyService::wrapKey(ck, publishedKey(kOwner), id, kOwner, 1);
    store_->withTables([&](auto& t) {
      t.collections.push_back({id, kOwner, scopeType, scopeRef, 1, false, std::nullopt});
      t.members.push_back({id, kOwner, base64Encode(wrap), 1, std::nullopt});
    });
    return id;
  }
  std::optional<CollectionInfo> listed(const std::string& id) {
    for (auto& info : owner_->listCollections()) {
      if (info.collectionID == id) return info;
    }
    return std::nullopt;
  }
  bool hasClipRow(const std::string& collection) {
    return store_->withTables([&](auto& t) {
      return std::any_of(t.clips.begin(), t.clips.end(),
                         [&](const CollectionClipRow& r) { return r.collectionId == collection; });
    });
  }
  std::int64_t epochOf(const std::string& collection) {
    return store_->withTables([&](auto& t) {
      for (const auto& c : t.collections) {
        if (c.collectionId == collection) return c.ckEpoch;
      }
      return std::int64_t{0};
    });
  }
  std::optional<CollectionMemberRow> memberRow(const std::string& collection, const std::string& user) {
    return store_->withTables([&](auto& t) -> std::optional<CollectionMemberRow> {
      for (const auto& m : t.members) {
        if (m.collectionId == collection && m.memberUserId == user) return m;
      }
      return std::nullopt;
    });
  }

  std::shared_ptr<CollectionTrustStore> trust_ = CollectionTrustStore::inMemory();
  std::unique_ptr<CollectionKeyEngine> owner_;
};

TEST_F(MaliciousBackendTest, APlantedCollectionIsNotOwnedAndReceivesNoClip) {
  const std::string planted = plant("library", std::nullopt);
  const std::string mine = owner_->createCollection("Mine", "library", std::nullopt);

  const auto info = listed(planted);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->isOwned);
  EXPECT_TRUE(listed(mine)->isOwned);

  EXPECT_EQ(keyErrorOf([&] { owner_->shareClip(kClip, kMeta, planted); }).code(),
            CollectionKeyError::Code::noCollection);
  EXPECT_THROW(owner_->rotateKey(planted), CollectionKeyError);
  EXPECT_THROW(owner_->addMember(kUserB, publishedKey(kUserB), planted), CollectionKeyError);
  EXPECT_FALSE(hasClipRow(planted));
  EXPECT_FALSE(memberRow(planted, kUserB));

  // A clip already shared elsewhere is never carried into it by a re-share either.
  owner_->shareClip(kClip, kMeta, mine);
  store_->withTables([&](auto& t) {
    t.clips.push_back({planted, kClip, "AAAA", 1, std::nullopt});
  });
  EXPECT_EQ(owner_->reshareClip(kClip, kMeta), 1);
}

// The server swaps the self collection under a device that has pinned it; each way is refused
// before anything is written, so no clip published afterwards is wrapped to a key it knows.
TEST_F(MaliciousBackendTest, AChangedSelfCollectionIsRefusedAndNothingIsWritten) {
  const auto self = owner_->selfCollectionInfo();
  struct Case {
    const char* name;
    bool freshDevice;
    std::function<void(InMemoryCollectionStore::Tables&)> attack;
  };
  const Bytes ownerKey = publishedKey(kOwner);
  const auto forgedWrap = [&](const std::string& id) {
    return base64Encode(ClipKeyService::wrapKey(ClipKeyService::newCollectionKey(), ownerKey, id, kOwner, 1));
  };
  const std::vector<Case> cases = {
      {"another self row", false,
       [&](auto& t) {
         for (auto& c : t.collections) {
           if (c.collectionId == self.collectionId) c.deleted = true;
         }
         const std::string id = Uuid::random().toLowerString();
         t.collections.push_back({id, kOwner, "self", std::nullopt, 1, false, std::nullopt});
         t.members.push_back({id, kOwner, forgedWrap(id), 1, std::nullopt});
       }},
      {"the wrap replaced, the seal dropped", false,
       [&](auto& t) {
         for (auto& m : t.members) {
           if (m.collectionId == self.collectionId && m.memberUserId == kOwner) {
             m.wrappedCk = forgedWrap(self.collectionId);
             m.ownerPinBlob.reset();
           }
         }
       }},
      {"the wrap replaced, the seal kept", true,
       [&](auto& t) {
         for (auto& m : t.members) {
           if (m.collectionId == self.collectionId && m.memberUserId == kOwner) {
             m.wrappedCk = forgedWrap(self.collectionId);
           }
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto saved = store_->withTables([](auto& t) { return t; });
    store_->withTables(c.attack);
    store_->clearCalls();
    const auto device = deviceOf(kOwner, c.freshDevice ? CollectionTrustStore::inMemory() : trust_);
    EXPECT_EQ(keyErrorOf([&] { device->storeOwnClipKey(Bytes(16, 0x07), "1a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d"); }).code(),
              CollectionKeyError::Code::selfCollectionChanged);
    EXPECT_EQ(std::string(keyErrorOf([&] { device->selfCollection(); }).what()), "self collection changed");
    EXPECT_TRUE(writesOf(kOwner).empty()) << writesOf(kOwner).front();
    store_->withTables([&](auto& t) { t = saved; });
  }
}

TEST_F(MaliciousBackendTest, TheRotationAfterARemovalSendsNoWrapToTheRemovedMember) {
  const std::string id = owner_->createCollection("Trip", "manual", std::nullopt);
  owner_->addMember(kUserB, publishedKey(kUserB), id);
  owner_->addMember(kUserC, publishedKey(kUserC), id);
  const auto kept = *memberRow(id, kUserB);
  // The server keeps B listed: it puts the row back before every member read.
  store_->setHook([&](const std::string& user, std::string_view operation) {
    if (user != kOwner || operation != "fetchMembers") return;
    store_->withTables([&](auto& t) {
      if (std::none_of(t.members.begin(), t.members.end(), [&](const CollectionMemberRow& m) {
            return m.collectionId == id && m.memberUserId == kUserB;
          })) {
        t.members.push_back(kept);
      }
    });
  });
  owner_->removeMember(kUserB, id, true);
  owner_->rotateKey(id);  // a later rotation does not bring B back either
  store_->setHook(nullptr);

  EXPECT_EQ(epochOf(id), 3);
  EXPECT_EQ(keyErrorOf([&] { engine(kUserB)->collectionKey(id, 3); }).code(), CollectionKeyError::Code::noMemberWrap);
  EXPECT_EQ(keyErrorOf([&] { engine(kUserB)->collectionKey(id, 2); }).code(), CollectionKeyError::Code::noMemberWrap);
  EXPECT_NO_THROW(engine(kUserC)->collectionKey(id, 3));

  // Added again by the owner, B is back in the next rotation.
  owner_->addMember(kUserB, publishedKey(kUserB), id);
  owner_->rotateKey(id);
  EXPECT_NO_THROW(engine(kUserB)->collectionKey(id, 4));
}

TEST_F(MaliciousBackendTest, AnEpochBelowTheFloorIsRefused) {
  const std::string id = owner_->createCollection("Trip", "manual", std::nullopt);
  owner_->addMember(kUserB, publishedKey(kUserB), id);
  const auto before = store_->withTables([](auto& t) { return t; });
  owner_->removeMember(kUserB, id, true);

  // The server rolls the collection back to epoch 1, the owner's sealed row of then included,
  // where the removed member still holds the key.
  store_->withTables([&](auto& t) { t = before; });
  store_->clearCalls();
  const auto restarted = deviceOf(kOwner, trust_);
  for (auto* device : {owner_.get(), restarted.get()}) {
    EXPECT_EQ(keyErrorOf([&] { device->shareClip(kClip, kMeta, id); }).code(), CollectionKeyError::Code::epochRolledBack);
    EXPECT_EQ(keyErrorOf([&] { device->rotateKey(id); }).code(), CollectionKeyError::Code::epochRolledBack);
    EXPECT_EQ(keyErrorOf([&] { device->addMember(kUserC, publishedKey(kUserC), id); }).code(),
              CollectionKeyError::Code::epochRolledBack);
  }
  EXPECT_FALSE(hasClipRow(id));
  // The restarted device publishes its identity key again; nothing else is written.
  for (const auto& write : writesOf(kOwner)) EXPECT_EQ(write, "upsertPublicKey");
}

// Scope and liveness travel in the clear; auto-add reads the owned flag and the scope, so a
// change to either outside the owner's seal leaves the collection not owned.
TEST_F(MaliciousBackendTest, AFlippedScopeOrAnUndeletedCollectionIsNotOwned) {
  struct Case {
    const char* name;
    std::string scopeType;
    std::optional<std::string> scopeRef;
    bool deleteFirst;
    bool freshDevice;
    std::function<void(CollectionRow&)> attack;
  };
  const std::vector<Case> cases = {
      {"manual made library", "manual", std::nullopt, false, false, [](auto& c) { c.scopeType = "library"; }},
      {"category changed", "category", "travel", false, false, [](auto& c) { c.scopeRef = "people"; }},
      {"folder made library", "folder", "/footage/a", false, true,
       [](auto& c) {
         c.scopeType = "library";
         c.scopeRef.reset();
       }},
      {"undeleted", "library", std::nullopt, true, false, [](auto& c) { c.deleted = false; }},
      {"undeleted, on another device", "library", std::nullopt, true, true, [](auto& c) { c.deleted = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = owner_->createCollection(c.name, c.scopeType, c.scopeRef);
    ASSERT_TRUE(listed(id)->isOwned);
    if (c.deleteFirst) owner_->deleteCollection(id);
    store_->withTables([&](auto& t) {
      for (auto& row : t.collections) {
        if (row.collectionId == id) c.attack(row);
      }
    });
    const auto device = c.freshDevice ? deviceOf(kOwner, CollectionTrustStore::inMemory()) : deviceOf(kOwner, trust_);
    bool found = false;
    for (const auto& info : device->listCollections()) {
      if (info.collectionID != id) continue;
      found = true;
      EXPECT_FALSE(info.isOwned);
    }
    EXPECT_TRUE(found);
    EXPECT_THROW(device->shareClip(kClip, kMeta, id), CollectionKeyError);
    EXPECT_FALSE(hasClipRow(id));
  }
}

// Every add looks the key up afresh; the server may answer with its own. A key other than the one
// pinned before, in any collection, is reported as changed, also on a device that has never
// added the member (the pins are sealed in the store).
TEST_F(MaliciousBackendTest, ALookedUpKeyIsComparedWithTheKeysPinnedBefore) {
  using History = CollectionKeyEngine::MemberKeyHistory;
  const std::string first = owner_->createCollection("First", "manual", std::nullopt);
  const Bytes real = publishedKey(kUserB);
  owner_->addMember(kUserB, real, first);
  const auto substitute = crypto::X25519PrivateKey::generate().publicKey();
  const Bytes forged(substitute.begin(), substitute.end());

  const auto fresh = deviceOf(kOwner, CollectionTrustStore::inMemory());
  for (auto* device : {owner_.get(), fresh.get()}) {
    EXPECT_EQ(device->memberKeyHistory(kUserB, real), History::verifiedBefore);
    EXPECT_EQ(device->memberKeyHistory(kUserB, forged), History::changed);
    EXPECT_EQ(device->memberKeyHistory(kUserC, publishedKey(kUserC)), History::firstUse);
  }
  // The machine's record holds when the store drops the pins: the first collection deleted.
  store_->withTables([&](auto& t) { std::erase_if(t.members, [&](const auto& m) { return m.collectionId == first; }); });
  EXPECT_EQ(owner_->memberKeyHistory(kUserB, forged), History::changed);
}

// The machine's memory of the account outlives the engine and the process: a file per account.
TEST_F(MaliciousBackendTest, TheTrustFileKeepsThePinAcrossRestarts) {
  const fs::path folder = fs::path(::testing::TempDir()) / ("trust-" + Uuid::random().toLowerString());
  deviceOf(kOwner, CollectionTrustStore::inFolder(folder, kOwner))->selfCollection();
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

  const auto self = owner_->selfCollectionInfo();
  store_->withTables([&](auto& t) {
    for (auto& c : t.collections) {
      if (c.collectionId == self.collectionId) c.deleted = true;
    }
  });
  store_->clearCalls();
  const auto restarted = deviceOf(kOwner, CollectionTrustStore::inFolder(folder, kOwner));
  EXPECT_EQ(keyErrorOf([&] { restarted->selfCollection(); }).code(), CollectionKeyError::Code::selfCollectionChanged);
  EXPECT_TRUE(writesOf(kOwner).empty());

  // A damaged file trusts nothing less: it is an error, not an empty state.
  for (const auto& entry : fs::directory_iterator(folder)) std::ofstream(entry.path()) << "{not json";
  EXPECT_THROW(CollectionTrustStore::inFolder(folder, kOwner)->selfCollectionId(), std::runtime_error);
  // No user id reaches a path: the file is named by a digest inside the folder.
  CollectionTrustStore::inFolder(folder, "../x")->pinSelfCollection(self.collectionId);
  EXPECT_FALSE(fs::exists(folder.parent_path() / "x.json"));
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) files += entry.path().extension() == ".json";
  EXPECT_EQ(files, 2u);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace vantorel::sync_core::testing
