// Posters and sharing: thumbnails, the disk cache and its pruning, share outcomes, the auto-add
// scopes, clip lists with posters fetched by a member, posters the backend altered, removing a
// clip.
#include <QBuffer>
#include <QImageReader>

#include <fstream>

#include "collections_fixture.h"
#include "platform/crypto/x25519.h"
#include "platform/foundation/base64.h"
#include "sync_core/collections/collection_models.h"
#include "sync_core/hls/aes128_cbc.h"
#include "sync_core/hls/hls_cloud_client.h"

namespace vantorel::app::testing {
namespace {

using Category = catalogkit::VideoAsset::Category;
using Outcome = CollectionsService::ShareOutcome;

std::string uploadId(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-000000000000", n);
  return text;
}

class SharingServiceTest : public CollectionsFixture {
 protected:
  std::vector<std::uint8_t> keyOf(const std::string& user) {
    return *base64Decode(store_->account(kOwner)->fetchPublicKey(user)->publicKey);
  }
  std::string collection(CollectionsService& service, const std::string& name, const std::string& scope,
                         std::optional<std::string> ref = std::nullopt) {
    return *awaitValue<std::optional<std::string>>(
        [&](auto done) { service.createCollection(name, scope, ref, done); });
  }
  Outcome share(CollectionsService& service, const std::vector<catalogkit::VideoAsset>& clips, const std::string& id) {
    return awaitValue<Outcome>([&](auto done) { service.shareClips(clips, previewsRoot_, id, done); });
  }
  std::int64_t autoAdd(CollectionsService& service, const std::vector<catalogkit::VideoAsset>& clips) {
    awaitDone([&](auto done) { service.refresh(done); });
    return awaitValue<std::int64_t>([&](auto done) { service.applyAutoAddScopes(clips, previewsRoot_, done); });
  }
  std::set<std::string> clipIdsIn(const std::string& id) {
    std::set<std::string> ids;
    for (const auto& c : sync_core::CollectionKeyEngine(store_->account(kOwner), masterKeyOf(seedOf(kOwner)), kOwner)
                             .listClips(id)) {
      ids.insert(c.clipID);
    }
    return ids;
  }
};

TEST(PosterThumbnail, LongSideAtMost512NeverEnlargedAtLeastOnePixel) {
  struct Row {
    QSize source, expected;
  };
  for (const Row& row : {Row{{4000, 3000}, {512, 384}}, Row{{300, 200}, {300, 200}}, Row{{5000, 1}, {512, 1}},
                         Row{{1, 5000}, {1, 512}}, Row{{512, 512}, {512, 512}}}) {
    QImage source(row.source, QImage::Format_ARGB32);
    source.fill(QColor(10, 200, 30, 128));
    const auto jpeg = CollectionsService::thumbnailJPEG(source);
    ASSERT_TRUE(jpeg.has_value());
    QBuffer buffer(const_cast<QByteArray*>(&*jpeg));
    QImageReader reader(&buffer, "jpg");
    EXPECT_EQ(reader.size(), row.expected) << row.source.width() << "x" << row.source.height();
    EXPECT_FALSE(reader.read().hasAlphaChannel());
  }
  EXPECT_FALSE(CollectionsService::thumbnailJPEG(QImage()).has_value());
}

TEST(PosterCache, FilesAreNamedOnlyByCanonicalIds) {
  sync_core::SharedClip clip;
  clip.clipID = "9c1d2e3f-4a5b-4c6d-8e7f-0a1b2c3d4e5f";
  clip.meta.uploadID = "0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9";
  EXPECT_EQ(CollectionsService::posterFile(clip)->filename(),
            "9c1d2e3f-4a5b-4c6d-8e7f-0a1b2c3d4e5f-0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9.jpg");
  for (const char* bad : {"../../x", "0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9", "", "a/b"}) {
    auto other = clip;
    other.meta.uploadID = bad;
    EXPECT_FALSE(CollectionsService::posterFile(other).has_value()) << bad;
    other = clip;
    other.clipID = bad;
    EXPECT_FALSE(CollectionsService::posterFile(other).has_value()) << bad;
  }
}

TEST(PosterCache, PruneKeepsTheNewestWithinTheBudget) {
  const fs::path folder = CollectionsService::posterCacheDirectory();
  const auto now = fs::file_time_type::clock::now();
  struct File {
    const char* name;
    std::int64_t mib;
    int ageSeconds;
  };
  for (const File& f : {File{"a.jpg", 150, 10}, File{"b.jpg", 40, 20}, File{"c.jpg", 30, 30}}) {
    const fs::path path = folder / f.name;
    std::ofstream(path).put('x');
    fs::resize_file(path, static_cast<std::uintmax_t>(f.mib) << 20);
    fs::last_write_time(path, now - std::chrono::seconds(f.ageSeconds));
  }
  CollectionsService::prunePosterCache(CollectionsService::kPosterCacheBudgetBytes);
  EXPECT_TRUE(fs::exists(folder / "a.jpg"));
  EXPECT_TRUE(fs::exists(folder / "b.jpg"));
  EXPECT_FALSE(fs::exists(folder / "c.jpg"));
  CollectionsService::clearPosterCache();
  EXPECT_FALSE(fs::exists(folder));
}

// Decrypted posters of other people's clips stay readable by this user alone: the folder is
// made (or made again) with mode 0700, and a folder that is a link names no poster file.
TEST(PosterCache, TheFolderIsPrivateAndNeverALink) {
  sync_core::SharedClip clip;
  clip.clipID = "7a9619ff-8b86-4011-b42d-00c04fc964aa";
  clip.meta.uploadID = "0541574b-3f50-4d2c-9b57-1d4e3b2a1c00";
  const fs::path folder = CollectionsService::posterCacheDirectory();
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const auto file = CollectionsService::posterFile(clip);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->parent_path(), folder);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

