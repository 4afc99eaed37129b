// Clip keys, sharing, members, rotation, pins, groups and invites of the collection key engine,
// with four accounts over one in-memory store.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <utility>

#include "engine_fixture.h"
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/sha256.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/json.h"
#include "tests/platform/crypto/hex.h"
#include "tests/sync_core/crypto/crypto_oracle.h"

namespace vantorel::sync_core::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Calls = std::vector<std::string>;

// One clip id in two spellings. Tests write with one and read with the other, and expect the
// lower-case form in the rows and in the errors.
const std::string kClip = "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
const std::string kClipUpper = "7A8B9C0D-1E2F-4A3B-8C4D-5E6F7A8B9C0D";
const SharedClipMeta kMeta("Harbour", 12.5, "0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9", "hls-aes128", true);

// Clip keys are 16 bytes long; storeOwnClipKey refuses any other length tried here. The seed makes
// keys easy to tell apart in a failure.
Bytes clipKeyBytes(std::uint8_t seed) { return Bytes(16, seed); }

Bytes bytesOf(const crypto::SymmetricKey& key) { return {key.bytes().begin(), key.bytes().end()}; }

// Keeps one long-lived engine per account, reached through of(), with whatever it has cached. A
// test that must read from the store calls engine() instead, which gives a new device with empty
// caches.
class SharingTest : public EngineTest {
 protected:
  // Each account resolves its self collection once, which publishes its key.
  void SetUp() override {
    for (const auto* user : {&kOwner, &kUserB, &kUserC, &kUserD}) {
      engines_[*user] = engine(*user);
      engines_[*user]->selfCollection();
    }
    // Drops the calls made while setting up, so a test that compares the call log starts from an
    // empty one.
    store_->clearCalls();
  }
  CollectionKeyEngine& of(const std::string& user) { return *engines_.at(user); }
  // Works only for an account that has published a key in valid base64, since both results are
  // dereferenced unchecked. Tests that damage or remove a key must fetch it before that.
  Bytes publishedKey(const std::string& user) {
    return *base64Decode(store_->account(kOwner)->fetchPublicKey(user)->publicKey);
  }
  // Reads through the owner's port, so it answers for collections the owner can see. The user id
  // is compared exactly and must be given in lower case.
  std::optional<CollectionMemberRow> memberRow(const std::string& collection, const std::string& user) {
    for (const auto& row : store_->account(kOwner)->fetchMembers(collection)) {
      if (row.memberUserId == user) return row;
    }
    return std::nullopt;
  }
  // Reads the raw table, whoever may see the row. The row is returned by value, so nothing refers
  // into the tables once withTables has returned.
  std::optional<CollectionClipRow> clipRow(const std::string& collection, const std::string& clip) {
    return store_->withTables([&](auto& t) -> std::optional<CollectionClipRow> {
      for (const auto& row : t.clips) {
        if (row.collectionId == collection && row.clipId == clip) return row;
      }
      return std::nullopt;
    });
  }
  // An owned collection with `clip` (key from the self collection) shared into it.
  std::string sharedCollection(const std::string& name, const Bytes& key) {
    // The key has to be stored first: shareClip takes it from the owner's self collection and
    // refuses a clip that has no row there.
    of(kOwner).storeOwnClipKey(key, kClip);
    const auto id = of(kOwner).createCollection(name, "manual", std::nullopt);
    of(kOwner).shareClip(kClip, kMeta, id);
    return id;
  }
  std::map<std::string, std::unique_ptr<CollectionKeyEngine>> engines_;
};

