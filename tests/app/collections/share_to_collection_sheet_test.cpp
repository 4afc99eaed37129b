// The share sheet over the real service, the in-memory key store and the streaming stand-in:
// scope choices, start-up, creation and sharing with their counts, members, look-ups, invites,
// the fingerprint check and groups.
#include <gtest/gtest.h>

#include "collections_fixture.h"

#include "app/account/backend_configuration.h"
#include "app/collections/share_to_collection_sheet.h"
#include "platform/foundation/base64.h"
#include "sync_core/crypto/clip_key_service.h"

namespace vantorel::app::testing {
namespace {

using Sheet = ShareToCollectionSheet;
using Category = catalogkit::VideoAsset::Category;

// Each test gets a store, a peer and a catalog from the base fixture and drives the sheet through
// its public calls. The helpers here share a rule: a call on the sheet starts work that may finish
// later, so settle must run before a result is checked. Flags such as isCreating are read before
// settle on purpose.
class ShareSheetTest : public CollectionsFixture {
 protected:
  // Returns a sheet whose start-up load has finished, so a test can check selection, rows and
  // invites at once. Whatever start-up should find, such as collections, invites or groups, has to
  // be in the store before this call.
  std::unique_ptr<Sheet> open(std::vector<catalogkit::VideoAsset> clips, std::optional<Sheet::Folder> preset = {},
                              const std::string& user = kOwner) {
    auto sheet = std::make_unique<Sheet>(std::move(clips), previewsRoot_, std::move(preset), services(user));
    sheet->loadOnAppear(account(user));
    settle(*sheet);
    return sheet;
  }
  // Spins until the sheet reports no pending operation. The ASSERT returns from this helper and
  // not from the calling test, so after a timeout the test is marked failed but its next lines
  // still run.
  static void settle(Sheet& sheet) { ASSERT_TRUE(spinUntil([&] { return sheet.pendingOperations() == 0; })); }
  // A collection of the owner's made beside the sheet, as another window would.
  std::string makeCollection(const std::string& name, const std::string& scope = "manual",
                             std::optional<std::string> ref = std::nullopt) {
    // Works on the same store account and the same master key as the sheet's owner, but through an
    // engine of its own. The sheet therefore learns of the collection from the store. The result
    // is the new collection's id, which tests pass to selectCollection.
    return sync_core::CollectionKeyEngine(store_->account(kOwner), masterKeyOf(seedOf(kOwner)), kOwner)
        .createCollection(name, scope, ref);
  }
  // Reads the key as the store holds it now, decoded to raw bytes. Both the fetch and the decode
  // are dereferenced, so `user` must have a decodable key there. After a test overwrites a user's
  // row, this gives the new key, so take the value first if the old one is needed.
  std::vector<std::uint8_t> publishedKey(const std::string& user) {
    return *base64Decode(store_->account(kOwner)->fetchPublicKey(user)->publicKey);
  }
  // Builds a fresh engine per call, so a check made through it reads what reached the store and
  // not what the sheet remembers. Tests that need several steps on one engine keep the result in a
  // local.
  sync_core::CollectionKeyEngine ownerEngine() {
    return sync_core::CollectionKeyEngine(store_->account(kOwner), masterKeyOf(seedOf(kOwner)), kOwner);
  }
  // The server's hostile answers at B's address, verified before as `keyB`.
  struct AddressAnswer {
    // Labels the row in SCOPED_TRACE and also names the clip file the loops create, so it should
    // differ from row to row.
    const char* name;
    std::string userId;
    std::vector<std::uint8_t> key;
  };
  std::vector<AddressAnswer> hostileAnswers(const std::vector<std::uint8_t>& keyB,
                                            const std::vector<std::uint8_t>& keyC) {
    // With two ids and two keys there are four pairs. These are the three that differ from the
    // verified one, kUserB with keyB, so a comparison that looked at the id alone or the key alone
    // would miss a row.
    return {{"another id and key", kUserC, keyC},
            {"another id with the verified key", kUserC, keyB},
            {"the verified id with another key", kUserB, keyC}};
  }
  // The sheet looks B's address up (written as `typed`) and the server gives `answer`: a changed
  // key with both fingerprints, blocked in the sheet and refused by the service.
  void expectChangedKeyBlocked(Sheet& sheet, const AddressAnswer& answer, const std::string& typed,
                               const std::string& verified, const std::string& collectionId) {
    // Despite its name, failRequests here plants a well-formed 200 answer in place of the peer's
    // own. It covers the next look-up and then is used up: the loops that call this helper go on
    // to ordinary look-ups without resetting anything.
    peer_.failRequests("resolve-member", 200,
                       R"({"user_id":")" + answer.userId + R"(","x25519_pub":")" + base64Encode(answer.key) +
                           R"(","key_version":1})");
    sheet.setInviteEmail(typed);
    sheet.lookUpInvitee();
    settle(sheet);
    ASSERT_TRUE(sheet.verifying());
    EXPECT_TRUE(sheet.inviteeKeyChanged());
    // The fingerprint takes the user id as well as the key. In the row that keeps the verified key
    // under another id, the expected text is thus still built from the id the server named.
    const std::string now = sync_core::ClipKeyService::fingerprint(answer.key, answer.userId);
    EXPECT_EQ(sheet.inviteeKeyNotice().toStdString(), std::string(CollectionsService::kKeyChangedText) +
                                                          "\nVerified before: " + verified + "\nNow published: " + now);
    // Pressing add must leave the panel open. A successful add closes it, as the verified-add test
    // shows, so an open panel here means the add did not go through.
    sheet.addVerifiedInvitee();
    settle(sheet);
    EXPECT_TRUE(sheet.verifying()) << "blocked";
    // The service refuses it too, whatever a view let through.
    const auto invitee = *sheet.pendingInvitee();
    // Goes round the sheet and hands the same pending invitee straight to the service, which must
    // answer false by itself. The invitee is copied out first, so the request does not depend on
    // what the panel does meanwhile.
    EXPECT_FALSE(awaitValue<bool>([&](auto done) { sheet.service().addResolvedMember(invitee, collectionId, done); }));
    // The engine's list includes the owner, whereas the sheet's memberRows leaves the owner out.
    // One added member is therefore 2 here and 1 there. The caller must have B in the collection
    // already, or this count fails.
    EXPECT_EQ(ownerEngine().listMembers(collectionId).size(), 2u) << "the owner and B only";
  }
  static std::vector<std::string> labels(const Sheet& sheet) {
    std::vector<std::string> out;
    for (const auto& o : sheet.scopeOptions()) out.push_back(o.label());
    return out;
  }
  // Keeps order and count: a line without a "text" entry becomes an empty string and is not
  // dropped, so an index into the result matches the index into `lines`.
  static std::vector<std::string> texts(const QVariantList& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.toMap()["text"].toString().toStdString());
    return out;
  }
};