  QTemporaryDir elsewhere;
  CollectionsService::clearPosterCache();
  fs::create_directory_symlink(elsewhere.path().toStdString(), folder);
  EXPECT_FALSE(CollectionsService::posterFile(clip).has_value());
  std::ofstream(fs::path(elsewhere.path().toStdString()) / "kept.jpg").put('x');
  CollectionsService::prunePosterCache(0);
  EXPECT_TRUE(fs::exists(fs::path(elsewhere.path().toStdString()) / "kept.jpg")) << "nothing pruned through the link";
  fs::remove(folder);
}

TEST_F(SharingServiceTest, ShareOutcomes) {
  auto owner = serviceOf(kOwner);
  const auto id = collection(*owner, "Trip", "manual");
  const auto noRefs = addClip("none.mov", std::nullopt);
  const auto elsewhere =
      addClip("elsewhere.mov", sync_core::CatalogRecord::FileRef{"Proxies/a/b.mov", "", 0, "icloud", "hevc", {}, {}});
  const auto noPieces =
      addClip("slashes.mov", sync_core::CatalogRecord::FileRef{"///", "", 0, "tigris", std::nullopt, {}, {}});
  const auto published = addClip("published.mov", std::nullopt);
  const auto ref = publishStub(kOwner, published, uploadId(1));
  catalogkit::SyncFileRefs refs;
  refs.hlsProxy = ref;
  catalog_->updateSyncFiles(published.id(), *refs.jsonString());

  EXPECT_EQ(share(*owner, {}, id), (Outcome{0, 0, 0}));
  EXPECT_TRUE(owner->clipsByCollection().contains(id));

  EXPECT_EQ(share(*owner, {noRefs, elsewhere, noPieces, published}, id), (Outcome{1, 2, 1}));
  EXPECT_FALSE(owner->lastError().has_value());
  ASSERT_EQ(owner->clipsByCollection().at(id).size(), 1u);
  const auto& item = owner->clipsByCollection().at(id)[0];
  EXPECT_EQ(item.clip.meta, (sync_core::SharedClipMeta("published", 12.5, uploadId(1), "hls-aes128", true)));
  // The poster went up encrypted beside the stream.
  EXPECT_TRUE(spinUntil([&] { return owner->pendingOperations() == 0; }));

  // A refused clip (no clip key for it) names the file; the next one is still shared.
  const auto noKey = addClip("nokey.mov", std::nullopt);
  catalogkit::SyncFileRefs other;
  other.hlsProxy = sync_core::CatalogRecord::FileRef{"proxies/x/y/" + uploadId(9) + "/", "", 0, "tigris", {}, {}, {}};
  catalog_->updateSyncFiles(noKey.id(), *other.jsonString());
  const auto second = addClip("second.mov", std::nullopt);
  refs.hlsProxy = publishStub(kOwner, second, uploadId(2));
  catalog_->updateSyncFiles(second.id(), *refs.jsonString());
  EXPECT_EQ(share(*owner, {noKey, second}, id), (Outcome{1, 0, 1}));
  ASSERT_TRUE(owner->lastError().has_value());
  EXPECT_EQ(owner->lastError()->rfind("Couldn't share nokey.mov: ", 0), 0u) << *owner->lastError();
  EXPECT_EQ(owner->clipsByCollection().at(id).size(), 2u);

  // A cancelled pass stops before the next clip and does not reload.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(awaitValue<Outcome>([&](auto done) { owner->shareClips({second}, previewsRoot_, id, done, stop.get_token()); }),
            (Outcome{0, 0, 0}));
}