TEST_F(SharingTest, FourAccountsShareAndRotateOutARemovedMember) {
  const Bytes key = clipKeyBytes(0x42);
  // Stored under the upper-case id and read below under both spellings.
  of(kOwner).storeOwnClipKey(key, kClipUpper);
  const auto id = of(kOwner).createCollection("Trip", "manual", std::nullopt);
  for (const auto* user : {&kUserB, &kUserC, &kUserD}) of(kOwner).addMember(*user, publishedKey(*user), id);
  of(kOwner).shareClip(kClipUpper, kMeta, id);
  // C's pin is damaged in the store: C can read, but no rotation can reach C again.
  store_->withTables([&](auto& t) {
    for (auto& m : t.members) {
      // C's wrap of the collection key is untouched, so C still reads at epoch 1. The pin is where
      // a rotation takes the member's public key from, and this one does not open.
      if (m.collectionId == id && m.memberUserId == kUserC) m.ownerPinBlob = "AAAA";
    }
  });

  for (const auto* user : {&kOwner, &kUserB, &kUserC, &kUserD}) {
    EXPECT_EQ(bytesOf(of(*user).clipKey(kClip)), key) << *user;
    EXPECT_EQ(bytesOf(of(*user).clipKey(kClipUpper)), key) << *user;
    const auto clips = of(*user).listClips(id);
    ASSERT_EQ(clips.size(), 1u) << *user;
    EXPECT_EQ(clips[0], (SharedClip{kClip, id, kOwner, kMeta, key})) << *user;
  }

  // The last argument asks for a rotation after the removal, which takes the collection from epoch
  // 1 to 2.
  of(kOwner).removeMember(kUserD, id, true);
  EXPECT_EQ(of(kOwner).findCollection(id)->ckEpoch, 2);
  EXPECT_EQ(of(kOwner).lastRotationUnpinned(), std::vector<std::string>{kUserC});
  EXPECT_EQ(memberRow(id, kOwner)->ckEpoch, 2);
  EXPECT_EQ(memberRow(id, kUserB)->ckEpoch, 2);
  // C keeps the old row: the rotation had no pinned key to wrap the new one to, and names C in
  // lastRotationUnpinned instead of failing.
  EXPECT_EQ(memberRow(id, kUserC)->ckEpoch, 1);
  EXPECT_EQ(memberRow(id, kUserD), std::nullopt);
  for (const auto* user : {&kUserC, &kUserD}) {
    EXPECT_EQ(keyErrorOf([&] { of(*user).collectionKey(id, 2); }), CollectionKeyError::noMemberWrap(id))
        << *user;
  }
  // A new device for B has no key of epoch 1 cached, so this opens the wrap the rotation wrote. It
  // must hold the very key the owner uses.
  EXPECT_EQ(engine(kUserB)->collectionKey(id, 2), of(kOwner).collectionKey(id, 2));
  EXPECT_EQ(bytesOf(engine(kUserB)->clipKey(kClip)), key);
  EXPECT_EQ(engine(kUserB)->listClips(id).size(), 1u);
  // The clip's row moved to epoch 2 while C's wrap stayed at 1. A new device of C therefore finds
  // the collection but cannot open the clip.
  EXPECT_EQ(keyErrorOf([&] { engine(kUserC)->clipKey(kClip); }), CollectionKeyError::noClipKey(kClip));
}

TEST_F(SharingTest, PublisherKeyReachesEveryDeviceOfTheAccount) {
  const Bytes key = clipKeyBytes(0x17);
  engine(kOwner)->storeOwnClipKey(key, kClipUpper);
  EXPECT_EQ(bytesOf(engine(kOwner)->clipKey(kClip)), key);
  // One byte below and one above the accepted length of 16. The check comes before the store is
  // called, so nothing has to be undone.
  for (std::size_t size : {15u, 17u}) {
    store_->clearCalls();
    try {
      of(kOwner).storeOwnClipKey(Bytes(size, 1), "other");
      ADD_FAILURE() << size;
    } catch (const ClipKeyError& e) {
      EXPECT_EQ(e, ClipKeyError::wrongClipKeyLength(static_cast<std::int64_t>(size)));
    }
    EXPECT_TRUE(calls(kOwner).empty());
  }
}

TEST_F(SharingTest, ClipKeyTriesEachReadableCollection) {
  // B holds the clip in two collections of the owner; the first row is damaged.
  const Bytes key = clipKeyBytes(0x21);
  const auto first = sharedCollection("One", key);
  const auto second = of(kOwner).createCollection("Two", "manual", std::nullopt);
  of(kOwner).shareClip(kClip, kMeta, second);
  for (const auto& id : {first, second}) of(kOwner).addMember(kUserB, publishedKey(kUserB), id);
  store_->withTables([&](auto& t) {
    for (auto& c : t.clips) {
      // Valid base64 that does not open as a wrap. The engine has to go on to the next collection
      // instead of giving up at this row.
      if (c.collectionId == first) c.wrappedClipKey = base64Encode(Bytes(44, 9));
    }
  });
  EXPECT_EQ(bytesOf(engine(kUserB)->clipKey(kClip)), key);
  store_->withTables([&](auto& t) {
    for (auto& c : t.clips) {
      if (c.collectionId == second) c.wrappedClipKey = "not base64";
    }
  });
  // Now neither row is usable, one failing to open and the other failing to decode. Both are
  // passed over, and the error names the clip in lower case although it was asked for in upper
  // case.
  EXPECT_EQ(keyErrorOf([&] { engine(kUserB)->clipKey(kClipUpper); }), CollectionKeyError::noClipKey(kClip));
}

TEST_F(SharingTest, OwnRowThatIsNotBase64HasNoFallback) {
  sharedCollection("One", clipKeyBytes(1));
  const auto self = of(kOwner).selfCollectionInfo();
  store_->withTables([&](auto& t) {
    for (auto& c : t.clips) {
      // Damages the row in the self collection alone; the copy shared into "One" would still open.
      if (c.collectionId == self.collectionId) c.wrappedClipKey = "###";
    }
  });
  store_->clearCalls();
  // A damaged own row is reported at once. The single fetchClip shows that the shared collections
  // are not searched, unlike for an account that has no row of its own.
  EXPECT_EQ(keyErrorOf([&] { of(kOwner).clipKey(kClip); }), CollectionKeyError::malformedRow());
  EXPECT_EQ(calls(kOwner), Calls{"fetchClip"});
}

