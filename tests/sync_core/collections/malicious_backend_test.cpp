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

// The server hands the owner's other device (or a fresh install) a self collection key of its
// own: an unsealed wrap in the real self row, or a self row it made. That device derives the key
// instead, so nothing it publishes opens under the server's key; the device that pinned the self
// collection still refuses a swapped one, and the member never reads the owner's clips.
TEST_F(MaliciousBackendTest, AFreshDeviceTakesNoSelfKeyTheMasterKeyDoesNotVouchFor) {
  const auto self = owner_->selfCollectionInfo();
  const Bytes ownerKey = publishedKey(kOwner);
  const auto serverCk = ClipKeyService::newCollectionKey();
  const auto serverWrap = [&](const std::string& id) {
    return base64Encode(ClipKeyService::wrapKey(serverCk, ownerKey, id, kOwner, 1));
  };
  struct Case {
    const char* name;
    bool swapped;  // the self collection's id changed
    std::function<void(InMemoryCollectionStore::Tables&)> attack;
  };
  const std::vector<Case> cases = {
      {"an unsealed wrap of the server's key in the self row", false,
       [&](auto& t) {
         for (auto& m : t.members) {
           if (m.collectionId == self.collectionId && m.memberUserId == kOwner) {
             m.wrappedCk = serverWrap(self.collectionId);
             m.ownerPinBlob.reset();
           }
         }
       }},
      {"a self collection of the server's making", true,
       [&](auto& t) {
         for (auto& c : t.collections) {
           if (c.collectionId == self.collectionId) c.deleted = true;
         }
         const std::string id = Uuid::random().toLowerString();
         t.collections.push_back({id, kOwner, "self", std::nullopt, 1, false, std::nullopt});
         t.members.push_back({id, kOwner, serverWrap(id), 1, std::nullopt});
       }},
  };
  const std::string published = "2b8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
  const Bytes key(16, 0x07);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto saved = store_->withTables([](auto& t) { return t; });
    store_->withTables(c.attack);
    const auto deviceB = deviceOf(kOwner, CollectionTrustStore::inMemory());
    deviceB->storeOwnClipKey(key, published);

    const auto row = store_->withTables([&](auto& t) {
      return *std::find_if(t.clips.begin(), t.clips.end(), [&](const CollectionClipRow& r) { return r.clipId == published; });
    });
    EXPECT_THROW(ClipKeyService::unwrapClipKey(decodeRowBlob(row.wrappedClipKey), serverCk, row.collectionId, published,
                                               row.ckEpoch),
                 std::exception);
    EXPECT_EQ(deviceB->ownClipKey(published), crypto::SymmetricKey(key));
    EXPECT_EQ(deviceB->selfCollection().ck, serviceOf(kOwner).selfCollectionKey(kOwner));

    const auto deviceA = deviceOf(kOwner, trust_);
    if (c.swapped) {
      EXPECT_EQ(keyErrorOf([&] { deviceA->ownClipKey(published); }).code(), CollectionKeyError::Code::selfCollectionChanged);
    } else {
      EXPECT_EQ(deviceA->ownClipKey(published), deviceB->ownClipKey(published));
    }
    EXPECT_EQ(keyErrorOf([&] { engine(kUserB)->clipKey(published); }).code(), CollectionKeyError::Code::noClipKey);
    store_->withTables([&](auto& t) { t = saved; });
  }
}