TEST_F(SharingServiceTest, AutoAddScopes) {
  auto owner = serviceOf(kOwner);
  std::vector<catalogkit::VideoAsset> clips;
  const auto published = [&](const std::string& name, std::optional<std::string> folder, Category category) {
    auto clip = addClip(name, std::nullopt, std::move(folder), category);
    catalogkit::SyncFileRefs refs;
    refs.hlsProxy = publishStub(kOwner, clip, uploadId(static_cast<int>(clips.size()) + 1));
    catalog_->updateSyncFiles(clip.id(), *refs.jsonString());
    clips.push_back(clip);
    return clip;
  };
  const auto trips = published("a.mov", "Trips", Category::bRoll);
  const auto day1 = published("b.mov", "Trips/Day 1", Category::interview);
  const auto trips2 = published("c.mov", "Trips2", Category::bRoll);
  const auto interview = published("d.mov", "Studio", Category::interview);

  const auto folder = collection(*owner, "Trips", "folder", "Trips");
  const auto category = collection(*owner, "Interviews", "category", "Interview");
  const auto manual = collection(*owner, "Hand", "manual");
  const auto library = collection(*owner, "All", "library");
  // B's library collection, with the owner as a member: not the owner's to fill.
  auto b = serviceOf(kUserB);
  const auto notOwned = collection(*b, "B's", "library");
  b->engine()->addMember(kOwner, keyOf(kOwner), notOwned);

  // A failing listing shares nothing into that collection in this pass.
  store_->setHook([&](const std::string& user, std::string_view op) {
    if (user == kOwner && op == "fetchClips") throw std::runtime_error("offline");
  });
  EXPECT_EQ(autoAdd(*owner, clips), 0);
  store_->setHook({});
  EXPECT_TRUE(clipIdsIn(folder).empty());

  EXPECT_EQ(autoAdd(*owner, clips), 2 + 2 + 4);
  EXPECT_EQ(clipIdsIn(folder), (std::set<std::string>{trips.id().toLowerString(), day1.id().toLowerString()}));
  EXPECT_EQ(clipIdsIn(category), (std::set<std::string>{day1.id().toLowerString(), interview.id().toLowerString()}));
  EXPECT_TRUE(clipIdsIn(manual).empty());
  EXPECT_EQ(clipIdsIn(library).size(), 4u);
  EXPECT_TRUE(clipIdsIn(notOwned).empty());
  EXPECT_FALSE(clipIdsIn(folder).contains(trips2.id().toLowerString()));

  // Everything is in place: nothing more; a new clip reaches the library on the next pass.
  EXPECT_EQ(autoAdd(*owner, clips), 0);
  published("e.mov", "Elsewhere", Category::misc);
  EXPECT_EQ(autoAdd(*owner, clips), 1);

  // A second pass while one runs returns 0 at once.
  published("f.mov", "Elsewhere", Category::misc);
  std::optional<std::int64_t> first, second;
  owner->applyAutoAddScopes(clips, previewsRoot_, [&](std::int64_t n) { first = n; });
  owner->applyAutoAddScopes(clips, previewsRoot_, [&](std::int64_t n) { second = n; });
  EXPECT_EQ(second, 0);
  EXPECT_TRUE(spinUntil([&] { return first.has_value(); }));
  EXPECT_EQ(first, 1);

  // The audience: members other than the user, per folder and the largest library count.
  owner->engine()->addMember(kUserC, keyOf(kUserC), folder);
  owner->engine()->addMember(kUserC, keyOf(kUserC), library);
  owner->engine()->addMember(kUserD, keyOf(kUserD), library);
  const auto audience =
      awaitValue<CollectionsService::AutoAddAudience>([&](auto done) { owner->autoAddAudience(done); });
  EXPECT_EQ(audience.folderMembers, (std::map<std::string, std::int64_t>{{"Trips", 1}}));
  EXPECT_EQ(audience.libraryMembers, 2);
}