TEST_F(SharingTest, ShareRetriesOnceAtTheEpochReadAgain) {
  of(kOwner).storeOwnClipKey(clipKeyBytes(3), kClip);
  const auto id = of(kOwner).createCollection("Trip", "manual", std::nullopt);
  // Another device of the owner rotates between this device's epoch read and its write.
  auto otherDevice = engine(kOwner);
  std::atomic<int> upserts{0};
  store_->setHook([&](const std::string& user, std::string_view op) {
    // The counter goes up before the rotation starts, so the other device rotates once, ahead of
    // the first write. That write still carries epoch 1 and is refused.
    if (user == kOwner && op == "upsertClip" && upserts++ == 0) otherDevice->rotateKey(id);
  });
  of(kOwner).shareClip(kClip, kMeta, id);
  // The refused write at epoch 1 and the repeat at epoch 2. The rotation made no upsertClip of its
  // own, or the count would be higher.
  EXPECT_EQ(upserts, 2);
  EXPECT_EQ(clipRow(id, kClip)->ckEpoch, 2);
  EXPECT_EQ(of(kOwner).cachedEpoch(id), 2);
  EXPECT_EQ(of(kOwner).listClips(id).size(), 1u);
}

TEST_F(SharingTest, ShareRefusals) {
  const auto id = of(kOwner).createCollection("Trip", "manual", std::nullopt);
  store_->clearCalls();
  // The clip has no row in the owner's self collection, so there is no key to share. One read
  // settles that, and nothing is written.
  EXPECT_EQ(keyErrorOf([&] { of(kOwner).shareClip(kClipUpper, kMeta, id); }),
            CollectionKeyError::notClipOwner(kClip));
  EXPECT_EQ(calls(kOwner), Calls{"fetchClip"});
  of(kOwner).storeOwnClipKey(clipKeyBytes(1), kClip);
  of(kOwner).deleteCollection(id);
  EXPECT_EQ(keyErrorOf([&] { of(kOwner).shareClip(kClip, kMeta, id); }), CollectionKeyError::noCollection());
  EXPECT_EQ(keyErrorOf([&] { of(kOwner).listClips(id); }), CollectionKeyError::noCollection());
  // No clip was shared into this collection, so there is no row to remove. A removal that removes
  // nothing is reported as denied and not passed off as done.
  EXPECT_EQ(keyErrorOf([&] { of(kOwner).removeClip(kClip, id); }), CollectionKeyError::revocationDenied());
}

TEST_F(SharingTest, RemovedClipsAndRowsWithoutMetaAreNotListed) {
  const auto id = sharedCollection("Trip", clipKeyBytes(5));
  of(kOwner).storeOwnClipKey(clipKeyBytes(6), "second");
  // Stored as "second" and shared as "SECOND": the row has to end up under the lower-case id that
  // the loop below looks for.
  of(kOwner).shareClip("SECOND", kMeta, id);
  store_->withTables([&](auto& t) {
    for (auto& c : t.clips) {
      if (c.clipId == "second") c.metaBlob.reset();
    }
  });
  EXPECT_EQ(of(kOwner).listClips(id).size(), 1u);
  of(kOwner).removeClip(kClipUpper, id);
  // The row of "second" is still in the collection, but without a description it does not count as
  // a listed clip.
  EXPECT_TRUE(of(kOwner).listClips(id).empty());
}

TEST_F(SharingTest, RotationCarriesEveryClipThatOpens) {
  const auto id = of(kOwner).createCollection("Trip", "manual", std::nullopt);
  const std::vector<std::string> clips = {"c-1", "c-2", "c-3"};
  for (std::size_t i = 0; i < clips.size(); ++i) {
    of(kOwner).storeOwnClipKey(clipKeyBytes(static_cast<std::uint8_t>(10 + i)), clips[i]);
    of(kOwner).shareClip(clips[i], kMeta, id);
  }
  // c-2's wrap is damaged; c-3's description does not open.
  store_->withTables([&](auto& t) {
    for (auto& c : t.clips) {
      // Leaves the rows of the self collection whole, so the damage is confined to the collection
      // being rotated.
      if (c.collectionId != id) continue;
      if (c.clipId == "c-2") c.wrappedClipKey = base64Encode(Bytes(44, 1));
      if (c.clipId == "c-3") c.metaBlob = base64Encode(Bytes(40, 1));
    }
  });
  EXPECT_EQ(of(kOwner).rotateKey(id), 2);
  EXPECT_EQ(of(kOwner).cachedEpoch(id), 2);
  EXPECT_EQ(clipRow(id, "c-1")->ckEpoch, 2);
  EXPECT_EQ(clipRow(id, "c-2")->ckEpoch, 1);  // left behind, unreadable
  EXPECT_EQ(clipRow(id, "c-3")->ckEpoch, 2);
  // The key of c-3 opened and was wrapped again, so the clip stays usable at epoch 2. Its
  // description could not be opened and is dropped, which does not hold up the rotation.
  EXPECT_EQ(clipRow(id, "c-3")->metaBlob, std::nullopt);
  const auto listed = engine(kOwner)->listClips(id);
  // c-2 has no key at the current epoch and c-3 has no description, which leaves c-1.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].clipID, "c-1");
  EXPECT_EQ(listed[0].clipKey, clipKeyBytes(10));
  EXPECT_EQ(engine(kOwner)->listCollections()[0].name, "Trip");  // the name was sealed again
}