TEST_F(ShareSheetTest, ScopeOptionsListEachCategoryOnceInByteOrderBetweenManualAndLibrary) {
  std::vector<catalogkit::VideoAsset> clips;
  // The file name uses the size before the push, giving c0.mov to c4.mov. Five clips cover three
  // categories, out of order and with two repeated, so both the removal of duplicates and the
  // sorting have something to do.
  for (auto category : {Category::bRoll, Category::bts, Category::aRoll, Category::bRoll, Category::aRoll})
    clips.push_back(addClip("c" + std::to_string(clips.size()) + ".mov", std::nullopt, {}, category));
  // Built without loadOnAppear, because the scope options come from the clips and the preset
  // alone. Byte order puts “B-Roll” before “BehindTheScenes”, since '-' sorts before 'e'.
  Sheet plain(clips, previewsRoot_, std::nullopt, services(kOwner));
  EXPECT_EQ(labels(plain), (std::vector<std::string>{"Only clips I add", "Auto-add new “A-Roll” clips",
                                                     "Auto-add new “B-Roll” clips",
                                                     "Auto-add new “BehindTheScenes” clips",
                                                     "Auto-add my whole library"}));
  Sheet preset(clips, previewsRoot_, Sheet::Folder{"f-1", "Iceland"}, services(kOwner));
  EXPECT_EQ(labels(preset).front(), "Auto-add new “Iceland” clips");
  // The preset puts its folder in front and drops nothing: one folder, manual, three categories
  // and the library make 6.
  EXPECT_EQ(labels(preset).size(), 6u);

  struct Row {
    Sheet::ScopeChoice scope;
    std::string type;
    std::optional<std::string> ref;
  };
  // These are the type and reference a collection is stored with. A folder is referred to by its
  // id, "f-1", and not by its name, while a category is referred to by its name; manual and
  // library carry no reference.
  for (const Row& row : {Row{Sheet::ScopeChoice::manual(), "manual", std::nullopt},
                         Row{Sheet::ScopeChoice::ofCategory("Interview"), "category", "Interview"},
                         Row{Sheet::ScopeChoice::library(), "library", std::nullopt},
                         Row{Sheet::ScopeChoice::ofFolder({"f-1", "Iceland"}), "folder", "f-1"}}) {
    EXPECT_EQ(row.scope.scopeType(), row.type);
    EXPECT_EQ(row.scope.scopeRef(), row.ref);
  }
}