// The backend writes rows between the client's calls: a "library" collection of its own making
// under the owner's id, a manual one turned into a library, a deleted library made live again.
// Auto-add at window start fills none of them; the owner's real library gets every clip.
TEST_F(SharingServiceTest, AutoAddFillsNoCollectionTheBackendPlantedOrChanged) {
  auto owner = serviceOf(kOwner);
  std::vector<catalogkit::VideoAsset> clips;
  for (const char* name : {"a.mov", "b.mov"}) {
    auto clip = addClip(name, std::nullopt, std::string("Trips"), Category::bRoll);
    catalogkit::SyncFileRefs refs;
    refs.hlsProxy = publishStub(kOwner, clip, uploadId(static_cast<int>(clips.size()) + 1));
    catalog_->updateSyncFiles(clip.id(), *refs.jsonString());
    clips.push_back(clip);
  }
  const auto library = collection(*owner, "All", "library");
  const auto flipped = collection(*owner, "Hand", "manual");
  const auto undeleted = collection(*owner, "Old", "library");
  awaitDone([&](auto done) { owner->refresh(done); });
  owner->engine()->deleteCollection(undeleted);

  const std::string planted = "5e000000-0000-4000-8000-00000000005e";
  const auto wrap = sync_core::ClipKeyService::wrapKey(sync_core::ClipKeyService::newCollectionKey(), keyOf(kOwner),
                                                       planted, kOwner, 1);
  store_->withTables([&](auto& t) {
    t.collections.push_back({planted, kOwner, "library", std::nullopt, 1, false, std::nullopt});
    t.members.push_back({planted, kOwner, base64Encode(wrap), 1, std::nullopt});
    for (auto& c : t.collections) {
      if (c.collectionId == flipped) c.scopeType = "library";
      if (c.collectionId == undeleted) c.deleted = false;
    }
  });

  EXPECT_EQ(autoAdd(*owner, clips), 2);
  EXPECT_EQ(clipIdsIn(library).size(), 2u);
  for (const auto& id : {flipped, undeleted, planted}) {
    SCOPED_TRACE(id);
    const bool any = store_->withTables([&](auto& t) {
      return std::any_of(t.clips.begin(), t.clips.end(), [&](const auto& row) { return row.collectionId == id; });
    });
    EXPECT_FALSE(any);
  }
  // Nor does a share the user starts reach the planted one.
  const auto outcome = share(*owner, {clips.front()}, planted);
  EXPECT_EQ(outcome.shared, 0);
}