TEST_F(SharingTest, RotationCarriesRowsAnotherDeviceWroteWhileItRan) {
  const auto id = sharedCollection("Trip", clipKeyBytes(7));
  of(kOwner).addMember(kUserB, publishedKey(kUserB), id);
  // Between this device's reads and its rotation, another device of the owner shares a second clip
  // and adds a member, both at the epoch the rotation is about to leave.
  auto otherDevice = engine(kOwner);
  // Stored before the hook is set, so that inside the hook the second clip needs only to be
  // shared.
  otherDevice->storeOwnClipKey(clipKeyBytes(8), "second");
  bool wrote = false;
  store_->setHook([&](const std::string& user, std::string_view op) {
    // The flag is set before the other device writes, so a repeated rotateCollection does not make
    // it write again. The user and the operation are tested first, so other calls leave the flag
    // false.
    if (user != kOwner || op != "rotateCollection" || std::exchange(wrote, true)) return;
    // Neither write changes the collection's epoch, so the compare-and-set cannot notice them.
    // Rows that were not sent stay at epoch 1, and the engine has to read again to find and carry
    // them.
    otherDevice->shareClip("second", kMeta, id);
    otherDevice->addMember(kUserC, publishedKey(kUserC), id);
  });
  EXPECT_EQ(of(kOwner).rotateKey(id), 2);
  ASSERT_TRUE(wrote);
  EXPECT_EQ(clipRow(id, "second")->ckEpoch, 2);
  EXPECT_EQ(memberRow(id, kUserC)->ckEpoch, 2);
  for (const auto* reader : {&kUserB, &kUserC}) {
    // Both new devices must see both clips: B, who was a member all along, and C, who was added
    // during the rotation.
    const auto listed = engine(*reader)->listClips(id);
    ASSERT_EQ(listed.size(), 2u) << *reader;
  }
  EXPECT_TRUE(of(kOwner).lastRotationUnpinned().empty());
}

TEST_F(SharingTest, RefusedRotationsEndInAConflict) {
  const auto id = of(kOwner).createCollection("Trip", "manual", std::nullopt);
  of(kOwner).addMember(kUserB, publishedKey(kUserB), id);
  of(kOwner).rotateKey(id);
  ASSERT_FALSE(of(kOwner).lastRotationUnpinned().size());
  // The last member row is B's, the latest one added. Without its pin the next rotation has to
  // leave B behind, which gives the list a name that a later rotation must clear.
  store_->withTables([&](auto& t) { t.members.back().ownerPinBlob.reset(); });
  of(kOwner).rotateKey(id);
  ASSERT_EQ(of(kOwner).lastRotationUnpinned(), std::vector<std::string>{kUserB});
  // Two refusals cover the first try and the one repeat, so the engine ends with an error instead
  // of trying on.
  store_->answerFalse("rotateCollection", 2);
  store_->clearCalls();
  EXPECT_EQ(keyErrorOf([&] { of(kOwner).rotateKey(id); }), CollectionKeyError::rotationConflict());
  const auto made = calls(kOwner);
  EXPECT_EQ(std::count(made.begin(), made.end(), "rotateCollection"), 2);
  EXPECT_EQ(of(kOwner).cachedEpoch(id), std::nullopt);
  // The list belongs to the latest rotation. The failed one resets it, so B's name from the one
  // before does not linger.
  EXPECT_TRUE(of(kOwner).lastRotationUnpinned().empty());
  // Two rotations went through, from 1 to 2 and from 2 to 3; the refused ones moved nothing.
  EXPECT_EQ(of(kOwner).findCollection(id)->ckEpoch, 3);
  // Owner-only, never the self collection.
  EXPECT_EQ(keyErrorOf([&] { of(kUserB).rotateKey(id); }), CollectionKeyError::noCollection());
  const auto self = of(kOwner).selfCollectionInfo().collectionId;
  EXPECT_EQ(keyErrorOf([&] { of(kOwner).rotateKey(self); }), CollectionKeyError::noCollection());
}

