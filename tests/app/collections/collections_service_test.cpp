// The collections service: configuration per account and key, the collection, member, invite and
// group operations and their texts, over the in-memory key store and the streaming stand-in.
#include <fstream>

#include "collections_fixture.h"
#include "platform/backend/auth_client.h"
#include "platform/backend/auth_storage.h"
#include "platform/foundation/base64.h"
#include "sync_core/collections/collection_key_engine.h"
#include "sync_core/crypto/clip_key_service.h"

namespace vantorel::app::testing {
namespace {

using sync_core::CollectionInfo;

class CollectionsServiceTest : public CollectionsFixture {};

// The file's presence later tells whether configure cleared the poster cache. std::ofstream
// creates no parent folders, so the directory has to exist by the time of the write.
fs::path markerInPosterCache() {
  const fs::path marker = CollectionsService::posterCacheDirectory() / "marker.jpg";
  std::ofstream(marker) << "x";
  return marker;
}

// One service goes through a chain of configure calls, and each step starts from the state the
// previous one left, so the steps can't be reordered.
TEST_F(CollectionsServiceTest, ConfigureKeepsOrResetsByAccountAndKey) {
  // This engine stands outside the service but uses the same store account and master key, so the
  // service's first refresh finds a collection it can open.
  auto ownerEngine = std::make_unique<sync_core::CollectionKeyEngine>(store_->account(kOwner), masterKeyOf(seedOf(kOwner)), kOwner);
  ownerEngine->createCollection("Trip", "manual", std::nullopt);

  CollectionsService service(services(kOwner));
  // First configuration on this machine: nothing removed, the account recorded.
  const fs::path marker = markerInPosterCache();
  // The id goes in with upper-case letters and has to come back as kOwner. Without one canonical
  // form, the later configure with kOwner would count as a change of account.
  ASSERT_TRUE(service.configure(account("0A000000-0000-4000-8000-00000000000A", seedOf(kOwner))));
  EXPECT_EQ(service.userId(), kOwner);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(defaults_.stringValue(CollectionsService::kLastAccountKey), QString::fromStdString(kOwner));
  awaitDone([&](auto done) { service.refresh(done); });
  ASSERT_EQ(service.collections().size(), 1u) << service.lastError().value_or("");

  // The same account and key: the engine and the lists stay.
  const auto engine = service.engine();
  // The bad ids leave an error behind on purpose: it is the trace that shows whether the next
  // configure resets anything. No callback is passed, so the end is seen by polling
  // pendingOperations.
  service.removeClip("not-a-clip", "nowhere");
  EXPECT_TRUE(spinUntil([&] { return service.pendingOperations() == 0; }));
  ASSERT_TRUE(service.lastError().has_value());
  EXPECT_TRUE(service.configure(account(kOwner)));
  EXPECT_EQ(service.engine(), engine);
  EXPECT_EQ(service.collections().size(), 1u);
  EXPECT_TRUE(service.lastError().has_value());

  // The same account with another catalog key (sync re-enabled, a recovery): a new engine.
  EXPECT_TRUE(service.configure(account(kOwner, 77)));
  // Seed 77 gives the same user another master key. The engine and the lists depend on that key
  // and are replaced, while the poster cache follows the account id and stays.
  EXPECT_NE(service.engine(), engine);
  EXPECT_TRUE(service.collections().empty());
  EXPECT_TRUE(fs::exists(marker));

  // Signed out: false, engine gone, lists kept.
  EXPECT_TRUE(service.configure(account(kOwner)));
  awaitDone([&](auto done) { service.refresh(done); });
  ASSERT_EQ(service.collections().size(), 1u);
  // A key without a user id is not enough to configure; the call with kOwner and no key, a few
  // lines down, checks the opposite gap.
  EXPECT_FALSE(service.configure(CollectionsAccount{std::nullopt, nullptr, masterKeyOf(1)}));
  EXPECT_FALSE(service.isConfigured());
  EXPECT_EQ(service.userId(), "");
  EXPECT_EQ(service.collections().size(), 1u);
  EXPECT_FALSE(service.configure(CollectionsAccount{kOwner, nullptr, std::nullopt}));

  // Another account: lists emptied and the poster cache removed; back again removes it again.
  EXPECT_TRUE(service.configure(account(kOwner)));
  EXPECT_TRUE(service.configure(account(kUserB)));
  EXPECT_TRUE(service.collections().empty());
  EXPECT_FALSE(service.lastError().has_value());
  // The marker from the start of the test has survived a new key and a sign-out, so its removal
  // here is due to the change of user alone.
  EXPECT_FALSE(fs::exists(marker));
  const fs::path again = markerInPosterCache();
  EXPECT_TRUE(service.configure(account(kOwner)));
  EXPECT_FALSE(fs::exists(again));
}

TEST_F(CollectionsServiceTest, RefreshSortsByNameCaseSensitivelyAndKeepsTheListOnFailure) {
  auto service = serviceOf(kOwner);
  for (const char* name : {"beta", "Zeta", "Alpha"}) {
    awaitValue<std::optional<std::string>>([&](auto done) { service->createCollection(name, "manual", std::nullopt, done); });
  }
  // A collection whose name does not open sorts first.
  store_->withTables([](auto& t) { t.collections.back().nameBlob = "AAAA"; });
  awaitDone([&](auto done) { service->refresh(done); });
  std::vector<std::optional<std::string>> names;
  for (const CollectionInfo& c : service->collections()) names.push_back(c.name);
  // An empty optional compares less than any string, and 'Z' (0x5A) comes before 'b' (0x62). A
  // sort that ignored case would put "beta" ahead of "Zeta".
  EXPECT_EQ(names, (std::vector<std::optional<std::string>>{std::nullopt, "Zeta", "beta"}));

  store_->setHook([](const std::string&, std::string_view op) {
    // Only the listing fails; other store operations still go through, which the creation at the
    // end of the test relies on.
    if (op == "fetchCollections") throw std::runtime_error("offline");
  });
  awaitDone([&](auto done) { service->refresh(done); });
  EXPECT_EQ(service->collections().size(), 3u);
  EXPECT_FALSE(service->isRefreshing());
  EXPECT_EQ(service->lastError(), "Couldn't load collections: offline");

  // The hook is still set, so the new id must be reported even though the collections can't be
  // listed at this point.
  const auto created =
      awaitValue<std::optional<std::string>>([&](auto done) { service->createCollection("x", "manual", std::nullopt, done); });
  EXPECT_TRUE(created.has_value());
}

// Each row gets a new service and a new collection with B, C and D as members, then one fault,
// then one removal. The whole text is compared, and an empty optional means the removal ends
// without an error.
TEST_F(CollectionsServiceTest, RemoveMemberTexts) {
  const std::string unpinned = " couldn't be re-secured (key changed or tampered) — remove and re-add them after verifying their fingerprint.";
  struct Row {
    const char* why;
    // Runs after the members are added and before the removal, so the fault can't disturb the
    // setup.
    std::function<void(const std::string& collection)> arrange;
    std::string member;
    std::optional<std::string> text;
  };
  // Builds an arrange step that overwrites the pin of the named users. The list is captured by
  // value because the temporary vector passed in is gone when the step finally runs.
  const auto damagePin = [this](const std::vector<std::string>& users) {
    return [this, users](const std::string&) {
      store_->withTables([&](auto& t) {
        for (auto& m : t.members) {
          if (std::find(users.begin(), users.end(), m.memberUserId) != users.end()) m.ownerPinBlob = "AAAA";
        }
      });
    };
  };
  // The two contention rows differ only in how long the store refuses: 3 false answers are
  // outlasted by the retry, 100 are not. In the second case B has already lost access, so the text
  // reports a partial success and not a failed removal.
  const Row rows[] = {
      {"removed", [](const std::string&) {}, kUserB, std::nullopt},
      {"not a member", [](const std::string&) {}, "0e000000-0000-4000-8000-00000000000e",
       "Couldn't remove access — sync may have lapsed. They still have access; try again after a sync."},
      {"rotation contended, retry works", [this](const std::string&) { store_->answerFalse("rotateCollection", 3); },
       kUserB, std::nullopt},
      {"rotation contended, retry fails", [this](const std::string&) { store_->answerFalse("rotateCollection", 100); },
       kUserB, "Access removed, but the key rotation is contended — reopen this sheet to retry."},
      {"one member unpinned", damagePin({kUserC}), kUserB, "1 member" + unpinned},
      {"two members unpinned", damagePin({kUserC, kUserD}), kUserB, "2 members" + unpinned},
      {"backend failure",
       [this](const std::string&) {
         // Failing deleteMember itself means the removal never takes effect, hence "Couldn't
         // remove" and not "Access removed". The exception's own text follows the colon.
         store_->setHook([](const std::string&, std::string_view op) {
           if (op == "deleteMember") throw std::runtime_error("down");
         });
       },
       kUserB, "Couldn't remove the member: down"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Clears what the row before left over. Of 100 false answers some may be unused, and they
    // would otherwise spill into this row's rotation.
    store_->setHook({});
    store_->answerFalse("rotateCollection", 0);
    auto service = serviceOf(kOwner);
    const auto id = *awaitValue<std::optional<std::string>>(
        [&](auto done) { service->createCollection("Trip", "manual", std::nullopt, done); });
    for (const auto* user : {&kUserB, &kUserC, &kUserD}) {
      // The store holds public keys as base64 text, while addMember takes the raw bytes.
      const auto key = *base64Decode(store_->account(kOwner)->fetchPublicKey(*user)->publicKey);
      service->engine()->addMember(*user, key, id);
    }
    row.arrange(id);
    awaitDone([&](auto done) { service->removeMember(row.member, id, done); });
    store_->setHook({});
    EXPECT_EQ(service->lastError(), row.text);
    // Members are reloaded in every case, never with the user.
    ASSERT_TRUE(service->membersByCollection().contains(id));
    for (const auto& m : service->membersByCollection().at(id)) EXPECT_NE(m.userID, kOwner);
  }
}

// Loads a known state first, then runs each operation while every store call throws, and checks
// both the text and that the loaded state is untouched.
TEST_F(CollectionsServiceTest, FailureTextsOfAFailingStore) {
  auto service = serviceOf(kOwner);
  const auto id = *awaitValue<std::optional<std::string>>(
      [&](auto done) { service->createCollection("Trip", "manual", std::nullopt, done); });
  service->engine()->addMember(kUserB, *base64Decode(store_->account(kOwner)->fetchPublicKey(kUserB)->publicKey), id);
  // A library scope whose members the audience count has to load.
  service->engine()->createCollection("Everything", "library", std::nullopt);
  // These loads must come before the faults: at(id) throws for a collection that was never loaded,
  // and the comparisons below need a state from before the failure.
  awaitDone([&](auto done) { service->refresh(done); });
  awaitDone([&](auto done) { service->loadMembers(id, done); });
  awaitDone([&](auto done) { service->loadClips(id, done); });
  ASSERT_FALSE(service->lastError().has_value());
  const auto collections = service->collections().size();
  const auto members = service->membersByCollection().at(id);

  struct Row {
    const char* text;
    // Operations that return a value are wrapped in a lambda that drops it, so the loop can wait
    // for all of them in the same way.
    std::function<void(std::function<void()>)> start;
  };
  const Row rows[] = {
      {"Couldn't load clips: down", [&](auto done) { service->loadClips(id, done); }},
      {"Couldn't load members: down", [&](auto done) { service->loadMembers(id, done); }},
      {"Couldn't create the collection: down",
       [&](auto done) { service->createCollection("Other", "manual", std::nullopt, [done](auto) { done(); }); }},
      {"Couldn't save the invite: down", [&](auto done) { service->inviteByEmail("b@example.com", id, done); }},
      {"Couldn't remove the clip: down",
       [&](auto done) { service->removeClip("9c1d2e3f-4a5b-4c6d-8e7f-0a1b2c3d4e5f", id, done); }},
      {"Couldn't load members: down", [&](auto done) { service->autoAddAudience([done](auto) { done(); }); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // The hook ignores the operation name, so the expected text doesn't depend on which store call
    // an operation makes first.
    store_->setHook([](const std::string&, std::string_view) { throw std::runtime_error("down"); });
    awaitDone(row.start);
    store_->setHook({});
    EXPECT_EQ(service->lastError(), row.text);
    // What was shown before stays.
    EXPECT_EQ(service->collections().size(), collections);
    EXPECT_EQ(service->membersByCollection().at(id), members);
    EXPECT_TRUE(service->clipsByCollection().at(id).empty());
    // The invite row must not leave an entry behind: an invite that couldn't be saved is not shown
    // as pending.
    EXPECT_TRUE(service->pendingInvites().empty());
  }
}

TEST_F(CollectionsServiceTest, ResolvePendingInvitesSkipsUnknownAndUndecodableAndGoesOnAfterAFailure) {
  auto service = serviceOf(kOwner);
  const auto id = *awaitValue<std::optional<std::string>>(
      [&](auto done) { service->createCollection("Trip", "manual", std::nullopt, done); });
  using Resolved = std::vector<std::pair<sync_core::PendingInvite, CollectionsService::ResolvedInvitee>>;
  // With no invites saved, the callback still arrives, with an empty list.
  EXPECT_TRUE(awaitValue<Resolved>([&](auto done) { service->resolvePendingInvites(done); }).empty());

  peer_.addAccount("b@example.com", kUserB);
  peer_.addAccount("c@example.com", kUserC);
  peer_.addAccount("d@example.com", kUserD);
  // C has an account, so the look-up finds a user, but "***" is not base64 and yields no key.
  store_->withTables([&](auto& t) { t.publicKeys[kUserC].publicKey = "***"; });
  for (const char* email : {"b@example.com", "c@example.com", "d@example.com", "nobody@example.com"}) {
    awaitDone([&](auto done) { service->inviteByEmail(email, id, done); });
  }
  ASSERT_EQ(service->pendingInvites().size(), 4u);
  // One look-up fails on the server; which one depends on the invite order.
  peer_.failRequests("resolve-member", 500, "boom", 1);
  const auto resolved = awaitValue<Resolved>(
      [&](auto done) { service->resolvePendingInvites(done); });
  ASSERT_TRUE(service->lastError().has_value());
  // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
  // server's part of the text open.
  EXPECT_EQ(service->lastError()->rfind("Lookup failed: ", 0), 0u) << *service->lastError();
  std::set<std::string> users;
  for (const auto& [invite, invitee] : resolved) {
    users.insert(invitee.userId);
    EXPECT_EQ(invitee.email, invite.email);
    // The fingerprint covers the user id as well as the key, so it has to be computed from the
    // same pair the invitee carries.
    EXPECT_EQ(invitee.fingerprint, sync_core::ClipKeyService::fingerprint(invitee.verifiedPub, invitee.userId));
  }
  EXPECT_FALSE(users.contains(kUserC));
  // The failed look-up took one of the invites: B or D (or the unknown one) still resolve.
  EXPECT_GE(users.size(), 1u);
  EXPECT_LE(users.size(), 2u);

  // Without a failure both B and D resolve, and B becomes a member by its verified key.
  const auto all = awaitValue<Resolved>(
      [&](auto done) { service->resolvePendingInvites(done); });
  ASSERT_EQ(all.size(), 2u);
  // The order of the invites isn't fixed here, so the checks below compare with all[0] and not
  // with a named user.
  EXPECT_TRUE(awaitValue<bool>([&](auto done) { service->addResolvedMember(all[0].second, id, done); }));
  ASSERT_EQ(service->membersByCollection().at(id).size(), 1u);
  EXPECT_EQ(service->membersByCollection().at(id)[0].userID, all[0].second.userId);

  // Three bytes can't be an X25519 public key, so the add must fail, and the text names the
  // invitee by email.
  CollectionsService::ResolvedInvitee bogus{kUserC, "c@example.com", "", {1, 2, 3}};
  EXPECT_FALSE(awaitValue<bool>([&](auto done) { service->addResolvedMember(bogus, id, done); }));
  EXPECT_EQ(service->lastError()->rfind("Couldn't add c@example.com: ", 0), 0u) << *service->lastError();
}

// A saved invite whose account has since published a key is held to the fresh look-up's rule:
// a key of any length but 32 bytes resolves to no one.
TEST_F(CollectionsServiceTest, ASavedInviteResolvesOnlyWithAThirtyTwoByteKey) {
  auto service = serviceOf(kOwner);
  const auto id = *awaitValue<std::optional<std::string>>(
      [&](auto done) { service->createCollection("Trip", "manual", std::nullopt, done); });
  peer_.addAccount("b@example.com", kUserB);
  peer_.addAccount("c@example.com", kUserC);
  peer_.addAccount("d@example.com", kUserD);
  store_->withTables([&](auto& t) {
    // Lengths 31 and 33 sit on either side of the valid 32. Both decode as base64, so only a check
    // of the length can reject them.
    t.publicKeys[kUserB].publicKey = base64Encode(std::vector<std::uint8_t>(31, 7));
    t.publicKeys[kUserC].publicKey = base64Encode(std::vector<std::uint8_t>(33, 7));
  });
  for (const char* email : {"b@example.com", "c@example.com", "d@example.com"}) {
    awaitDone([&](auto done) { service->inviteByEmail(email, id, done); });
  }
  using Resolved = std::vector<std::pair<sync_core::PendingInvite, CollectionsService::ResolvedInvitee>>;
  const auto resolved = awaitValue<Resolved>([&](auto done) { service->resolvePendingInvites(done); });
  ASSERT_EQ(resolved.size(), 1u);
  // D keeps the key the fixture gave it and is the control: the other two are dropped for their
  // keys, not because look-ups fail.
  EXPECT_EQ(resolved[0].second.userId, kUserD);
  EXPECT_EQ(resolved[0].second.verifiedPub.size(), 32u);
}

TEST_F(CollectionsServiceTest, GroupsAndTheirFailures) {
  auto service = serviceOf(kOwner);
  const auto id = *awaitValue<std::optional<std::string>>(
      [&](auto done) { service->createCollection("Trip", "manual", std::nullopt, done); });
  const auto group = awaitValue<std::optional<std::string>>([&](auto done) { service->createGroup("Crew", done); });
  ASSERT_TRUE(group.has_value());
  ASSERT_EQ(service->shareGroups().size(), 1u);
  EXPECT_EQ(service->shareGroups()[0].name, "Crew");
  // B's key is pinned by an earlier membership; C has none and is skipped.
  const auto other = *awaitValue<std::optional<std::string>>(
      [&](auto done) { service->createCollection("Earlier", "manual", std::nullopt, done); });
  // Adding B to "Earlier" is what pins B's key. Group membership alone pins nothing, as C shows
  // below.
  service->engine()->addMember(kUserB, *base64Decode(store_->account(kOwner)->fetchPublicKey(kUserB)->publicKey), other);
  service->engine()->addGroupMember(kUserB, *group);
  service->engine()->addGroupMember(kUserC, *group);
  const auto share = awaitValue<CollectionsService::GroupShare>([&](auto done) { service->shareWithGroup(*group, id, done); });
  // The group has two members: B is added with the pinned key, and C is returned in skipped so
  // that the caller can tell who was left out.
  EXPECT_EQ(share.added, 1);
  EXPECT_EQ(share.skipped, std::vector<std::string>{kUserC});
  EXPECT_EQ(service->membersByCollection().at(id).size(), 1u);

  store_->setHook([](const std::string&, std::string_view) { throw std::runtime_error("down"); });
  // Plain auto copies the map, so the sizes from before the failure are kept whatever the service
  // does to its own.
  const auto membersBefore = service->membersByCollection();
  const auto failed = awaitValue<CollectionsService::GroupShare>(
      [&](auto done) { service->shareWithGroup(*group, id, done); });
  store_->setHook({});
  EXPECT_EQ(service->membersByCollection().at(id).size(), membersBefore.at(id).size());
  // A failed share returns an empty result: C is not listed as skipped, because skipped means "no
  // pinned key" and not "the store failed".
  EXPECT_EQ(failed.added, 0);
  EXPECT_TRUE(failed.skipped.empty());
  ASSERT_TRUE(service->lastError().has_value());
  EXPECT_EQ(service->lastError(), "Couldn't add the group: down");
  EXPECT_FALSE(awaitValue<std::optional<std::string>>([&](auto done) {
    // The hook was cleared after the group share, so it is set again here, just before the
    // creation it has to break.
    store_->setHook([](const std::string&, std::string_view) { throw std::runtime_error("down"); });
    service->createGroup("Other", done);
  }).has_value());
  store_->setHook({});
  EXPECT_EQ(service->lastError(), "Couldn't create the group: down");
}

// The look-ups and streams carry the session's token: a streaming API off the backend's host
// gets no client, so nothing of the account's is ever sent there.
TEST_F(CollectionsServiceTest, TheStreamingAPIGetsAClientOnlyOnTheBackendsHost) {
  backend::AuthClientOptions options;
  options.projectURL = "http://127.0.0.1:8";
  options.publishableKey = "sb_publishable_test";
  options.storage = std::make_shared<backend::MemoryAuthStorage>();
  // Without automatic refresh the client starts no token renewal of its own during the test.
  options.autoRefreshToken = false;
  const auto supabase = std::make_shared<backend::AuthClient>(options);
  const struct {
    const char* url;
    bool client;
  } rows[] = {{"https://api.vantorel.app/", false}, {"http://127.0.0.2:8/", false}, {"http://127.0.0.1:9/", true}};
  for (const auto& row : rows) {
    CollectionsService::Services s = services(kOwner);
    s.accessToken = nullptr;  // the account's own session, as in the application
    s.streamingAPIBaseURL = row.url;
    CollectionsService service(s);
    // configure succeeds in every row: a refused streaming host costs the service its client, not
    // its collections.
    ASSERT_TRUE(service.configure({kOwner, supabase, masterKeyOf(seedOf(kOwner))})) << row.url;
    EXPECT_EQ(service.client() != nullptr, row.client) << row.url;
  }
}

}  // namespace
}  // namespace vantorel::app::testing
