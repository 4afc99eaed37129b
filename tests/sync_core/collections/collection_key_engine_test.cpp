// The collection key engine's self collection, keys, caches and collections over the in-memory
// store, with several devices and accounts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>

#include "engine_fixture.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/base64.h"

namespace vantorel::sync_core::testing {
namespace {

using Calls = std::vector<std::string>;
using C = CollectionKeyError::Code;

// Counts in the raw tables instead of asking fetchSelfCollection, which answers with at most one
// row and so could not show a second live one.
std::size_t liveSelfRows(InMemoryCollectionStore& store, const std::string& owner) {
  return store.withTables([&](auto& t) {
    return static_cast<std::size_t>(std::count_if(t.collections.begin(), t.collections.end(), [&](auto& r) {
      return r.ownerUserId == owner && r.scopeType == "self" && !r.deleted;
    }));
  });
}

TEST_F(EngineTest, FreshAccountCreatesItsSelfCollectionOnce) {
  auto device = engine(kOwner);
  EXPECT_TRUE(calls(kOwner).empty());  // construction calls nothing
  EXPECT_TRUE(device->lastRotationUnpinned().empty());
  EXPECT_FALSE(device->hasCachedSelfCollection());

  const auto self = device->selfCollection();
  // What the store holds is read and checked before the first write.
  EXPECT_EQ(calls(kOwner), (Calls{"fetchSelfCollection", "upsertPublicKey", "insertCollection",
                                  "fetchOwnMember", "insertMember"}));
  EXPECT_EQ(self.ckEpoch, 1);
  EXPECT_EQ(self.collectionId.size(), 36u);
  // Read through another account's port, because a published key has to be readable by those who
  // will wrap keys for its owner.
  const auto published = store_->account(kUserB)->fetchPublicKey(kOwner);
  ASSERT_TRUE(published);
  EXPECT_EQ(*published,
            (PublishedKey{base64Encode(serviceOf(kOwner).identityPrivateKey(1).publicKey()), 1}));
  const auto row = store_->account(kOwner)->fetchOwnMember(self.collectionId);
  ASSERT_TRUE(row);
  // The own row vouches for itself: a seal under the master key over scope, epoch and key.
  ASSERT_TRUE(row->ownerPinBlob);
  const auto seal = OwnerSeal::open(*base64Decode(*row->ownerPinBlob), masterKeyOf(seedOf(kOwner)),
                                    self.collectionId, kOwner);
  // The seal carries a hash of the collection key, not the key itself. Comparing it with the hash
  // of self.ck ties the row to the key the engine returned.
  EXPECT_EQ(seal, (OwnerSeal{1, "self", std::nullopt, 1, OwnerSeal::keyHashOf(self.ck), false}));
  // The same bytes under another account's master key must not open.
  EXPECT_THROW(OwnerSeal::open(*base64Decode(*row->ownerPinBlob), masterKeyOf(seedOf(kUserB)), self.collectionId,
                               kOwner),
               std::exception);
  EXPECT_EQ(serviceOf(kOwner).unwrapKey(*base64Decode(row->wrappedCk), self.collectionId, kOwner, 1, 1),
            self.ck);

  store_->clearCalls();
  const auto again = device->selfCollection();
  EXPECT_TRUE(calls(kOwner).empty());
  EXPECT_EQ(again.collectionId, self.collectionId);
  EXPECT_EQ(again.ck, self.ck);
  EXPECT_EQ(device->selfCollectionInfo(),
            (CollectionKeyEngine::SelfCollectionInfo{self.collectionId, 1}));
  // The self collection's key comes from the cache at its own epoch only.
  EXPECT_EQ(device->collectionKey(self.collectionId, 1), self.ck);
  EXPECT_TRUE(calls(kOwner).empty());
  // The row in the store is at epoch 1, so a request for epoch 2 costs one fetch and then fails;
  // the key of epoch 1 is not handed out in its place.
  EXPECT_EQ(keyErrorOf([&] { device->collectionKey(self.collectionId, 2); }),
            CollectionKeyError::noMemberWrap(self.collectionId));
  EXPECT_EQ(calls(kOwner), Calls{"fetchOwnMember"});
}

TEST_F(EngineTest, SecondDeviceFindsTheSameKey) {
  // Each engine() call makes a new device, and this one is gone at the end of the statement.
  // Whatever the second device finds must therefore come from the store.
  const auto first = engine(kOwner)->selfCollection();
  store_->clearCalls();
  const auto second = engine(kOwner)->selfCollection();
  // The same first read as on a fresh account, but no insert follows. The public key is published
  // again by each new device, here after the own member row was read.
  EXPECT_EQ(calls(kOwner), (Calls{"fetchSelfCollection", "fetchOwnMember", "upsertPublicKey"}));
  EXPECT_EQ(second.collectionId, first.collectionId);
  EXPECT_EQ(second.ck, first.ck);
}

// Another device of the account writes between this device's read and its insert.
TEST_F(EngineTest, LosingARaceAdoptsWhatTheWinnerWrote) {
  // Losing at insertCollection means the winner has created everything already. Losing at
  // insertMember means the loser's collection row stands but the winner has put its own key into
  // it. In both cases the loser has to drop the key it made and take the stored one.
  for (const char* raceAt : {"insertCollection", "insertMember"}) {
    store_ = InMemoryCollectionStore::create();
    auto loser = engine(kOwner);
    auto winner = engine(kOwner);
    std::atomic<bool> raced{false};
    std::optional<CollectionKeyEngine::SelfCollection> won;
    store_->setHook([&](const std::string&, std::string_view op) {
      // The winner's calls run through this same hook and reach the same operation. The flag is
      // set before the winner starts, so its own call does not start another race; the operation
      // is tested first, so other calls leave the flag alone.
      if (op == raceAt && !raced.exchange(true)) won = winner->selfCollection();
    });
    const auto lost = loser->selfCollection();
    // Shows that the hook fired. Without this check a changed operation name would let the loop
    // pass with no race at all.
    ASSERT_TRUE(won) << raceAt;
    EXPECT_EQ(lost.collectionId, won->collectionId) << raceAt;
    EXPECT_EQ(lost.ck, won->ck) << raceAt;
    EXPECT_EQ(liveSelfRows(*store_, kOwner), 1u);
    EXPECT_EQ(store_->account(kOwner)->fetchMembers(won->collectionId).size(), 1u);
  }
}

TEST_F(EngineTest, RacingDevicesConvergeOnOneSelfCollection) {
  // Two workers, so that both devices can be inside selfCollection at the same time.
  WorkerPool pool(2);
  // The fixed seed repeats the sequence of delays, but not which thread draws which one, so a
  // failing round may not fail again on the next run.
  std::mt19937 random(20261216);
  SCOPED_TRACE("seed 20261216");
  int bothInserted = 0;
  for (int round = 0; round < 200; ++round) {
    // A new store for each round, since the race exists only while the account has no self
    // collection.
    store_ = InMemoryCollectionStore::create();
    std::mutex randomMutex;
    store_->setHook([&](const std::string&, std::string_view) {
      int micros;
      {
        // The hook runs on both worker threads and the generator is not made for concurrent use.
        // The lock covers the draw alone; holding it while sleeping would make the two devices
        // wait for each other and spoil the race.
        std::lock_guard lock(randomMutex);
        micros = std::uniform_int_distribution<int>(0, 400)(random);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(micros));
    });
    auto a = engine(kOwner);
    auto b = engine(kOwner);
    auto fa = pool.submit([&] { return a->selfCollection(); });
    auto fb = pool.submit([&] { return b->selfCollection(); });
    // Both results are collected before the first assertion, which may leave the test: by then
    // neither task is still using the engines or the hook's locals.
    const auto ra = fa.get();
    const auto rb = fb.get();
    ASSERT_EQ(ra.collectionId, rb.collectionId) << round;
    ASSERT_EQ(ra.ckEpoch, rb.ckEpoch) << round;
    ASSERT_EQ(ra.ck, rb.ck) << round;
    ASSERT_EQ(liveSelfRows(*store_, kOwner), 1u) << round;
    const auto inserts = calls(kOwner);
    // Refused inserts are in the call log too, so a count of 2 means that both devices got past
    // the read before either had finished. The number is recorded and not asserted, since it
    // depends on scheduling.
    if (std::count(inserts.begin(), inserts.end(), "insertCollection") == 2) ++bothInserted;
  }
  RecordProperty("roundsWhereBothInserted", bothInserted);
}

TEST_F(EngineTest, RefusedSelfInsertWithNothingToAdoptCachesNothing) {
  // The store refuses one insert although it holds no self collection. The engine looks for the
  // row that must have won, finds none, and has to report that instead of caching a key nobody
  // else could get.
  store_->answerFalse("insertCollection", 1);
  auto device = engine(kOwner);
  EXPECT_EQ(keyErrorOf([&] { device->selfCollection(); }), CollectionKeyError::noCollection());
  EXPECT_FALSE(device->hasCachedSelfCollection());
  // The next call resumes from what it finds.
  EXPECT_EQ(device->selfCollection().ckEpoch, 1);
}

TEST_F(EngineTest, UserIdThatCannotBeBoundWritesNothing) {
  // The bar separates the fields of the authenticated data, as in id|clip|1|meta. An id containing
  // one would be ambiguous, since a|b with c reads like a with b|c, so it is refused before the
  // store is called at all.
  auto device = engineWith("a|b", masterKeyOf(1));
  try {
    device->selfCollection();
    ADD_FAILURE() << "resolved";
  } catch (const ClipKeyError& e) {
    EXPECT_EQ(e, ClipKeyError::invalidAADField("a|b"));
  }
  EXPECT_TRUE(calls("a|b").empty());
}

// A collection at epoch 3 whose member row the test moves.
class EngineEpochTest : public EngineTest {
 protected:
  // Writes the rows through the port, so the collection can start at epoch 3 without two
  // rotations. The collection row goes first, because a member row is accepted only at its
  // collection's epoch.
  void SetUp() override {
    auto owner = store_->account(kOwner);
    ASSERT_TRUE(owner->insertCollection({"c3", kOwner, "manual", std::nullopt, 3, false, std::nullopt}));
    const auto pub = serviceOf(kOwner).identityPrivateKey(1).publicKey();
    ASSERT_TRUE(owner->insertMember(
        {"c3", kOwner, base64Encode(ClipKeyService::wrapKey(ck3_, pub, "c3", kOwner, 3)), 3, std::nullopt}));
  }
  // Made when the fixture is constructed, before SetUp wraps it, and so different for each test.
  const crypto::SymmetricKey ck3_ = ClipKeyService::newCollectionKey();
};

TEST_F(EngineEpochTest, KeyIsReadOnlyAtTheEpochAskedFor) {
  auto device = engine(kOwner);
  EXPECT_EQ(device->collectionKey("c3", 3), ck3_);
  EXPECT_EQ(device->cachedEpoch("c3"), 3);
  store_->clearCalls();
  // The cached key is at 3 and does not answer for 4. The engine asks the store once, finds the
  // row still at 3 and fails, leaving the cached key in place.
  EXPECT_EQ(keyErrorOf([&] { device->collectionKey("c3", 4); }), CollectionKeyError::noMemberWrap("c3"));
  EXPECT_EQ(calls(kOwner), Calls{"fetchOwnMember"});
  EXPECT_EQ(device->cachedEpoch("c3"), 3);
  store_->clearCalls();
  EXPECT_EQ(device->collectionKey("c3", 3), ck3_);
  EXPECT_TRUE(calls(kOwner).empty());
  // An older epoch than the member row's is missing too.
  EXPECT_EQ(keyErrorOf([&] { engine(kOwner)->collectionKey("c3", 2); }),
            CollectionKeyError::noMemberWrap("c3"));
}

TEST_F(EngineEpochTest, MemberWrapThatIsNotBase64IsAMalformedRow) {
  store_->withTables([](auto& t) { t.members[0].wrappedCk = "not base64!"; });
  // A row that exists but cannot be decoded is told apart from a row that is absent or at another
  // epoch, which gives noMemberWrap.
  EXPECT_EQ(keyErrorOf([&] { engine(kOwner)->collectionKey("c3", 3); }), CollectionKeyError::malformedRow());
}

TEST_F(EngineEpochTest, WithEpochRetryRepeatsOnceOnAConflictOnly) {
  auto device = engine(kOwner);
  // Fills the cache, so that the check after the conflict shows the entry being dropped.
  device->collectionKey("c3", 3);
  int runs = 0;
  EXPECT_EQ(keyErrorOf([&] {
              device->withEpochRetry("c3", [&] {
                ++runs;
                throw CollectionKeyError::epochConflict();
              });
            }),
            CollectionKeyError::epochConflict());
  // One run and one repeat; the second conflict reaches the caller. The cached epoch is dropped,
  // because a conflict means that it may be out of date.
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(device->cachedEpoch("c3"), std::nullopt);

  device->collectionKey("c3", 3);
  runs = 0;
  EXPECT_EQ(keyErrorOf([&] {
              device->withEpochRetry("c3", [&] {
                ++runs;
                throw CollectionKeyError::noCollection();
              });
            }),
            CollectionKeyError::noCollection());
  // Any other error passes straight through: no second run, and the cached key stays.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(device->cachedEpoch("c3"), 3);

  // A conflict on the first run alone is absorbed, so the caller sees no error.
  runs = 0;
  device->withEpochRetry("c3", [&] {
    if (++runs == 1) throw CollectionKeyError::epochConflict();
  });
  EXPECT_EQ(runs, 2);
}

TEST_F(EngineTest, FindCollectionSkipsDeletedRowsAndMatchesCase) {
  auto owner = store_->account(kOwner);
  ASSERT_TRUE(owner->insertCollection({"c1", kOwner, "manual", std::nullopt, 1, true, std::nullopt}));
  // The port refuses a second row with the same id, so the live one is pushed into the table
  // directly. It comes after the deleted one: a lookup that stopped at the first matching id would
  // find nothing.
  store_->withTables([](auto& t) {
    t.collections.push_back({"c1", kOwner, "manual", "later", 2, false, std::nullopt});
  });
  auto device = engine(kOwner);
  const auto found = device->findCollection("c1");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->scopeRef, "later");
  EXPECT_EQ(device->findCollection("C1"), std::nullopt);
  EXPECT_EQ(device->findCollection("c2"), std::nullopt);
}

TEST_F(EngineTest, OwnFingerprintIsTheSameOnEveryDevice) {
  const auto a = engine(kOwner)->ownFingerprint();
  EXPECT_EQ(engine(kOwner)->ownFingerprint(), a);
  EXPECT_NE(engine(kUserB)->ownFingerprint(), a);
  // Six groups of four hex digits with five spaces between them: 24 + 5 = 29. The spaces are at 4,
  // 9, 14, 19 and 24, the indexes where i % 5 is 4.
  ASSERT_EQ(a.size(), 29u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i % 5 == 4) {
      EXPECT_EQ(a[i], ' ') << i;
    } else {
      EXPECT_NE(std::string("0123456789abcdef").find(a[i]), std::string::npos) << i;
    }
  }
  EXPECT_TRUE(calls(kOwner).empty());
}