TEST_F(SharingTest, AddMemberChecksBeforeWritingAndPinsLowerCase) {
  const auto id = of(kOwner).createCollection("Trip", "manual", std::nullopt);
  const Bytes key = publishedKey(kUserB);
  store_->clearCalls();
  // Both bad inputs, a key of 31 bytes and an id with the field separator, are caught before the
  // first call, so no member row is half written.
  EXPECT_THROW(of(kOwner).addMember(kUserB, Bytes(31, 1), id), crypto::CryptoError);
  try {
    of(kOwner).addMember("m|x", key, id);
    ADD_FAILURE() << "added";
  } catch (const ClipKeyError& e) {
    EXPECT_EQ(e, ClipKeyError::invalidAADField("m|x"));
  }
  EXPECT_TRUE(calls(kOwner).empty());

  std::string upper = kUserB;
  // The cast to unsigned char is needed because toupper is undefined for negative values, and
  // plain char may be signed.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  of(kOwner).addMember(upper, key, id);
  const auto row = memberRow(id, kUserB);
  ASSERT_TRUE(row);
  // The pin holds the very key the owner passed in and is bound to the lower-case id, so it opens
  // for kUserB although the member was added in upper case.
  EXPECT_EQ(serviceOf(kOwner).openMemberPinAt(*base64Decode(*row->ownerPinBlob), id, kUserB, 1), key);
  EXPECT_EQ(serviceOf(kUserB).unwrapKey(*base64Decode(row->wrappedCk), id, kUserB, 1, 1),
            of(kOwner).collectionKey(id, 1));
  // D was never a member, so nothing is removed. The rotation asked for does not happen either,
  // and the epoch stays 1.
  EXPECT_EQ(keyErrorOf([&] { of(kOwner).removeMember(kUserD, id, true); }),
            CollectionKeyError::revocationDenied());
  EXPECT_EQ(of(kOwner).findCollection(id)->ckEpoch, 1);
  // Without the rotation flag the row goes but the epoch stays 1, so the collection key is still
  // the one the removed member was given.
  of(kOwner).removeMember(upper, id, false);
  EXPECT_EQ(memberRow(id, kUserB), std::nullopt);
  EXPECT_EQ(of(kOwner).findCollection(id)->ckEpoch, 1);
}

// The owner's view shows the key the wraps really go to, so a key substituted on the backend
// after the owner checked it does not pass unnoticed.
TEST_F(SharingTest, ListMembersFlagsAPublishedKeyThatDiffersFromThePin) {
  const auto id = of(kOwner).createCollection("Trip", "manual", std::nullopt);
  const Bytes real = publishedKey(kUserB);
  of(kOwner).addMember(kUserB, real, id);
  of(kOwner).addMember(kUserC, publishedKey(kUserC), id);
  const auto forgedKey = ClipKeyService(masterKeyOf(99)).identityPrivateKey(1).publicKey();
  const Bytes forged(forgedKey.begin(), forgedKey.end());
  // Replaces what B has published after the owner pinned the real key, so the two fingerprints
  // must come apart.
  store_->withTables([&](auto& t) { t.publicKeys[kUserB].publicKey = base64Encode(forged); });
  store_->withTables([&](auto& t) { t.publicKeys.erase(kUserD); });
  // addMember uses the key it is given and does not look for a published one. D's entry was just
  // erased, so C's key stands in as the bytes to pin.
  of(kOwner).addMember(kUserD, publishedKey(kUserC), id);

  const auto members = of(kOwner).listMembers(id);
  ASSERT_EQ(members.size(), 4u);
  // The second field is the fingerprint of the published key, the third that of the pinned key,
  // and the last says whether they differ. The owner's own entry shows no pin.
  EXPECT_EQ(members[0], (CollectionMemberInfo{kOwner, of(kOwner).ownFingerprint(), std::nullopt, false}));
  EXPECT_EQ(members[1], (CollectionMemberInfo{kUserB, ClipKeyService::fingerprint(forged, kUserB),
                                              ClipKeyService::fingerprint(real, kUserB), true}));
  const auto cPrint = ClipKeyService::fingerprint(publishedKey(kUserC), kUserC);
  EXPECT_EQ(members[2], (CollectionMemberInfo{kUserC, cPrint, cPrint, false}));
  // D has a pin but no published key. With nothing to compare it to, the entry is not flagged.
  EXPECT_EQ(members[3], (CollectionMemberInfo{kUserD, std::nullopt,
                                              ClipKeyService::fingerprint(publishedKey(kUserC), kUserD),
                                              false}));
  // A member's view has the published fingerprints only.
  const auto seenByC = of(kUserC).listMembers(id);
  // C cannot open the owner's pins, so B's entry shows the substituted key without a flag. The
  // difference is visible to the owner alone.
  EXPECT_EQ(seenByC[1], (CollectionMemberInfo{kUserB, ClipKeyService::fingerprint(forged, kUserB),
                                              std::nullopt, false}));
}