// The owner's two computers, A and B, and a member. What A did holds on B, which never saw it,
// while the backend writes rows back: a library collection A deleted, made live again with A's
// row from before, is not filled by B's auto-add; a member A removed, whose row the backend
// kept, gets no key from a rotation on B.
TEST_F(SharingServiceTest, WhatOneComputerOfTheOwnerDidHoldsOnTheOther) {
  auto deviceA = serviceOf(kOwner);
  std::vector<catalogkit::VideoAsset> clips;
  for (const char* name : {"a.mov", "b.mov"}) {
    auto clip = addClip(name, std::nullopt);
    catalogkit::SyncFileRefs refs;
    refs.hlsProxy = publishStub(kOwner, clip, uploadId(static_cast<int>(clips.size()) + 1));
    catalog_->updateSyncFiles(clip.id(), *refs.jsonString());
    clips.push_back(clip);
  }
  const auto library = collection(*deviceA, "All", "library");
  const auto trip = collection(*deviceA, "Trip", "manual");
  for (const auto& id : {library, trip}) deviceA->engine()->addMember(kUserB, keyOf(kUserB), id);
  deviceA->engine()->addMember(kUserC, keyOf(kUserC), trip);
  const auto kept = store_->withTables([&](auto& t) {
    return *std::find_if(t.members.begin(), t.members.end(),
                         [&](const auto& m) { return m.collectionId == trip && m.memberUserId == kUserB; });
  });
  const auto beforeDeletion = store_->withTables([](auto& t) { return t; });
  deviceA->engine()->deleteCollection(library);
  awaitDone([&](auto done) { deviceA->removeMember(kUserB, trip, done); });
  store_->withTables([&](auto& t) {
    for (auto& c : t.collections) {
      if (c.collectionId == library) c.deleted = false;
    }
    std::erase_if(t.members, [&](const auto& m) { return m.collectionId == library; });
    for (const auto& m : beforeDeletion.members) {
      if (m.collectionId == library) t.members.push_back(m);
    }
    t.members.push_back(kept);
  });

  auto deviceB = serviceOf(kOwner);
  EXPECT_EQ(autoAdd(*deviceB, clips), 0);
  EXPECT_TRUE(clipIdsIn(library).empty());
  for (const auto& info : deviceB->collections()) {
    if (info.collectionID == library) {
      EXPECT_FALSE(info.isOwned);
    }
  }
  sync_core::CollectionKeyEngine member(store_->account(kUserB), masterKeyOf(seedOf(kUserB)), kUserB);
  EXPECT_TRUE(member.listClips(library).empty());

  awaitDone([&](auto done) { deviceB->removeMember(kUserC, trip, done); });
  const std::int64_t epoch = deviceB->engine()->findCollection(trip)->ckEpoch;
  EXPECT_EQ(epoch, 3);
  EXPECT_THROW(member.collectionKey(trip, epoch), sync_core::CollectionKeyError);
  EXPECT_THROW(member.collectionKey(trip, 2), sync_core::CollectionKeyError);
}

// Without its row in the self collection a clip is not the user's. The backend drops that row and
// offers the clip in a collection of its own under the owner's name: a share from either of the
// owner's computers fails before any poster is sealed, so no poster goes up under its key.
TEST_F(SharingServiceTest, NoPosterIsSealedForAClipWithoutItsOwnRow) {
  const auto clip = addClip("clip.mov", std::nullopt);
  const std::string clipId = clip.id().toLowerString();
  catalogkit::SyncFileRefs refs;
  refs.hlsProxy = publishStub(kOwner, clip, uploadId(1));
  catalog_->updateSyncFiles(clip.id(), *refs.jsonString());
  auto deviceA = serviceOf(kOwner);
  const auto target = collection(*deviceA, "Trip", "manual");

  const std::string planted = "5e000000-0000-4000-8000-00000000005e";
  const auto serverCk = sync_core::ClipKeyService::newCollectionKey();
  const auto wrap = sync_core::ClipKeyService::wrapKey(serverCk, keyOf(kOwner), planted, kOwner, 1);
  const auto self = deviceA->engine()->selfCollectionInfo();
  store_->withTables([&](auto& t) {
    std::erase_if(t.clips, [&](const auto& c) { return c.collectionId == self.collectionId && c.clipId == clipId; });
    t.collections.push_back({planted, kUserD, "manual", std::nullopt, 1, false, std::nullopt});
    t.members.push_back({planted, kOwner, base64Encode(wrap), 1, std::nullopt});
    t.clips.push_back({planted, clipId,
                       base64Encode(sync_core::ClipKeyService::wrapClipKey(std::vector<std::uint8_t>(16, 0x66), serverCk,
                                                                           planted, clipId, 1)),
                       1, std::nullopt});
  });

  auto deviceB = serviceOf(kOwner);
  for (auto* device : {deviceA.get(), deviceB.get()}) {
    EXPECT_EQ(share(*device, {clip}, target), (Outcome{0, 0, 1}));
    ASSERT_TRUE(spinUntil([&] { return device->pendingOperations() == 0; }));
  }
  EXPECT_FALSE(peer_.storedFile(kOwner + "/" + clipId + "/" + uploadId(1) + "/thumb.jpg.enc").has_value());
  EXPECT_TRUE(clipIdsIn(target).empty());
}

