// The port's contract: absence is no error, duplicates answer false, the one-self rule, writes
// at a stale epoch refused, rotation as a compare-and-set, and reads limited to the account.
#include "collection_key_backend_contract.h"

#include <algorithm>

#include "key_error_of.h"

namespace vantorel::sync_core::testing {
namespace {

// kA's id sorts before kB's and kA's rows are written first, so the ordered comparisons of member
// rows below hold for a store that lists by insertion as well as for one that lists by user id.
const std::string kA = "0a000000-0000-4000-8000-00000000000a";
const std::string kB = "0b000000-0000-4000-8000-00000000000b";

// Builds both the row that is written and the row that is expected back, so an equality check
// covers every column at once. A self collection gets no name blob and the other scopes get a
// fixed one; the store has to return it unchanged.
CollectionRow collection(const std::string& id, const std::string& owner, const std::string& scope,
                         std::int64_t epoch = 1) {
  // The optional is spelled out in the last branch because std::nullopt and a string literal have
  // no common type for the conditional operator.
  return {id, owner, scope, std::nullopt, epoch, false, scope == "self" ? std::nullopt
                                                                         : std::optional<std::string>("bmFtZQ==")};
}

CollectionMemberRow member(const std::string& collection, const std::string& user, std::int64_t epoch,
                           std::optional<std::string> pin = std::nullopt) {
  return {collection, user, "d3JhcA==", epoch, std::move(pin)};
}

CollectionClipRow clip(const std::string& collection, const std::string& clipId, std::int64_t epoch,
                       std::optional<std::string> meta = std::nullopt) {
  return {collection, clipId, "a2V5", epoch, std::move(meta)};
}

TEST_P(CollectionKeyBackendContract, OneLiveSelfCollectionPerOwner) {
  // Both ports come from the one store that SetUp opened, so a row written through a is there for
  // b to find, or to be refused.
  auto a = account(kA);
  auto b = account(kB);
  EXPECT_EQ(a->fetchSelfCollection(), std::nullopt);
  ASSERT_TRUE(a->insertCollection(collection("s1", kA, "self")));
  EXPECT_EQ(a->fetchSelfCollection(), collection("s1", kA, "self"));
  // A second live self row of the same owner is a duplicate; another owner's is not.
  EXPECT_FALSE(a->insertCollection(collection("s2", kA, "self")));
  EXPECT_EQ(b->fetchSelfCollection(), std::nullopt);
  EXPECT_TRUE(b->insertCollection(collection("s3", kB, "self")));
  EXPECT_EQ(b->fetchSelfCollection()->collectionId, "s3");
  // A deleted self collection is not returned, and makes room for a new one.
  a->setCollectionDeleted("s1", true);
  EXPECT_EQ(a->fetchSelfCollection(), std::nullopt);
  EXPECT_TRUE(a->insertCollection(collection("s4", kA, "self")));
  EXPECT_EQ(a->fetchSelfCollection()->collectionId, "s4");
  // Listing includes deleted rows.
  const auto rows = a->fetchCollections();
  // The two rows are s1 and s4: the refused s2 left nothing behind, and s3 belongs to kB. The size
  // is asserted because the next lines index into the list.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].deleted);
  EXPECT_EQ(rows[1].collectionId, "s4");
}

TEST_P(CollectionKeyBackendContract, DuplicatesAnswerFalse) {
  auto a = account(kA);
  EXPECT_TRUE(a->insertCollection(collection("c1", kA, "manual")));
  EXPECT_FALSE(a->insertCollection(collection("c1", kA, "manual")));
  EXPECT_TRUE(a->insertMember(member("c1", kA, 1)));
  EXPECT_FALSE(a->insertMember(member("c1", kA, 1)));
  // The refused insert must not have added a second row for the same pair.
  EXPECT_EQ(a->fetchMembers("c1").size(), 1u);
  // An upsert replaces the pair's row.
  a->upsertMember(member("c1", kB, 1, "cGlu"));
  a->upsertMember(member("c1", kB, 1, "cGluMg=="));
  EXPECT_EQ(a->fetchMembers("c1"), (std::vector{member("c1", kA, 1), member("c1", kB, 1, "cGluMg==")}));
  // The first write has no description and the second has one, so the checks below tell a replaced
  // row from one that was kept.
  a->upsertClip(clip("c1", "k1", 1));
  a->upsertClip(clip("c1", "k1", 1, "bWV0YQ=="));
  EXPECT_EQ(a->fetchClips("c1"), std::vector{clip("c1", "k1", 1, "bWV0YQ==")});
  EXPECT_EQ(a->fetchClip("c1", "k1"), clip("c1", "k1", 1, "bWV0YQ=="));
}

TEST_P(CollectionKeyBackendContract, WritesAtAStaleEpochAreEpochConflicts) {
  auto a = account(kA);
  // The collection starts at epoch 3, so that both a lower and a higher epoch can be tried against
  // it.
  ASSERT_TRUE(a->insertCollection(collection("c1", kA, "manual", 3)));
  const auto conflict = CollectionKeyError::epochConflict();
  // The epoch of a write has to equal the collection's. Against 3, epochs 2 and 4 are refused
  // alike, and by an exception, where a duplicate answers false.
  EXPECT_EQ(keyErrorOf([&] { a->insertMember(member("c1", kA, 2)); }), conflict);
  EXPECT_EQ(keyErrorOf([&] { a->upsertMember(member("c1", kB, 4)); }), conflict);
  EXPECT_EQ(keyErrorOf([&] { a->upsertClip(clip("c1", "k1", 2)); }), conflict);
  EXPECT_TRUE(a->fetchMembers("c1").empty());
  EXPECT_TRUE(a->fetchClips("c1").empty());
  // The same member at the right epoch is accepted, which also shows that the refused insert left
  // no row to collide with.
  EXPECT_TRUE(a->insertMember(member("c1", kA, 3)));
}

TEST_P(CollectionKeyBackendContract, AbsenceIsNoError) {
  auto a = account(kA);
  EXPECT_EQ(a->fetchOwnMember("none"), std::nullopt);
  EXPECT_EQ(a->fetchClip("none", "k"), std::nullopt);
  EXPECT_TRUE(a->fetchCollections().empty());
  EXPECT_TRUE(a->fetchMembers("none").empty());
  EXPECT_TRUE(a->fetchClips("none").empty());
  EXPECT_TRUE(a->fetchClipsByClipId("k").empty());
  EXPECT_EQ(a->fetchPublicKey(kB), std::nullopt);
  EXPECT_TRUE(a->fetchInvites().empty());
  EXPECT_TRUE(a->fetchGroups().empty());
  ASSERT_TRUE(a->insertCollection(collection("c1", kA, "manual")));
  // Deletes answer with the number of rows they removed, so deleting what is not there gives 0 and
  // no exception.
  EXPECT_EQ(a->deleteMember("c1", kB), 0);
  EXPECT_EQ(a->deleteClip("c1", "k"), 0);
  EXPECT_NO_THROW(a->deleteInvite("c1", std::string(64, 'a')));
  a->insertGroup({"g1", kA, "Crew"});
  EXPECT_TRUE(a->fetchGroupMemberIds("g1").empty());
  EXPECT_NO_THROW(a->deleteGroupMember("g1", kB));
}

TEST_P(CollectionKeyBackendContract, RotationIsACompareAndSet) {
  auto a = account(kA);
  ASSERT_TRUE(a->insertCollection(collection("c1", kA, "manual", 1)));
  ASSERT_TRUE(a->insertMember(member("c1", kA, 1)));
  a->upsertMember(member("c1", kB, 1, "cGlu"));
  a->upsertClip(clip("c1", "k1", 1, "bWV0YQ=="));
  a->upsertClip(clip("c1", "k2", 1));

  // A stale expected epoch changes nothing.
  EXPECT_FALSE(a->rotateCollection("c1", 5, 6, "bmV3", {{kA, "bmV3d3JhcA==", std::nullopt}}, {}));
  EXPECT_EQ(a->fetchCollections()[0], collection("c1", kA, "manual", 1));

  // Only the rows sent move to the new epoch; the others are left as they were.
  ASSERT_TRUE(a->rotateCollection("c1", 1, 2, std::nullopt, {{kA, "bmV3d3JhcA==", std::nullopt}},
                                  {{"k1", "bmV3a2V5", std::nullopt}}));
  auto rotated = collection("c1", kA, "manual", 2);
  // The name blob is replaced by what the rotation sends, and sending none clears it. A caller
  // that wants to keep the name has to send it sealed again.
  rotated.nameBlob.reset();
  EXPECT_EQ(a->fetchCollections(), std::vector{rotated});
  EXPECT_EQ(a->fetchOwnMember("c1"), (CollectionMemberRow{"c1", kA, "bmV3d3JhcA==", 2, std::nullopt}));
  const auto members = a->fetchMembers("c1");
  EXPECT_EQ(members.size(), 2u);
  // Looks for kB's row anywhere in the list, so a store may reorder the rows when it rotates.
  EXPECT_NE(std::find(members.begin(), members.end(), member("c1", kB, 1, "cGlu")), members.end());
  // The description sent with k1 was empty, so the old one is gone; k2 was not sent and keeps its
  // key and epoch 1.
  EXPECT_EQ(a->fetchClip("c1", "k1"), (CollectionClipRow{"c1", "k1", "bmV3a2V5", 2, std::nullopt}));
  EXPECT_EQ(a->fetchClip("c1", "k2"), clip("c1", "k2", 1));
  // Empty lists are a rotation too.
  EXPECT_TRUE(a->rotateCollection("c1", 2, 3, "bmFtZQ==", {}, {}));
  EXPECT_EQ(a->fetchCollections()[0].ckEpoch, 3);
}

TEST_P(CollectionKeyBackendContract, ReadsAreLimitedToOwnersAndMembers) {
  auto a = account(kA);
  auto b = account(kB);
  ASSERT_TRUE(a->insertCollection(collection("c1", kA, "manual")));
  ASSERT_TRUE(a->insertMember(member("c1", kA, 1)));
  a->upsertClip(clip("c1", "k1", 1));
  EXPECT_TRUE(b->fetchCollections().empty());
  EXPECT_TRUE(b->fetchClipsByClipId("k1").empty());
  EXPECT_EQ(b->fetchOwnMember("c1"), std::nullopt);

  // This one member row is the whole difference for kB: the collection, its clips and kB's own
  // wrap become readable.
  a->upsertMember(member("c1", kB, 1, "cGlu"));
  EXPECT_EQ(b->fetchCollections(), std::vector{collection("c1", kA, "manual")});
  EXPECT_EQ(b->fetchOwnMember("c1"), member("c1", kB, 1, "cGlu"));
  EXPECT_EQ(b->fetchClipsByClipId("k1"), std::vector{clip("c1", "k1", 1)});
  EXPECT_EQ(b->fetchSelfCollection(), std::nullopt);  // tied to the owner, not the reader
}

TEST_P(CollectionKeyBackendContract, KeysInvitesAndGroups) {
  auto a = account(kA);
  auto b = account(kB);
  a->upsertPublicKey("a2V5MQ==", 1);
  a->upsertPublicKey("a2V5Mg==", 1);
  EXPECT_EQ(b->fetchPublicKey(kA), (PublishedKey{"a2V5Mg==", 1}));

  ASSERT_TRUE(a->insertCollection(collection("c1", kA, "manual")));
  const std::string hash(64, 'f');
  a->upsertInvite({"c1", hash, "b2xk"});
  a->upsertInvite({"c1", hash, "bmV3"});
  a->upsertInvite({"c1", std::string(64, '0'), std::nullopt});
  // The second write for the same collection and hash replaced the first in its place. The order
  // is that of insertion, since by hash the row of zeros would come first.
  EXPECT_EQ(a->fetchInvites(), (std::vector<PendingInviteRow>{{"c1", hash, "bmV3"},
                                                              {"c1", std::string(64, '0'), std::nullopt}}));
  a->deleteInvite("c1", hash);
  EXPECT_EQ(a->fetchInvites().size(), 1u);

  a->insertGroup({"g1", kA, "Crew"});
  // A group id that is already taken throws, unlike insertCollection and insertMember, which
  // answer false.
  EXPECT_ANY_THROW(a->insertGroup({"g1", kA, "Crew"}));
  a->insertGroupMember("g1", kB);
  a->insertGroupMember("g1", "c");
  a->insertGroupMember("g1", kB);  // already a member: success
  EXPECT_EQ(a->fetchGroupMemberIds("g1"), (std::vector<std::string>{kB, "c"}));
  a->deleteGroupMember("g1", kB);
  EXPECT_EQ(a->fetchGroupMemberIds("g1"), std::vector<std::string>{"c"});
  EXPECT_TRUE(b->fetchGroups().empty());
  EXPECT_EQ(a->fetchGroups(), (std::vector<ShareGroupRow>{{"g1", kA, "Crew"}}));
  // The group still has a member at this point, and deleting it must work all the same.
  a->deleteGroup("g1");
  EXPECT_TRUE(a->fetchGroups().empty());
}

}  // namespace
}  // namespace vantorel::sync_core::testing