TEST_F(SharingTest, ReshareStopsAtTheFirstFailure) {
  const Bytes oldKey = clipKeyBytes(1), newKey = clipKeyBytes(2);
  std::vector<std::string> ids;
  of(kOwner).storeOwnClipKey(oldKey, kClip);
  for (const char* name : {"One", "Two", "Three"}) {
    ids.push_back(of(kOwner).createCollection(name, "manual", std::nullopt));
    of(kOwner).shareClip(kClip, kMeta, ids.back());
  }
  // Replaces the key in the self collection. The three shared rows still wrap the old one until
  // the clip is shared again.
  of(kOwner).storeOwnClipKey(newKey, kClip);
  int upserts = 0;
  store_->setHook([&](const std::string&, std::string_view op) {
    // Lets the first collection's write through and fails the second, so the third must not be
    // reached.
    if (op == "upsertClip" && ++upserts == 2) throw StoreError("08006: connection lost");
  });
  EXPECT_THROW(of(kOwner).reshareClip(kClipUpper, kMeta), StoreError);
  store_->setHook(nullptr);
  EXPECT_EQ(of(kOwner).listClips(ids[0])[0].clipKey, newKey);
  EXPECT_EQ(of(kOwner).listClips(ids[1])[0].clipKey, oldKey);
  EXPECT_EQ(of(kOwner).listClips(ids[2])[0].clipKey, oldKey);
  // Starting over covers all three collections, the one already updated included, and the result
  // counts the rows written.
  EXPECT_EQ(of(kOwner).reshareClip(kClip, kMeta), 3);
  EXPECT_EQ(of(kOwner).listClips(ids[2])[0].clipKey, newKey);
}

TEST_F(SharingTest, ReshareLeavesOthersCollectionsAlone) {
  of(kOwner).storeOwnClipKey(clipKeyBytes(1), kClip);
  // B's collection holds the owner's clip (the owner is a member there and shared it).
  const auto theirs = of(kUserB).createCollection("B's", "manual", std::nullopt);
  of(kUserB).addMember(kOwner, publishedKey(kOwner), theirs);
  // A member may share a clip of their own into somebody else's collection, so the owner's clip
  // now has a row outside the owner's collections.
  of(kOwner).shareClip(kClip, kMeta, theirs);
  store_->clearCalls();
  EXPECT_EQ(of(kOwner).reshareClip(kClip, kMeta), 0);
  // The clip's rows are looked up, but none lies in a collection the owner owns, so the engine
  // stops there without any write.
  EXPECT_EQ(calls(kOwner), (Calls{"fetchAccountState", "fetchCollections", "fetchClipsByClipId"}));
}

TEST_F(SharingTest, GroupSharingAddsPinnedMembersOnly) {
  const auto pinned = of(kOwner).createCollection("Pinned", "manual", std::nullopt);
  of(kOwner).addMember(kUserB, publishedKey(kUserB), pinned);
  // A pin for C written under another account's master key is no pin of the owner.
  store_->account(kOwner)->upsertMember(
      {pinned, kUserC, memberRow(pinned, kUserB)->wrappedCk, 1,
       base64Encode(serviceOf(kUserD).sealMemberPin(publishedKey(kUserC), pinned, kUserC))});
  // Pins that open under the owner's master key are returned; C's was sealed under D's and is
  // passed over.
  EXPECT_EQ(of(kOwner).pinnedMemberKeys(),
            (std::map<std::string, Bytes>{{kUserB, publishedKey(kUserB)}}));

  const auto group = of(kOwner).createGroup("Crew");
  std::string upperC = kUserC;
  for (auto& c : upperC) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& user : {kUserB, kOwner, upperC}) of(kOwner).addGroupMember(user, group);
  // The last group row is C's, added just above. It is set to upper case in the table, so the
  // result shows whether ids are reported in the spelling the group holds.
  store_->withTables([&](auto& t) { t.groupMembers.back().second = upperC; });  // listed as written

  const auto target = of(kOwner).createCollection("Target", "manual", std::nullopt);
  // B has a pinned key and is added. The owner and C have none that opens, so both are reported as
  // skipped, C in upper case.
  EXPECT_EQ(of(kOwner).shareWithGroup(group, target),
            (CollectionKeyEngine::GroupShareResult{1, {kOwner, upperC}}));
  const auto row = memberRow(target, kUserB);
  ASSERT_TRUE(row);
  EXPECT_EQ(serviceOf(kOwner).openMemberPinAt(*base64Decode(*row->ownerPinBlob), target, kUserB, 1),
            publishedKey(kUserB));
  EXPECT_EQ(engine(kUserB)->collectionKey(target, 1), of(kOwner).collectionKey(target, 1));

  EXPECT_EQ(keyErrorOf([&] { of(kOwner).shareWithGroup(group, "missing"); }), CollectionKeyError::noCollection());
  const auto nobody = of(kOwner).createGroup("Nobody");
  of(kOwner).addGroupMember(kUserD, nobody);
  // With nobody to add, the target is never looked up, so an unknown collection is no error here,
  // unlike in the call for the first group.
  EXPECT_EQ(of(kOwner).shareWithGroup(nobody, "missing"),
            (CollectionKeyEngine::GroupShareResult{0, {kUserD}}));
}