// A self collection from before the derived key: its sealed random key is trusted once more, its
// clips move under the derived key, and the row then holds the derived key for every device.
TEST_F(MaliciousBackendTest, AnEarlierSealedSelfKeyIsReplacedAndItsClipsCarriedOver) {
  const auto self = owner_->selfCollectionInfo();
  const auto earlier = ClipKeyService::newCollectionKey();
  const auto derived = serviceOf(kOwner).selfCollectionKey(kOwner);
  const OwnerSeal seal{1, "self", std::nullopt, 1, OwnerSeal::keyHashOf(earlier), false};
  const std::string second = "3c8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
  const Bytes ownerKey = publishedKey(kOwner);
  store_->withTables([&](auto& t) {
    for (auto& m : t.members) {
      if (m.collectionId != self.collectionId) continue;
      m.wrappedCk = base64Encode(ClipKeyService::wrapKey(earlier, ownerKey, self.collectionId, kOwner, 1));
      m.ownerPinBlob = base64Encode(seal.seal(masterKeyOf(seedOf(kOwner)), self.collectionId, kOwner));
    }
    for (auto& c : t.clips) {
      if (c.collectionId == self.collectionId) {
        c.wrappedClipKey =
            base64Encode(ClipKeyService::wrapClipKey(Bytes(16, 0x42), earlier, self.collectionId, c.clipId, 1));
      }
    }
    // One clip moved already by a pass that stopped before replacing the wrap.
    t.clips.push_back({self.collectionId, second,
                       base64Encode(ClipKeyService::wrapClipKey(Bytes(16, 0x43), derived, self.collectionId, second, 1)),
                       1, std::nullopt});
  });

  const auto deviceB = deviceOf(kOwner, CollectionTrustStore::inMemory());
  EXPECT_EQ(deviceB->ownClipKey(kClip), crypto::SymmetricKey(Bytes(16, 0x42)));
  EXPECT_EQ(deviceB->ownClipKey(second), crypto::SymmetricKey(Bytes(16, 0x43)));
  const auto member = *memberRow(self.collectionId, kOwner);
  EXPECT_EQ(serviceOf(kOwner).unwrapKey(decodeRowBlob(member.wrappedCk), self.collectionId, kOwner, 1, 1), derived);
  store_->withTables([&](auto& t) {
    for (const auto& c : t.clips) {
      if (c.collectionId != self.collectionId) continue;
      EXPECT_NO_THROW(ClipKeyService::unwrapClipKey(decodeRowBlob(c.wrappedClipKey), derived, c.collectionId, c.clipId, 1))
          << c.clipId;
    }
  });
  EXPECT_EQ(deviceOf(kOwner, trust_)->ownClipKey(kClip), crypto::SymmetricKey(Bytes(16, 0x42)));
}