TEST_F(EngineTest, CreateRefusesOtherScopesBeforeAnyCall) {
  auto device = engine(kOwner);
  // Scopes are matched exactly, so "Manual" is refused although "manual" is accepted. "self" is
  // refused because a self collection is made by selfCollection and not by this call.
  for (const char* scope : {"self", "", "Manual", "album"}) {
    EXPECT_THROW(device->createCollection("x", scope, std::nullopt), std::invalid_argument) << scope;
  }
  EXPECT_TRUE(calls(kOwner).empty());
}

TEST_F(EngineTest, CreateThenListNeedsNoMemberFetch) {
  auto device = engine(kOwner);
  const auto id = device->createCollection("Trip", "folder", "/Volumes/A");
  EXPECT_EQ(device->cachedEpoch(id), 1);
  const auto rows = store_->account(kOwner)->fetchMembers(id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].memberUserId, kOwner);
  EXPECT_EQ(rows[0].ckEpoch, 1);
  EXPECT_TRUE(rows[0].ownerPinBlob) << "the owner's seal";
  store_->clearCalls();
  const auto listed = device->listCollections();
  // Creating the collection left its key in the cache, so the name can be opened without reading
  // the member row.
  EXPECT_EQ(calls(kOwner), (Calls{"fetchAccountState", "fetchCollections"}));
  EXPECT_EQ(listed, (std::vector<CollectionInfo>{{id, kOwner, true, "Trip", "folder", "/Volumes/A", 1}}));
  // An empty name is sealed and listed as it is.
  const auto unnamed = device->createCollection("", "manual", std::nullopt);
  // An empty name differs from no name: nullopt stands for a name this account could not open.
  EXPECT_EQ(device->listCollections().back().name, "");
  EXPECT_EQ(device->listCollections().back().collectionID, unnamed);
}