// A group lists people, not their standing in each collection: one removed from a collection
// is not brought back by a group (only by adding them directly), and the plan shows who a group
// adds, by the fingerprint of the key pinned for them.
TEST_F(SharingTest, GroupSharingReadsTheRemovalListAndShowsWhoItAdds) {
  const auto earlier = of(kOwner).createCollection("Earlier", "manual", std::nullopt);
  // These additions give the owner pinned keys for B and C. Without them a group share would skip
  // both, and the removal could not be told from a lack of a pin.
  for (const auto* user : {&kUserB, &kUserC}) of(kOwner).addMember(*user, publishedKey(*user), earlier);
  const auto target = of(kOwner).createCollection("Target", "manual", std::nullopt);
  of(kOwner).addMember(kUserC, publishedKey(kUserC), target);
  of(kOwner).removeMember(kUserC, target, true);
  const auto group = of(kOwner).createGroup("Crew");
  for (const auto* user : {&kUserB, &kUserC, &kUserD}) of(kOwner).addGroupMember(*user, group);

  const auto plan = of(kOwner).planGroupShare(group, target);
  EXPECT_EQ(plan.adding, (std::vector<CollectionKeyEngine::GroupSharePlan::Member>{
                             {kUserB, ClipKeyService::fingerprint(publishedKey(kUserB), kUserB)}}));
  EXPECT_EQ(plan.skipped, (std::vector<std::string>{kUserD}));
  // C still has a pin from "Earlier", yet is listed as removed and not as someone to add: the
  // removal from this collection outweighs it.
  EXPECT_EQ(plan.removed, (std::vector<std::string>{kUserC}));

  // Only the people a preview showed are added, and never the removed one.
  EXPECT_EQ(of(kOwner).shareWithGroup(group, target, std::vector<std::string>{}),
            (CollectionKeyEngine::GroupShareResult{0, {kUserD}, {kUserC}}));
  EXPECT_FALSE(memberRow(target, kUserB));
  EXPECT_EQ(of(kOwner).shareWithGroup(group, target),
            (CollectionKeyEngine::GroupShareResult{1, {kUserD}, {kUserC}}));
  EXPECT_TRUE(memberRow(target, kUserB));
  EXPECT_FALSE(memberRow(target, kUserC));

  // Added again directly, the member is a group's to add once more.
  of(kOwner).addMember(kUserC, publishedKey(kUserC), target);
  EXPECT_TRUE(of(kOwner).planGroupShare(group, target).removed.empty());
}

TEST_F(SharingTest, GroupSharingRetriesAMemberOnceAfterARotation) {
  const auto pinned = of(kOwner).createCollection("Pinned", "manual", std::nullopt);
  for (const auto* user : {&kUserB, &kUserC}) of(kOwner).addMember(*user, publishedKey(*user), pinned);
  const auto group = of(kOwner).createGroup("Crew");
  of(kOwner).addGroupMember(kUserB, group);
  of(kOwner).addGroupMember(kUserC, group);
  const auto target = of(kOwner).createCollection("Target", "manual", std::nullopt);
  auto otherDevice = engine(kOwner);
  int upserts = 0;
  store_->setHook([&](const std::string&, std::string_view op) {
    // Rotates the target just before the first member row is written, so that the write carries
    // epoch 1 against a collection at 2.
    if (op == "upsertMember" && ++upserts == 1) otherDevice->rotateKey(target);
  });
  EXPECT_EQ(of(kOwner).shareWithGroup(group, target), (CollectionKeyEngine::GroupShareResult{2, {}}));
  // One member takes two writes, refused at epoch 1 and repeated at 2. The other takes one,
  // because the new epoch is known by then.
  EXPECT_EQ(upserts, 3);
  EXPECT_EQ(memberRow(target, kUserB)->ckEpoch, 2);
  EXPECT_EQ(memberRow(target, kUserC)->ckEpoch, 2);
  EXPECT_EQ(engine(kUserB)->collectionKey(target, 2), otherDevice->collectionKey(target, 2));
}