// Without its row in the self collection a clip is not the user's: its key is never taken from a
// collection the server planted, on the device that published it or on another.
TEST_F(MaliciousBackendTest, TheOwnClipKeyComesFromTheSelfCollectionOnly) {
  const auto self = owner_->selfCollectionInfo();
  const std::string planted = plant("manual", std::nullopt);
  const std::string mine = owner_->createCollection("Mine", "manual", std::nullopt);
  owner_->addMember(kUserB, publishedKey(kUserB), mine);
  const auto planted1 = store_->withTables([&](auto& t) {
    for (const auto& m : t.members) {
      if (m.collectionId == planted) return m;
    }
    return CollectionMemberRow{};
  });
  const auto serverCk = ClipKeyService(masterKeyOf(seedOf(kOwner))).unwrapKey(decodeRowBlob(planted1.wrappedCk), planted,
                                                                               kOwner, 1, 1);
  store_->withTables([&](auto& t) {
    std::erase_if(t.clips, [&](const auto& c) { return c.collectionId == self.collectionId && c.clipId == kClip; });
    t.clips.push_back({planted, kClip,
                       base64Encode(ClipKeyService::wrapClipKey(Bytes(16, 0x66), serverCk, planted, kClip, 1)), 1,
                       std::nullopt});
  });
  const auto deviceB = deviceOf(kOwner, CollectionTrustStore::inMemory());
  for (auto* device : {owner_.get(), deviceB.get()}) {
    EXPECT_EQ(keyErrorOf([&] { device->ownClipKey(kClip); }), CollectionKeyError::notClipOwner(kClip));
    EXPECT_EQ(keyErrorOf([&] { device->shareClip(kClip, kMeta, mine); }), CollectionKeyError::notClipOwner(kClip));
  }
  EXPECT_FALSE(hasClipRow(mine));
  EXPECT_TRUE(engine(kUserB)->listClips(mine).empty());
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
  store_->withTables([&](auto& t) {
    const auto states = t.accountStates;
    t = before;
    t.accountStates = states;
  });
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

// A removal made on the owner's device A holds on the owner's device B, whose machine never saw
// it, while the server keeps the removed member's row: whether A rotated then or not, no later
// rotation from either device wraps to the member, until the owner adds the member again.
TEST_F(MaliciousBackendTest, ARemovalOnOneDeviceHoldsInTheRotationsOfAnother) {
  for (const bool rotateOnRemoval : {false, true}) {
    SCOPED_TRACE(rotateOnRemoval ? "rotated on removal" : "removed without rotating");
    const std::string id = owner_->createCollection("Trip", "manual", std::nullopt);
    owner_->addMember(kUserB, publishedKey(kUserB), id);
    owner_->addMember(kUserC, publishedKey(kUserC), id);
    const auto kept = *memberRow(id, kUserB);
    owner_->removeMember(kUserB, id, rotateOnRemoval);
    store_->withTables([&](auto& t) { t.members.push_back(kept); });

    const auto deviceB = deviceOf(kOwner, CollectionTrustStore::inMemory());
    deviceB->rotateKey(id);
    const std::int64_t epoch = epochOf(id);
    EXPECT_EQ(epoch, rotateOnRemoval ? 3 : 2);
    EXPECT_EQ(keyErrorOf([&] { engine(kUserB)->collectionKey(id, epoch); }).code(), CollectionKeyError::Code::noMemberWrap);
    EXPECT_NO_THROW(engine(kUserC)->collectionKey(id, epoch));
    owner_->rotateKey(id);
    EXPECT_EQ(keyErrorOf([&] { engine(kUserB)->collectionKey(id, epoch + 1); }).code(),
              CollectionKeyError::Code::noMemberWrap);

    // Added again on B, the member is in A's next rotation, although A's machine removed it.
    deviceB->addMember(kUserB, publishedKey(kUserB), id);
    owner_->rotateKey(id);
    EXPECT_NO_THROW(engine(kUserB)->collectionKey(id, epoch + 2));
  }
}

// A removal and a deletion this machine remembered before the account kept its collection state
// reach the owner's other devices once this machine has started again.
TEST_F(MaliciousBackendTest, WhatAMachineRememberedBeforeReachesTheOtherDevices) {
  const std::string trip = owner_->createCollection("Trip", "manual", std::nullopt);
  const std::string all = owner_->createCollection("All", "library", std::nullopt);
  owner_->addMember(kUserB, publishedKey(kUserB), trip);
  owner_->addMember(kUserC, publishedKey(kUserC), trip);
  // As an earlier version left it: the machine's own record, nothing in the account's state.
  const auto earlier = CollectionTrustStore::inMemory();
  earlier->setRemovedMember(trip, kUserB, true);
  earlier->markDeletedCollection(all);
  store_->withTables([&](auto& t) { t.accountStates.clear(); });

  deviceOf(kOwner, earlier)->listCollections();
  const auto deviceB = deviceOf(kOwner, CollectionTrustStore::inMemory());
  deviceB->rotateKey(trip);
  EXPECT_EQ(keyErrorOf([&] { engine(kUserB)->collectionKey(trip, 2); }).code(), CollectionKeyError::Code::noMemberWrap);
  EXPECT_NO_THROW(engine(kUserC)->collectionKey(trip, 2));
  EXPECT_EQ(keyErrorOf([&] { deviceB->shareClip(kClip, kMeta, all); }).code(), CollectionKeyError::Code::noCollection);
}

// The server takes a collection back to an epoch before a removal, the owner's sealed row of then
// included: the owner's other device refuses it as well. The account's state itself cannot be
// taken back on a device that has read a later one.
TEST_F(MaliciousBackendTest, AnEpochRollbackIsRefusedOnTheOwnersOtherDevice) {
  const std::string id = owner_->createCollection("Trip", "manual", std::nullopt);
  owner_->addMember(kUserB, publishedKey(kUserB), id);
  const auto before = store_->withTables([](auto& t) { return t; });
  owner_->removeMember(kUserB, id, false);
  const auto earlier = store_->withTables([](auto& t) { return t.accountStates.at(kOwner); });
  owner_->rotateKey(id);
  const auto later = store_->withTables([](auto& t) { return t.accountStates.at(kOwner); });

  store_->withTables([&](auto& t) {
    t.collections = before.collections;
    t.members = before.members;
    t.clips = before.clips;
  });
  const auto deviceB = deviceOf(kOwner, CollectionTrustStore::inMemory());
  EXPECT_EQ(keyErrorOf([&] { deviceB->shareClip(kClip, kMeta, id); }).code(), CollectionKeyError::Code::epochRolledBack);
  EXPECT_EQ(keyErrorOf([&] { deviceB->rotateKey(id); }).code(), CollectionKeyError::Code::epochRolledBack);
  EXPECT_EQ(keyErrorOf([&] { deviceB->addMember(kUserC, publishedKey(kUserC), id); }).code(),
            CollectionKeyError::Code::epochRolledBack);
  for (const auto& info : deviceB->listCollections()) {
    if (info.collectionID == id) {
      EXPECT_FALSE(info.isOwned);
    }
  }
  EXPECT_FALSE(hasClipRow(id));
  EXPECT_FALSE(memberRow(id, kUserC));

  // The state rolled back too: refused by every device that read the later one.
  const std::vector<std::pair<const char*, std::optional<std::string>>> served = {
      {"the earlier state", earlier}, {"no state", std::nullopt}, {"not this account's state", "AAAA"}};
  for (const auto& [name, text] : served) {
    SCOPED_TRACE(name);
    store_->withTables([&](auto& t) {
      if (text) {
        t.accountStates[kOwner] = *text;
      } else {
        t.accountStates.erase(kOwner);
      }
    });
    for (auto* device : {owner_.get(), deviceB.get()}) {
      EXPECT_EQ(keyErrorOf([&] { device->listCollections(); }).code(), CollectionKeyError::Code::accountStateRolledBack);
      EXPECT_EQ(keyErrorOf([&] { device->rotateKey(id); }).code(), CollectionKeyError::Code::accountStateRolledBack);
    }
  }
  store_->withTables([&](auto& t) { t.accountStates[kOwner] = later; });
  EXPECT_NO_THROW(deviceB->listCollections());
}

// A collection deleted on device A and restored by the server with the owner's row from before
// the deletion is not the owner's on device B: nothing is shared into it there.
TEST_F(MaliciousBackendTest, ADeletedCollectionStaysDeletedOnTheOwnersOtherDevice) {
  const std::string id = owner_->createCollection("All", "library", std::nullopt);
  owner_->shareClip(kClip, kMeta, id);
  owner_->addMember(kUserB, publishedKey(kUserB), id);
  const auto before = store_->withTables([](auto& t) { return t; });
  owner_->deleteCollection(id);
  store_->withTables([&](auto& t) {
    t.collections = before.collections;
    t.members = before.members;
    std::erase_if(t.clips, [&](const auto& c) { return c.collectionId == id; });
  });

  const auto deviceB = deviceOf(kOwner, CollectionTrustStore::inMemory());
  for (auto* device : {owner_.get(), deviceB.get()}) {
    bool found = false;
    for (const auto& info : device->listCollections()) {
      if (info.collectionID != id) continue;
      found = true;
      EXPECT_FALSE(info.isOwned);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(keyErrorOf([&] { device->shareClip(kClip, kMeta, id); }).code(), CollectionKeyError::Code::noCollection);
    EXPECT_EQ(device->reshareClip(kClip, kMeta), 0);
    EXPECT_THROW(device->rotateKey(id), CollectionKeyError);
  }
  EXPECT_FALSE(hasClipRow(id));
  EXPECT_TRUE(engine(kUserB)->listClips(id).empty());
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

// The look-up of an address is the server's answer. Once device A has verified a member at an
// address, the owner's device B, which never added the member and whose machine holds no pin,
// sees another id or key at that address as a changed key, shown against what A verified; so
// does B when A's machine pinned the address before the account kept address pins. The member
// keeps the collection; the id the server named gets nothing.
TEST_F(MaliciousBackendTest, AnAddressVerifiedOnOneDeviceIsAChangedKeyOnTheOwnersOtherDevice) {
  using History = CollectionKeyEngine::MemberKeyHistory;
  const Bytes keyB = publishedKey(kUserB);
  const Bytes keyC = publishedKey(kUserC);
  const auto substitute = crypto::X25519PrivateKey::generate().publicKey();
  const Bytes forged(substitute.begin(), substitute.end());
  const std::string verified = ClipKeyService::fingerprint(keyB, kUserB);
  struct Answer {
    const char* name;
    std::string userId;
    Bytes key;
  };
  const Answer answers[] = {
      {"another id and key", kUserC, keyC},
      {"another id with the verified key", kUserC, keyB},
      {"the verified id with another key", kUserB, forged},
  };
  for (const bool pinnedBeforeAccountState : {false, true}) {
    SCOPED_TRACE(pinnedBeforeAccountState ? "pinned on A's machine only" : "pinned by A's add");
    const std::string id = owner_->createCollection("Trip", "manual", std::nullopt);
    const std::string address = pinnedBeforeAccountState ? "b2@example.com" : "b@example.com";
    if (pinnedBeforeAccountState) {
      // As an earlier version left it: A's machine pinned the address, the account did not,
      // until A starts again.
      owner_->addMember(kUserB, keyB, id);
      const auto earlier = CollectionTrustStore::inMemory();
      earlier->pinAddress(serviceOf(kOwner).inviteEmailHash(address), {kUserB, keyB});
      deviceOf(kOwner, earlier)->listCollections();
    } else {
      owner_->addMember(kUserB, keyB, id, address);
    }

    const auto deviceB = deviceOf(kOwner, CollectionTrustStore::inMemory());
    EXPECT_EQ(deviceB->checkMemberKey(kUserB, keyB, " B" + address.substr(1)).history, History::verifiedBefore);
    for (const Answer& answer : answers) {
      SCOPED_TRACE(answer.name);
      const auto check = deviceB->checkMemberKey(answer.userId, answer.key, address);
      EXPECT_EQ(check.history, History::changed);
      EXPECT_EQ(check.verifiedFingerprint, verified);
    }
    // Another address is someone else's first use.
    EXPECT_EQ(deviceB->checkMemberKey(kUserC, keyC, "c@example.com").history, History::firstUse);

    // The member's device reads B's next epoch; the id the server named reads none.
    deviceB->rotateKey(id);
    const std::int64_t epoch = epochOf(id);
    EXPECT_NO_THROW(engine(kUserB)->collectionKey(id, epoch));
    EXPECT_EQ(keyErrorOf([&] { engine(kUserC)->collectionKey(id, epoch); }).code(),
              CollectionKeyError::Code::noMemberWrap);
  }
}

// The account's state as written before it kept address pins still opens; a pin that does not
// read is a damaged state, never an absent pin.
TEST_F(MaliciousBackendTest, AnAccountStateWithoutAddressPinsStillOpens) {
  const auto bytes = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  const std::string collections = R"("collections":{"c-1":{"epoch":3,"deleted":false,"members":{}}})";
  const auto earlier = CollectionAccountState::fromPlaintext(bytes(R"({"v":1,"seq":4,)" + collections + "}"));
  EXPECT_EQ(earlier.seq, 4);
  EXPECT_EQ(earlier.epochOf("c-1"), 3);
  EXPECT_TRUE(earlier.addresses.empty());
  // Written again without a pin, it is what earlier versions wrote.
  EXPECT_EQ(earlier.plaintext(),
            bytes(R"({"collections":{"c-1":{"deleted":false,"epoch":3,"members":{}}},"seq":4,"v":1})"));

  CollectionAccountState pinned = earlier;
  pinned.addresses["h-1"] = {kUserB, publishedKey(kUserB)};
  EXPECT_EQ(CollectionAccountState::fromPlaintext(pinned.plaintext()), pinned);

  for (const std::string addresses : {R"("addresses":[])", R"("addresses":{"h":[]})",
                                      R"("addresses":{"h":{"key":"AAAA"}})",
                                      R"("addresses":{"h":{"member":"m","key":"*"}})",
                                      R"("addresses":{"h":{"member":1,"key":"AAAA"}})"}) {
    SCOPED_TRACE(addresses);
    try {
      CollectionAccountState::fromPlaintext(bytes(R"({"v":1,"seq":4,)" + collections + "," + addresses + "}"));
      ADD_FAILURE() << "read";
    } catch (const ClipKeyError& e) {
      EXPECT_EQ(e.code(), ClipKeyError::Code::malformedBlob);
    }
  }

  // Sealed in the store as an earlier version left it, the state opens on a fresh device.
  store_->withTables([&](auto& t) { t.accountStates[kOwner] = earlier.seal(masterKeyOf(seedOf(kOwner)), kOwner); });
  const auto fresh = deviceOf(kOwner, CollectionTrustStore::inMemory());
  EXPECT_EQ(fresh->checkMemberKey(kUserB, publishedKey(kUserB), "b@example.com").history,
            CollectionKeyEngine::MemberKeyHistory::firstUse);
}

// A count in the account's state that is no whole number of the field's range is a damaged state;
// a whole number written as a fraction-free float still reads.
TEST_F(MaliciousBackendTest, AnAccountStateCountThatIsNoWholeNumberIsDamaged) {
  const auto read = [](const std::string& seq, const std::string& epoch, const std::string& memberEpoch) {
    const std::string text = R"({"v":1,"seq":)" + seq + R"(,"collections":{"c-1":{"epoch":)" + epoch +
                             R"(,"deleted":false,"members":{"m":{"removed":false,"epoch":)" + memberEpoch + "}}}}}";
    return CollectionAccountState::fromPlaintext(std::vector<std::uint8_t>(text.begin(), text.end()));
  };
  EXPECT_EQ(read("4.0", "3", "2").seq, 4);

  const struct {
    const char* seq;
    const char* epoch;
    const char* memberEpoch;
  } damaged[] = {
      {"1e34", "3", "2"},  {"4.5", "3", "2"},  {"4", "-1e300", "2"},
      {"4", "3", "9223372036854775808"},       {"4", "3", "-1"},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(std::string(c.seq) + " " + c.epoch + " " + c.memberEpoch);
    try {
      read(c.seq, c.epoch, c.memberEpoch);
      ADD_FAILURE() << "read";
    } catch (const ClipKeyError& e) {
      EXPECT_EQ(e.code(), ClipKeyError::Code::malformedBlob);
    }
  }
  try {
    const std::string text = R"({"v":1e34,"seq":4,"collections":{}})";
    CollectionAccountState::fromPlaintext(std::vector<std::uint8_t>(text.begin(), text.end()));
    ADD_FAILURE() << "read";
  } catch (const ClipKeyError& e) {
    EXPECT_EQ(e.code(), ClipKeyError::Code::malformedBlob);
  }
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