TEST_F(EngineTest, FirstListingPublishesTheKeyAndCreatesTheSelfCollection) {
  EXPECT_TRUE(engine(kOwner)->listCollections().empty());  // the self collection is never listed
  EXPECT_EQ(calls(kOwner), (Calls{"fetchSelfCollection", "upsertPublicKey", "insertCollection",
                                  "fetchOwnMember", "insertMember", "fetchAccountState", "fetchCollections"}));
}

TEST_F(EngineTest, OthersCollectionsListWithTheirNameWhileTheWrapIsCurrent) {
  auto owner = engine(kOwner);
  const auto id = owner->createCollection("Trip", "manual", std::nullopt);
  // The owner gives B a wrap of the epoch-1 key.
  const auto bPublic = serviceOf(kUserB).identityPrivateKey(1).publicKey();
  // Writes B's row by hand, as the owner would: the key wrapped to B's public key for this
  // collection, user and epoch, and B's key sealed as the owner's pin.
  store_->account(kOwner)->upsertMember(
      {id, kUserB, base64Encode(ClipKeyService::wrapKey(owner->collectionKey(id, 1), bPublic, id, kUserB, 1)),
       1, base64Encode(serviceOf(kOwner).sealMemberPin(bPublic, id, kUserB))});
  auto member = engine(kUserB);
  EXPECT_EQ(member->listCollections(),
            (std::vector<CollectionInfo>{{id, kOwner, false, "Trip", "manual", std::nullopt, 1}}));
  // The store moves on to epoch 2 without a wrap for B: listed, without a name.
  store_->withTables([&](auto& t) { t.collections[1].ckEpoch = 2; });
  auto fresh = engine(kUserB);
  EXPECT_EQ(fresh->listCollections(),
            (std::vector<CollectionInfo>{{id, kOwner, false, std::nullopt, "manual", std::nullopt, 2}}));
}