// Each add looks the key up afresh, so the backend may answer with a key of its own: one other
// than the key pinned for the member in another collection is never wrapped to.
TEST_F(SharingServiceTest, AnAddWithAKeyOtherThanThePinnedOneIsRefused) {
  auto owner = serviceOf(kOwner);
  const auto first = collection(*owner, "First", "manual");
  const auto second = collection(*owner, "Second", "manual");
  owner->engine()->addMember(kUserB, keyOf(kUserB), first);
  const auto forged = crypto::X25519PrivateKey::generate().publicKey();
  CollectionsService::ResolvedInvitee invitee{kUserB, "b@example.com", "", {forged.begin(), forged.end()}};
  EXPECT_FALSE(awaitValue<bool>([&](auto done) { owner->addResolvedMember(invitee, second, done); }));
  ASSERT_TRUE(owner->lastError().has_value());
  EXPECT_NE(owner->lastError()->find("key changed"), std::string::npos) << *owner->lastError();
  const auto rowsOfB = [&] {
    return store_->withTables([&](auto& t) {
      return std::count_if(t.members.begin(), t.members.end(),
                           [&](const auto& m) { return m.collectionId == second && m.memberUserId == kUserB; });
    });
  };
  EXPECT_EQ(rowsOfB(), 0);
  invitee.verifiedPub = keyOf(kUserB);
  EXPECT_TRUE(awaitValue<bool>([&](auto done) { owner->addResolvedMember(invitee, second, done); }));
  EXPECT_EQ(rowsOfB(), 1);
}

// Posters are sealed and served apart from the playlists: one the backend altered is never shown
// to a member, and one in the older form only for a clip described before the header.
TEST_F(SharingServiceTest, AMemberIsNeverShownAPosterTheBackendAltered) {
  using Bytes = std::vector<std::uint8_t>;
  const auto bytesOf = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
  auto owner = serviceOf(kOwner);
  const auto id = collection(*owner, "Trip", "manual");
  owner->engine()->addMember(kUserB, keyOf(kUserB), id);
  const auto clip = addClip("clip.mov", std::nullopt);
  catalogkit::SyncFileRefs refs;
  refs.hlsProxy = publishStub(kOwner, clip, uploadId(1), 0x42);
  catalog_->updateSyncFiles(clip.id(), *refs.jsonString());
  EXPECT_EQ(share(*owner, {clip}, id), (Outcome{1, 0, 0}));
  ASSERT_TRUE(spinUntil([&] { return owner->pendingOperations() == 0; }));

  // What the owner uploaded: the authenticated form, bound to this clip.
  const std::string clipId = clip.id().toLowerString();
  sync_core::HLSCloudClient client(peer_.baseURL(), [] { return "tok:" + kOwner; });
  const auto session = client.playbackSession(clipId, std::nullopt);
  const std::string sealed = client.fetchSegment(refs.hlsProxy->path + sync_core::HLSThumb::fileName, session.token);
  ASSERT_TRUE(sealed.starts_with(sync_core::HLSThumb::kMagic));
  const Bytes key(16, 0x42);
  const Bytes jpeg = sync_core::HLSThumb::decrypt(bytesOf(sealed), key, clipId);

  auto member = serviceOf(kUserB);
  const auto posterShown = [&] {
    CollectionsService::clearPosterCache();
    awaitDone([&](auto done) { member->loadClips(id, done); });
    const auto& items = member->clipsByCollection().at(id);
    return items.size() == 1 && items[0].poster.has_value();
  };
  EXPECT_TRUE(posterShown());

  std::string altered = sealed;
  altered[altered.size() / 2] = static_cast<char>(altered[altered.size() / 2] ^ 0x10);
  client.uploadThumb(clipId, uploadId(1), bytesOf(altered));
  EXPECT_FALSE(posterShown());

  // The older form names no clip and carries no tag: anyone who can write the file can make one.
  // This clip was described since posters carry their header, so it is refused.
  Bytes older(16, 0x21);
  const Bytes body = sync_core::AES128CBC::encrypt(jpeg, key, older);
  older.insert(older.end(), body.begin(), body.end());
  client.uploadThumb(clipId, uploadId(1), older);
  EXPECT_FALSE(posterShown());
  // A clip described before the header, as an older version shared it, still shows one.
  sync_core::SharedClipMeta described("clip", 0, uploadId(1), "hls-aes128", true);
  described.v = 1;
  owner->engine()->shareClip(clipId, described, id);
  EXPECT_TRUE(posterShown());
}