// Three start-up cases in turn: a preset folder that already has a collection selects it, a preset
// folder without one selects nothing and fills in the new-collection form, and no preset selects
// the first row.
TEST_F(ShareSheetTest, StartUpSelectsByPresetFolderOrTheFirstOwnedCollection) {
  const auto clip = addClip("a.mov", std::nullopt);
  makeCollection("Beach");
  // The collection's name differs from the folder's, "Iceland", so the match in the first case has
  // to be made on scope and reference.
  const auto iceland = makeCollection("Iceland trip", "folder", "f-1");
  // Shared with the owner by B: never offered.
  const auto theirs =
      sync_core::CollectionKeyEngine(store_->account(kUserB), masterKeyOf(seedOf(kUserB)), kUserB)
          .createCollection("B's", "manual", std::nullopt);
  // B has to create and share with B's own engine and seed. The owner can then reach three
  // collections, yet ownedCollections must hold 2.
  sync_core::CollectionKeyEngine(store_->account(kUserB), masterKeyOf(seedOf(kUserB)), kUserB)
      .addMember(kOwner, publishedKey(kOwner), theirs);

  {
    auto sheet = open({clip}, Sheet::Folder{"f-1", "Iceland"});
    EXPECT_EQ(sheet->selectedCollectionID(), iceland);
    // Selecting at start-up must load the members as well; without that the sheet would show a
    // collection whose member list had not been fetched.
    EXPECT_TRUE(sheet->service().membersByCollection().contains(iceland));
    EXPECT_EQ(sheet->newCollectionScope(), Sheet::ScopeChoice::manual());
    EXPECT_EQ(sheet->ownedCollections().size(), 2u);
    EXPECT_EQ(sheet->myFingerprint(), ownerEngine().ownFingerprint());
  }
  {
    auto sheet = open({clip}, Sheet::Folder{"f-2", "Faroe"});
    EXPECT_FALSE(sheet->selectedCollectionID().has_value());
    EXPECT_EQ(sheet->newCollectionName(), "Faroe");
    EXPECT_EQ(sheet->newCollectionScope(), Sheet::ScopeChoice::ofFolder({"f-2", "Faroe"}));
    EXPECT_TRUE(sheet->showsScopeNote());
  }
  {
    auto sheet = open({clip});
    ASSERT_TRUE(sheet->selectedCollectionID().has_value());
    EXPECT_EQ(sheet->collectionRows()[0].toMap()["name"].toString(), "Beach");
    EXPECT_EQ(*sheet->selectedCollectionID(), sheet->collectionRows()[0].toMap()["collectionID"].toString().toStdString());
  }
  {
    // Signed out: nothing is loaded and no error shows.
    auto sheet = std::make_unique<Sheet>(std::vector{clip}, previewsRoot_, std::nullopt, services(kOwner));
    // The account has a master key but neither a user id nor a store. The key alone must not count
    // as configured, and the missing parts must not surface as an error.
    sheet->loadOnAppear(CollectionsAccount{std::nullopt, nullptr, masterKeyOf(seedOf(kOwner))});
    settle(*sheet);
    EXPECT_FALSE(sheet->configured());
    EXPECT_TRUE(sheet->collectionRows().isEmpty());
    EXPECT_TRUE(sheet->lastErrorText().isEmpty());
  }
}

TEST_F(ShareSheetTest, CreatesTrimmedWithItsScopeAndSummarisesTheShare) {
  const auto published = addClip("pub.mov", std::nullopt);
  const auto ref = publishStub(kOwner, published, "u-1");
  catalogkit::SyncFileRefs refs;
  refs.hlsProxy = ref;
  // The published stub and its reference in the catalog are what set pub.mov apart from raw.mov.
  // They are the reason the share below splits into one clip shared and one not yet.
  catalog_->updateSyncFiles(published.id(), *refs.jsonString());
  const auto unpublished = addClip("raw.mov", std::nullopt);

  auto sheet = open({published, unpublished}, std::nullopt);
  EXPECT_EQ(sheet->title(), "Share 2 clips");
  // Spaces and a tab alone trim to nothing and so count as no name. The next name has blanks at
  // both ends and must be stored as "Trip".
  sheet->setNewCollectionName(" \t ");
  EXPECT_FALSE(sheet->canCreate());
  sheet->setNewCollectionName("  Trip\t ");
  sheet->setNewCollectionScope(Sheet::ScopeChoice::ofCategory("B-Roll"));
  sheet->createCollection();
  // Checked before settle, while the creation is still under way. canCreate is false in that time,
  // so a second press cannot make the same collection twice.
  EXPECT_TRUE(sheet->isCreating());
  EXPECT_FALSE(sheet->canCreate());
  settle(*sheet);
  ASSERT_EQ(sheet->ownedCollections().size(), 1u);
  const auto created = sheet->ownedCollections()[0];
  EXPECT_EQ(created.name, "Trip");
  EXPECT_EQ(created.scopeType, "category");
  EXPECT_EQ(created.scopeRef, "B-Roll");
  // Success selects the new collection and empties the name field. The share further down relies
  // on this selection, as the test picks no collection itself.
  EXPECT_EQ(sheet->selectedCollectionID(), created.collectionID);
  EXPECT_EQ(sheet->newCollectionName(), "");
  EXPECT_FALSE(sheet->isCreating());
  // Nothing shared until the user shares.
  EXPECT_TRUE(ownerEngine().listClips(created.collectionID).empty());

  sheet->share();
  // Read before settle, as with creation: the flag and the button text belong to the time the
  // share is running.
  EXPECT_TRUE(sheet->isSharing());
  EXPECT_EQ(sheet->shareButtonText(), "Sharing…");
  settle(*sheet);
  ASSERT_TRUE(sheet->outcome().has_value());
  // The first count becomes "1 clip shared" and the second becomes the "not shared yet" line. The
  // third is 0 and adds no line, so the summary has exactly two.
  EXPECT_EQ(*sheet->outcome(), (CollectionsService::ShareOutcome{1, 1, 0}));
  EXPECT_EQ(texts(sheet->summaryLines()),
            (std::vector<std::string>{"1 clip shared",
                                      "1 not shared yet — they don't have an encrypted stream. They'll be "
                                      "publishable after the next sync pass."}));
  EXPECT_EQ(ownerEngine().listClips(created.collectionID).size(), 1u);

  // Counts of 0 and of several: still a green line, plural.
  auto again = open({unpublished, unpublished}, std::nullopt);
  // No selection is made here: start-up picks the owner's one collection, Trip. Neither of the two
  // clips has a stream, so the shared count is 0.
  again->share();
  settle(*again);
  EXPECT_EQ(texts(again->summaryLines())[0], "0 clips shared");
  EXPECT_EQ(again->summaryLines()[0].toMap()["tone"].toString(), "success");
}