TEST_F(EngineTest, OwnerIdInAnotherCaseIsNotOwned) {
  auto device = engine(kOwner);
  const auto id = device->createCollection("Trip", "manual", std::nullopt);
  store_->withTables([&](auto& t) {
    for (auto& row : t.collections) {
      if (row.collectionId == id) row.ownerUserId = "0A000000-0000-4000-8000-00000000000A";
    }
  });
  const auto listed = device->listCollections();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].isOwned);
  // The changed spelling affects ownership alone; the name is opened with the collection's key,
  // which does not depend on it.
  EXPECT_EQ(listed[0].name, "Trip");
}

TEST_F(EngineTest, RefusedOwnerWrapLeavesAnUnreadableCollection) {
  auto device = engine(kOwner);
  // Resolves the self collection first. Its own insertMember would otherwise use up the single
  // refusal meant for the new collection.
  device->selfCollection();
  store_->answerFalse("insertMember", 1);
  // The collection row was already written when the owner's wrap was refused, and it is not taken
  // back, which is why the listing below still shows it.
  EXPECT_EQ(keyErrorOf([&] { device->createCollection("Orphan", "manual", std::nullopt); }),
            CollectionKeyError::noCollection());
  // Without the owner's sealed member row nothing vouches for it: not taken as the user's.
  const auto listed = engine(kOwner)->listCollections();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].isOwned);
  EXPECT_EQ(listed[0].name, std::nullopt);
  EXPECT_EQ(listed[0].ckEpoch, 1);
}

TEST_F(EngineTest, DeletedCollectionsAreNotListedAndLoseTheirKey) {
  auto device = engine(kOwner);
  const auto keep = device->createCollection("Keep", "manual", std::nullopt);
  const auto drop = device->createCollection("Drop", "category", "Interviews");
  device->deleteCollection(drop);
  // Deleting drops the key of that collection alone; the other one stays cached.
  EXPECT_EQ(device->cachedEpoch(drop), std::nullopt);
  EXPECT_EQ(device->cachedEpoch(keep), 1);
  const auto listed = device->listCollections();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].collectionID, keep);
  // Another account cannot set the flag: the store's error, and the owner's rows stay.
  auto other = engine(kUserB);
  EXPECT_ANY_THROW(other->deleteCollection(keep));
  EXPECT_EQ(device->listCollections().size(), 1u);
}

}  // namespace
}  // namespace vantorel::sync_core::testing