TEST_F(SharingServiceTest, AMemberListsSharedClipsWithPostersFetchedFourAtATime) {
  auto owner = serviceOf(kOwner);
  const auto id = collection(*owner, "Trip", "manual");
  owner->engine()->addMember(kUserB, keyOf(kUserB), id);
  std::vector<catalogkit::VideoAsset> clips;
  for (int i = 0; i < 10; ++i) {
    auto clip = addClip("clip" + std::to_string(i) + ".mov", std::nullopt, std::nullopt, Category::bRoll,
                        i == 9 ? std::nullopt : std::optional(QSize(800 + i, 600)));
    catalogkit::SyncFileRefs refs;
    refs.hlsProxy = publishStub(kOwner, clip, uploadId(i + 1), static_cast<std::uint8_t>(i + 1));
    catalog_->updateSyncFiles(clip.id(), *refs.jsonString());
    clips.push_back(clip);
  }
  EXPECT_EQ(share(*owner, clips, id), (Outcome{10, 0, 0}));

  auto member = serviceOf(kUserB);
  std::atomic<int> inFlight{0}, most{0};
  peer_.setRequestHook([&](const std::string&, const std::string& path) {
    if (path.find("segment") == std::string::npos) return;
    const int now = ++inFlight;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --inFlight;
  });
  // Two loads in a row: the second list replaces the first while its fetches run, and still
  // gets the images by identity.
  bool firstDone = false, secondDone = false;
  member->loadClips(id, [&] { firstDone = true; });
  member->loadClips(id, [&] { secondDone = true; });
  ASSERT_TRUE(spinUntil([&] { return firstDone && secondDone; }));
  peer_.setRequestHook({});
  EXPECT_LE(most.load(), CollectionsService::kPosterFetchesInFlight);
  EXPECT_GE(most.load(), 2);
  const auto& items = member->clipsByCollection().at(id);
  ASSERT_EQ(items.size(), 10u);
  for (const auto& item : items) {
    EXPECT_EQ(item.poster.has_value(), item.clip.meta.hasThumb) << item.clip.meta.title;
    if (item.poster) {
      EXPECT_EQ(item.poster->width(), 512);
    }
  }
  EXPECT_EQ(items[9].clip.meta.title, "clip9");
  EXPECT_FALSE(items[9].clip.meta.hasThumb);

  // Next time from the disk cache, with no network work; a cached file that no longer decodes
  // is fetched again.
  const auto requestsBefore = peer_.requests().size();
  awaitDone([&](auto done) { member->loadClips(id, done); });
  EXPECT_EQ(peer_.requests().size(), requestsBefore);
  const auto file = CollectionsService::posterFile(items[0].clip);
  std::ofstream(*file, std::ios::trunc) << "not a picture";
  awaitDone([&](auto done) { member->loadClips(id, done); });
  EXPECT_GT(peer_.requests().size(), requestsBefore);
  EXPECT_TRUE(member->clipsByCollection().at(id)[0].poster.has_value());

  // Removing: another device removed it already -> the lapse text, the list unchanged.
  const std::string gone = items[0].clip.clipID;
  awaitDone([&](auto done) { owner->loadClips(id, done); });
  awaitDone([&](auto done) { owner->removeClip(gone, id, done); });
  EXPECT_EQ(owner->clipsByCollection().at(id).size(), 9u);
  awaitDone([&](auto done) { owner->removeClip(gone, id, done); });
  EXPECT_EQ(owner->lastError(), "Couldn't remove the clip — sync may have lapsed. It's still shared; try again after a sync.");
  EXPECT_EQ(owner->clipsByCollection().at(id).size(), 9u);
}

}  // namespace
}  // namespace vantorel::app::testing