TEST_F(ShareSheetTest, LookUpOutcomesAgainstThePeer) {
  makeCollection("Trip");
  peer_.addAccount("b@example.com", kUserB);
  // Valid base64 that decodes to 31 bytes, one short of the required 32. Decoding succeeds, so the
  // length check is what has to reject it.
  const std::string wrongLength = base64Encode(std::vector<std::uint8_t>(31, 7));
  struct Row {
    const char* name;
    // Runs after the sheet has opened and just before the look-up, so a planted answer meets the
    // look-up itself and start-up is left alone.
    std::function<void()> arrange;
    std::string email;
    bool panel;
    bool notFound;
    bool lookupFailed;
  };
  // An answer with an unusable key is treated like an unknown address: the not-found notice, no
  // panel and no failure text. The server error is the one row that gives "Lookup failed: ", as it
  // says nothing about whether the person exists.
  const Row rows[] = {
      {"found", [] {}, "  b@example.com ", true, false, false},
      {"404", [] {}, "nobody@example.com", false, true, false},
      {"not base64",
       [&] { peer_.failRequests("resolve-member", 200, R"({"user_id":")" + kUserC + R"(","x25519_pub":"a b","key_version":1})"); },
       "c@example.com", false, true, false},
      {"not 32 bytes",
       [&] {
         peer_.failRequests("resolve-member", 200,
                            R"({"user_id":")" + kUserC + R"(","x25519_pub":")" + wrongLength + R"(","key_version":1})");
       },
       "c@example.com", false, true, false},
      {"500", [&] { peer_.failRequests("resolve-member", 500, "boom"); }, "b@example.com", false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new sheet per row keeps one row's panel, notice or error text from leaking into the next.
    auto sheet = open({addClip(std::string(row.name) + ".mov", std::nullopt)});
    row.arrange();
    sheet->setInviteEmail(row.email);
    ASSERT_TRUE(sheet->canLookUp());
    sheet->lookUpInvitee();
    // With the look-up still running, a second one is not offered, even though the address is
    // filled in.
    EXPECT_FALSE(sheet->canLookUp());
    settle(*sheet);
    EXPECT_EQ(sheet->verifying(), row.panel);
    EXPECT_EQ(sheet->inviteeNotFound(), row.notFound);
    EXPECT_EQ(sheet->lastErrorText().startsWith("Lookup failed: "), row.lookupFailed)
        << sheet->lastErrorText().toStdString();
    EXPECT_EQ(sheet->inviteEmail(), row.email);  // the field keeps its text
    if (row.panel) {
      // The row typed the address with spaces around it. The pending invitee carries the trimmed
      // form, while the field above keeps the text as typed.
      EXPECT_EQ(sheet->pendingInvitee()->email, "b@example.com");
      EXPECT_EQ(sheet->inviteeFingerprint().size(), 29);
      // The panel holds the raw decoded key. It must equal the one in the store, because the later
      // add uses the key whose fingerprint was shown.
      EXPECT_EQ(sheet->pendingInvitee()->verifiedPub, publishedKey(kUserB));
      EXPECT_EQ(sheet->verifyTitle(), "Verify b@example.com");
    }
  }

  // An earlier failure text does not hide the not-found notice of a later look-up.
  auto sheet = open({addClip("stale.mov", std::nullopt)});
  peer_.failRequests("resolve-member", 500, "boom");
  sheet->setInviteEmail("b@example.com");
  sheet->lookUpInvitee();
  settle(*sheet);
  // Makes sure the stale failure text is really there; without it the second look-up would prove
  // nothing. The planted 500 is spent by now, so that look-up reaches the peer's own answer.
  ASSERT_FALSE(sheet->lastErrorText().isEmpty());
  sheet->setInviteEmail("nobody@example.com");
  sheet->lookUpInvitee();
  settle(*sheet);
  EXPECT_TRUE(sheet->inviteeNotFound());
  EXPECT_FALSE(sheet->verifying());
}

TEST_F(ShareSheetTest, WithNoLookUpServiceForTheAccountInvitingByEmailIsOffWithItsNotice) {
  makeCollection("Trip");
  peer_.addAccount("b@example.com", kUserB);
  // The account's own session and no backend on the look-up service's host: no client for it.
  auto services = this->services(kOwner);
  // Taking away the token source leaves the rest of the services intact. The collections still
  // load, and configured stays true below, while the look-up by email goes off.
  services.accessToken = nullptr;
  Sheet sheet({addClip("off.mov", std::nullopt)}, previewsRoot_, std::nullopt, services);
  sheet.loadOnAppear(account(kOwner));
  settle(sheet);
  ASSERT_TRUE(sheet.configured());
  EXPECT_EQ(sheet.lookUpNotice().toStdString(), kMakerServicesOffNotice);
  sheet.setInviteEmail("b@example.com");
  EXPECT_FALSE(sheet.canLookUp());
  // Called although canLookUp is false, to show that the method checks for itself. The pending
  // count is read without settle, so 0 means no request was even started.
  sheet.lookUpInvitee();
  EXPECT_EQ(sheet.pendingOperations(), 0);
  EXPECT_FALSE(sheet.verifying());
  EXPECT_TRUE(sheet.lastErrorText().isEmpty()) << sheet.lastErrorText().toStdString();

  // With the look-up service there, nothing is said.
  EXPECT_TRUE(open({addClip("on.mov", std::nullopt)})->lookUpNotice().isEmpty());
}

TEST_F(ShareSheetTest, VerifiedAddUsesTheShownKeyAndClosesOnlyOnSuccess) {
  const auto trip = makeCollection("Trip");
  peer_.addAccount("b@example.com", kUserB);
  auto sheet = open({addClip("a.mov", std::nullopt)});
  sheet->setInviteEmail("b@example.com");
  sheet->lookUpInvitee();
  settle(*sheet);
  ASSERT_TRUE(sheet->verifying());
  // Cancelling closes the panel but keeps the address, so the next look-up needs no retyping.
  sheet->cancelVerification();
  EXPECT_FALSE(sheet->verifying());
  EXPECT_EQ(sheet->inviteEmail(), "b@example.com");

  sheet->lookUpInvitee();
  settle(*sheet);
  // The store refuses the member write: the panel stays on the same person.
  store_->setHook([](const std::string&, std::string_view op) {
    if (op == "insertMember" || op == "upsertMember") throw std::runtime_error("refused");
  });
  sheet->addVerifiedInvitee();
  settle(*sheet);
  // Cleared after settle and not before: the add may still be running until then, and lifting the
  // hook early could let its write through.
  store_->setHook({});
  EXPECT_TRUE(sheet->verifying());
  EXPECT_TRUE(sheet->lastErrorText().startsWith("Couldn't add b@example.com: ")) << sheet->lastErrorText().toStdString();
  EXPECT_TRUE(sheet->memberRows().isEmpty());

  // Tried again with no new look-up. This works because the failed add kept the pending invitee
  // and the key that was checked.
  sheet->addVerifiedInvitee();
  settle(*sheet);
  EXPECT_FALSE(sheet->verifying());
  EXPECT_EQ(sheet->inviteEmail(), "");
  ASSERT_EQ(sheet->memberRows().size(), 1);
  const auto row = sheet->memberRows()[0].toMap();
  EXPECT_EQ(row["userID"].toString().toStdString(), kUserB);
  EXPECT_EQ(row["fingerprint"].toString().toStdString(),
            sync_core::ClipKeyService::fingerprint(publishedKey(kUserB), kUserB));
  EXPECT_FALSE(row["keyChanged"].toBool());

  // B's published key changes after the check: the row says so instead of showing the new key.
  std::vector<std::uint8_t> otherKey = publishedKey(kUserC);
  store_->withTables([&](auto& t) { t.publicKeys[kUserB].publicKey = base64Encode(otherKey); });
  // Trip is selected already; choosing it again is what reloads the member rows, so that the key
  // swapped in the store can be noticed.
  sheet->selectCollection(QString::fromStdString(trip));
  settle(*sheet);
  const auto changed = sheet->memberRows()[0].toMap();
  EXPECT_TRUE(changed["keyChanged"].toBool());
  // The place of the fingerprint takes the warning text. Neither the old nor the new fingerprint
  // is offered for comparison there.
  EXPECT_EQ(changed["fingerprint"].toString(), QString::fromUtf8(Sheet::kKeyChangedText));
}

// The look-up is the server's answer: at an address verified before, another id or key is a
// changed key, shown with both fingerprints and never added, whatever id the answer names.
TEST_F(ShareSheetTest, AKnownAddressAnsweredWithAnotherIdOrKeyIsAChangedKeyAndBlocksTheAdd) {
  const auto trip = makeCollection("Trip");
  peer_.addAccount("b@example.com", kUserB);
  const auto keyB = publishedKey(kUserB);
  const auto keyC = publishedKey(kUserC);
  const std::string verified = sync_core::ClipKeyService::fingerprint(keyB, kUserB);
  for (const AddressAnswer& row : hostileAnswers(keyB, keyC)) {
    SCOPED_TRACE(row.name);
    // The owner's device that verified B at this address.
    auto sheet = open({addClip(std::string(row.name) + ".mov", std::nullopt)});
    sheet->selectCollection(QString::fromStdString(trip));
    settle(*sheet);
    sheet->setInviteEmail("b@example.com");
    sheet->lookUpInvitee();
    settle(*sheet);
    ASSERT_TRUE(sheet->verifying());
    // The honest round comes first: it records B's id and key for this address, which is what the
    // planted answer is then compared with.
    sheet->addVerifiedInvitee();
    settle(*sheet);
    ASSERT_EQ(sheet->memberRows().size(), 1);

    // Asked again, the server answers the same address for someone else.
    expectChangedKeyBlocked(*sheet, row, " B@Example.com", verified, trip);
    // Removes B from the member table, leaving the owner. The next row adds B afresh and expects
    // one member row, and the helper then expects two members.
    store_->withTables([&](auto& t) { std::erase_if(t.members, [&](const auto& m) { return m.memberUserId != kOwner; }); });
  }
}

// The owner's other device, which never added B and starts with a machine that pinned nothing,
// compares the server's answer at B's address with what the first device verified there.
TEST_F(ShareSheetTest, AnAddressVerifiedOnAnotherDeviceIsAChangedKeyAndBlocksTheAdd) {
  const auto trip = makeCollection("Trip");
  peer_.addAccount("b@example.com", kUserB);
  const auto keyB = publishedKey(kUserB);
  const auto keyC = publishedKey(kUserC);
  const std::string verified = sync_core::ClipKeyService::fingerprint(keyB, kUserB);
  {
    // The owner's device A verifies and adds B at the address.
    auto sheet = open({addClip("a.mov", std::nullopt)});
    sheet->selectCollection(QString::fromStdString(trip));
    settle(*sheet);
    sheet->setInviteEmail("b@example.com");
    sheet->lookUpInvitee();
    settle(*sheet);
    ASSERT_TRUE(sheet->verifying());
    sheet->addVerifiedInvitee();
    settle(*sheet);
    ASSERT_EQ(sheet->memberRows().size(), 1);
  }
  // B is not removed between rows here. The member added on device A stays, which keeps the
  // helper's count of two right for every row.
  for (const AddressAnswer& row : hostileAnswers(keyB, keyC)) {
    SCOPED_TRACE(row.name);
    // Device B: a sheet of its own, over an engine whose machine has pinned nothing.
    auto sheet = open({addClip(std::string(row.name) + ".mov", std::nullopt)});
    sheet->selectCollection(QString::fromStdString(trip));
    settle(*sheet);
    // This sheet has not looked B up before, so the earlier fingerprint in the notice has to come
    // from what device A left behind and not from this sheet's own memory.
    expectChangedKeyBlocked(*sheet, row, "B@example.com ", verified, trip);
  }
  // The member's device still reads the collection; the id the server named reads nothing.
  sync_core::CollectionKeyEngine member(store_->account(kUserB), masterKeyOf(seedOf(kUserB)), kUserB);
  EXPECT_NO_THROW(member.collectionKey(trip, 1));
  sync_core::CollectionKeyEngine named(store_->account(kUserC), masterKeyOf(seedOf(kUserC)), kUserC);
  EXPECT_THROW(named.collectionKey(trip, 1), sync_core::CollectionKeyError);
}

TEST_F(ShareSheetTest, InvitesSaveOnlyOnSuccessAndReadyOnesCompleteThroughTheCheck) {
  const auto trip = makeCollection("Trip");
  auto sheet = open({addClip("a.mov", std::nullopt)});
  sheet->setInviteEmail("later@example.com");
  sheet->lookUpInvitee();
  settle(*sheet);
  ASSERT_TRUE(sheet->inviteeNotFound());

  // Fails the invite write alone. The thrown text "down" comes back at the end of the sheet's
  // message, and the address stays in the field so that the user can try again.
  store_->setHook([](const std::string&, std::string_view op) {
    if (op == "upsertInvite") throw std::runtime_error("down");
  });
  sheet->saveInviteForLater();
  settle(*sheet);
  store_->setHook({});
  EXPECT_EQ(sheet->lastErrorText(), "Couldn't save the invite: down");
  EXPECT_TRUE(sheet->savedInviteNoticeText().isEmpty());
  EXPECT_EQ(sheet->inviteEmail(), "later@example.com");

  sheet->setInviteEmail(" later@example.com ");
  sheet->saveInviteForLater();
  settle(*sheet);
  EXPECT_EQ(sheet->savedInviteNoticeText(),
            "Invite saved — they'll appear here for verification once they sign up and enable sync.");
  EXPECT_EQ(sheet->inviteEmail(), "");
  EXPECT_FALSE(sheet->inviteeNotFound());
  ASSERT_EQ(sheet->waitingInvites().size(), 1);
  EXPECT_EQ(sheet->waitingInvites()[0].toMap()["email"].toString(), "later@example.com");
  EXPECT_FALSE(sheet->waitingInvites()[0].toMap()["ready"].toBool());

  // The invitee signs up; a new sheet finds the invite ready, offering only the check.
  peer_.addAccount("later@example.com", kUserB);
  // Readiness is found out during start-up, so a new sheet is opened after the sign-up. The old
  // one still lists the invite as waiting.
  sheet = open({addClip("b.mov", std::nullopt)});
  ASSERT_EQ(sheet->waitingInvites().size(), 1);
  EXPECT_TRUE(sheet->waitingInvites()[0].toMap()["ready"].toBool());
  // Opens the panel for a ready invite straight away: there is no email to type and nothing to
  // settle, as the key arrived with the start-up load.
  sheet->beginVerification("later@example.com");
  ASSERT_TRUE(sheet->verifying());
  // Marks the pending add as one that finishes an invite. When the add succeeds, the invite leaves
  // both the waiting and the ready list.
  ASSERT_TRUE(sheet->completingInvite().has_value());
  sheet->addVerifiedInvitee();
  settle(*sheet);
  EXPECT_FALSE(sheet->verifying());
  EXPECT_TRUE(sheet->waitingInvites().isEmpty());
  EXPECT_TRUE(sheet->readyInvites().empty());
  EXPECT_EQ(ownerEngine().listMembers(trip).size(), 2u);  // the owner and B

  // Withdrawing, and a listing that fails afterwards hiding the block.
  ownerEngine().addPendingInvite("x@example.com", trip);
  ownerEngine().addPendingInvite("y@example.com", trip);
  sheet = open({addClip("c.mov", std::nullopt)});
  ASSERT_EQ(sheet->waitingInvites().size(), 2);
  sheet->withdrawInvite("x@example.com");
  settle(*sheet);
  ASSERT_EQ(sheet->waitingInvites().size(), 1);
  EXPECT_EQ(sheet->waitingInvites()[0].toMap()["email"].toString(), "y@example.com");
  // Fails the re-listing that follows the withdrawal. The sheet must then show no invites at all,
  // not the list from before.
  store_->setHook([](const std::string&, std::string_view op) {
    if (op == "fetchInvites") throw std::runtime_error("down");
  });
  sheet->withdrawInvite("y@example.com");
  settle(*sheet);
  store_->setHook({});
  EXPECT_TRUE(sheet->waitingInvites().isEmpty());
}

TEST_F(ShareSheetTest, GroupsAddPinnedMembersAndSaveTheCurrentOnes) {
  const auto trip = makeCollection("Trip");
  const auto earlier = makeCollection("Earlier");
  auto engine = ownerEngine();
  // Adding B and C to another collection is what makes the owner's side know their keys. Being in
  // a group does not: D is put in one below without ever being a member, and is skipped.
  engine.addMember(kUserB, publishedKey(kUserB), earlier);
  engine.addMember(kUserC, publishedKey(kUserC), earlier);
  const auto verified = engine.createGroup("Verified");
  engine.addGroupMember(kUserB, verified);
  engine.addGroupMember(kUserC, verified);
  const auto strangers = engine.createGroup("Strangers");
  engine.addGroupMember(kUserD, strangers);

  auto sheet = open({addClip("a.mov", std::nullopt)});
  sheet->selectCollection(QString::fromStdString(trip));
  settle(*sheet);
  ASSERT_EQ(sheet->groupMenuItems().size(), 2);
  // Titles give the member count, verified or not, and are ordered by name: "Strangers" precedes
  // "Verified" here, and "Crew", made last, comes first further down.
  EXPECT_EQ(sheet->groupMenuItems()[0].toMap()["title"].toString(), "Strangers (1)");

  sheet->shareWithGroup(QString::fromStdString(strangers));
  settle(*sheet);
  EXPECT_EQ(sheet->groupNoticeText(), "Added 0, 1 skipped (never verified — add them directly first)");
  EXPECT_TRUE(sheet->memberRows().isEmpty());
  sheet->shareWithGroup(QString::fromStdString(verified));
  settle(*sheet);
  EXPECT_EQ(sheet->groupNoticeText(), "Added 2");
  EXPECT_EQ(sheet->memberRows().size(), 2);

  // A failed share leaves the failure text and no count.
  store_->setHook([](const std::string&, std::string_view) { throw std::runtime_error("down"); });
  sheet->shareWithGroup(QString::fromStdString(verified));
  settle(*sheet);
  store_->setHook({});
  EXPECT_TRUE(sheet->lastErrorText().startsWith("Couldn't add the group: ")) << sheet->lastErrorText().toStdString();
  // This is the notice of the earlier successful share, still standing. The failed one neither
  // clears it nor writes a count of its own.
  EXPECT_EQ(sheet->groupNoticeText(), "Added 2");

  // Save: needs a name and members; two members with one failing is one member, singular.
  sheet->setNewGroupName("   ");
  EXPECT_FALSE(sheet->canSaveGroup());
  sheet->setNewGroupName(" Crew ");
  EXPECT_TRUE(sheet->canSaveGroup());
  int memberWrites = 0;
  store_->setHook([&](const std::string&, std::string_view op) {
    // The counter moves on group-member writes alone, because && skips it for other operations.
    // The first such write sees 0 and throws; the second sees 1 and passes, so one of the two
    // members is saved.
    if (op == "insertGroupMember" && memberWrites++ == 0) throw std::runtime_error("full");
  });
  sheet->saveMembersAsGroup();
  settle(*sheet);
  store_->setHook({});
  EXPECT_EQ(sheet->groupNoticeText(), "Group “Crew” saved with 1 member.");
  EXPECT_EQ(sheet->lastErrorText(), "Couldn't add to the group: full");
  // A partly saved group still counts as saved: the name field is emptied and the group appears in
  // the menu, with the error shown beside the notice.
  EXPECT_EQ(sheet->newGroupName(), "");
  ASSERT_EQ(sheet->groupMenuItems().size(), 3);
  EXPECT_EQ(sheet->groupMenuItems()[0].toMap()["title"].toString(), "Crew (1)");

  sheet->setNewGroupName("All");
  sheet->saveMembersAsGroup();
  settle(*sheet);
  EXPECT_EQ(sheet->groupNoticeText(), "Group “All” saved with 2 members.");

  // A collection without other members cannot be saved as a group.
  sheet->selectCollection(QString::fromStdString(makeCollection("Empty")));
  settle(*sheet);
  sheet->setNewGroupName("None");
  EXPECT_FALSE(sheet->canSaveGroup());
}

// A group's menu entry first shows who it adds (the fingerprints verified for them) and who it
// leaves out; a person removed from this collection stays out, and the add takes only those shown.
TEST_F(ShareSheetTest, AGroupShowsWhoItAddsAndNeverBringsBackSomeoneRemovedHere) {
  const auto trip = makeCollection("Trip");
  const auto earlier = makeCollection("Earlier");
  auto engine = ownerEngine();
  engine.addMember(kUserB, publishedKey(kUserB), earlier);
  engine.addMember(kUserC, publishedKey(kUserC), earlier);
  const auto crew = engine.createGroup("Crew");
  for (const auto* user : {&kUserB, &kUserC, &kUserD}) engine.addGroupMember(*user, crew);
  const auto strangers = engine.createGroup("Strangers");
  engine.addGroupMember(kUserD, strangers);

  auto sheet = open({addClip("a.mov", std::nullopt)});
  sheet->selectCollection(QString::fromStdString(trip));
  settle(*sheet);
  // C is added to Trip and then removed through the sheet's own service. This leaves C with a
  // verified key but removed here, a different state from D, who was never verified. The inner
  // lambda drops the bool, since awaitDone takes a callback without arguments.
  awaitDone([&](auto done) {
    sheet->service().addResolvedMember({kUserC, "c@example.com", "", publishedKey(kUserC)}, trip,
                                       [done](bool) { done(); });
  });
  awaitDone([&](auto done) { sheet->service().removeMember(kUserC, trip, done); });
  settle(*sheet);
  ASSERT_TRUE(sheet->memberRows().isEmpty());

  // Previewing changes nothing in the collection. The three people in Crew fall into three cases:
  // B can be added, D has no verified key and C was removed here, which gives the title and the
  // three lines below.
  sheet->previewGroup(QString::fromStdString(crew));
  settle(*sheet);
  ASSERT_TRUE(sheet->previewingGroup());
  EXPECT_TRUE(sheet->memberRows().isEmpty()) << "nobody is added before the confirmation";
  EXPECT_EQ(sheet->groupPreviewTitle().toStdString(), "“Crew” adds 1 person with the keys you verified:");
  EXPECT_EQ(texts(sheet->groupPreviewLines()),
            (std::vector<std::string>{sync_core::ClipKeyService::fingerprint(publishedKey(kUserB), kUserB),
                                      "1 never verified — add them directly first",
                                      "1 removed from this collection — not added again from a group"}));
  ASSERT_TRUE(sheet->canConfirmGroup());
  sheet->confirmGroupShare();
  settle(*sheet);
  EXPECT_FALSE(sheet->previewingGroup());
  EXPECT_EQ(sheet->groupNoticeText(),
            "Added 1, 1 skipped (never verified — add them directly first), 1 not added again (removed from this "
            "collection)");
  ASSERT_EQ(sheet->memberRows().size(), 1);
  EXPECT_EQ(sheet->memberRows()[0].toMap()["userID"].toString().toStdString(), kUserB);

  // A preview goes with the collection it was made for; one that adds no one cannot be confirmed.
  sheet->previewGroup(QString::fromStdString(crew));
  settle(*sheet);
  ASSERT_TRUE(sheet->previewingGroup());
  // Who a group would add depends on the collection's members and removals, so a preview made for
  // Trip would be wrong for Earlier. Switching has to close it.
  sheet->selectCollection(QString::fromStdString(earlier));
  settle(*sheet);
  EXPECT_FALSE(sheet->previewingGroup());
  // Strangers holds only D, who has no verified key. The preview still opens to say why, but with
  // nobody to add there is nothing to confirm, and cancelling is the way out.
  sheet->previewGroup(QString::fromStdString(strangers));
  settle(*sheet);
  EXPECT_EQ(sheet->groupPreviewTitle().toStdString(), "“Strangers” adds no one to this collection:");
  EXPECT_FALSE(sheet->canConfirmGroup());
  sheet->cancelGroupShare();
  EXPECT_FALSE(sheet->previewingGroup());
}

}  // namespace
}  // namespace vantorel::app::testing