TEST_F(SharingTest, GroupsSortByCodePoints) {
  const auto b = of(kOwner).createGroup("b");
  const auto a = of(kOwner).createGroup("a");
  // Upper-case B is code point 66, a is 97 and b is 98, so the order is B, a, b, neither
  // alphabetical without regard to case nor the order of creation.
  const auto B = of(kOwner).createGroup("B");
  of(kOwner).addGroupMember(kUserC, a);
  // Adding the same user again is no error and leaves one entry in the group.
  of(kOwner).addGroupMember(kUserC, a);
  const auto groups = of(kOwner).shareGroups();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], (ShareGroupInfo{B, "B", {}}));
  EXPECT_EQ(groups[1], (ShareGroupInfo{a, "a", {kUserC}}));
  EXPECT_EQ(groups[2], (ShareGroupInfo{b, "b", {}}));
  EXPECT_TRUE(of(kUserB).shareGroups().empty());
  of(kOwner).removeGroupMember(kUserC, a);
  of(kOwner).deleteGroup(b);
  EXPECT_EQ(of(kOwner).shareGroups(), (std::vector<ShareGroupInfo>{{B, "B", {}}, {a, "a", {}}}));
}

TEST_F(SharingTest, InvitesAreHashedSealedAndRemovedByAnySpelling) {
  const auto id = of(kOwner).createCollection("Trip", "manual", std::nullopt);
  of(kOwner).addPendingInvite(" A@B.c ", id);
  of(kOwner).addPendingInvite("", id);
  of(kOwner).addPendingInvite("a@b.c", id);  // the same invite again
  // A row with a hash but no sealed address. There is nothing to show for it, so the listing
  // leaves it out although the store holds it.
  store_->account(kOwner)->upsertInvite({id, std::string(64, 'e'), std::nullopt});
  EXPECT_EQ(of(kOwner).pendingInvites(),
            (std::vector<PendingInvite>{{id, "a@b.c"}, {id, ""}}));
  const auto rows = store_->account(kOwner)->fetchInvites();
  EXPECT_EQ(rows[0].inviteeEmailHash, serviceOf(kOwner).inviteEmailHash("a@b.c"));
  // Removal goes by the hash of the cleaned address, so the spelling used when inviting need not
  // be known.
  of(kOwner).removePendingInvite("a@b.c", id);
  EXPECT_EQ(of(kOwner).pendingInvites(), (std::vector<PendingInvite>{{id, ""}}));
}

TEST_F(SharingTest, UserFingerprintNeedsAPublishedKey) {
  std::string upper = kUserB;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(of(kOwner).userFingerprint(upper), of(kUserB).ownFingerprint());
  // The id is put in lower case before the lookup, which is why the error carries it in that form.
  EXPECT_EQ(keyErrorOf([&] { of(kOwner).userFingerprint("0E000000-0000-4000-8000-00000000000E"); }),
            CollectionKeyError::noPublicKey("0e000000-0000-4000-8000-00000000000e"));
  store_->withTables([&](auto& t) { t.publicKeys[kUserC].publicKey = "***"; });
  // A published key that cannot be decoded is reported like an absent one, so no fingerprint is
  // shown for it.
  EXPECT_EQ(keyErrorOf([&] { of(kOwner).userFingerprint(kUserC); }), CollectionKeyError::noPublicKey(kUserC));
}

TEST_F(SharingTest, PythonOpensAMemberWrapAndASealedDescription) {
  const auto id = sharedCollection("Trip", clipKeyBytes(7));
  of(kOwner).addMember(kUserB, publishedKey(kUserB), id);
  const auto ck = of(kOwner).collectionKey(id, 1);
  const auto row = memberRow(id, kUserB);
  const auto bMaster = masterKeyOf(seedOf(kUserB));
  // Opens the wrap with a second implementation, from B's master key alone. A round trip through
  // the engine would still pass if its wrapping and unwrapping changed together; this would not.
  EXPECT_EQ(test_oracle::oracle({"unwrap", crypto::hexString(bMaster.bytes()),
                                 crypto::hexString(*base64Decode(row->wrappedCk)), id, kUserB, "1"})["key"],
            crypto::hexString(ck.bytes()));
  const auto meta = *base64Decode(*clipRow(id, kClip)->metaBlob);
  // The authenticated data is joined here by hand from the collection and clip ids, so a change in
  // how the engine builds it makes the opening fail.
  const auto plain = test_oracle::oracle({"gcm-open", crypto::hexString(ck.bytes()), crypto::hexString(meta),
                                          id + "|" + kClip + "|1|meta"})["plain"]
                         .get<std::string>();
  const auto text = crypto::testing::fromHex(plain);
  // Parsed and compared as a value, so the order of the fields and the spacing in the sealed text
  // do not matter.
  EXPECT_EQ(SharedClipMeta::fromJson(json::parse(std::string(text.begin(), text.end()))), kMeta);
}

}  // namespace
}  // namespace vantorel::sync_core::testing
