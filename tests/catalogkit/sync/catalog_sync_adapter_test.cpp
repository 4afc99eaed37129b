/*
 * Checks both directions between a real SQLite catalog file and the records that are synced. Going
 * out, a stored clip is read through localChanges and compared as JSON; coming in, a hand-built
 * record is applied and the stored clip or the raw rows are inspected. A second connection to the
 * same file sets stamps, breaks tables and reads columns directly. Two times must be kept apart: a
 * row's change time in milliseconds, which orders the push feed, and a live clip's updatedAt in
 * seconds, which comes from its index time.
 */
#include "catalogkit/sync/catalog_sync_adapter.h"

#include <gtest/gtest.h>

#include <fstream>

#include "catalogkit/data/device_identity.h"
#include "catalogkit/store/catalog_error.h"
#include "catalogkit/store/clip_fixtures.h"
#include "platform/keychain/memory_keychain.h"

namespace vantorel::catalogkit {
namespace {

using namespace testing;
using sync_core::CatalogRecord;
using sync_core::LocalChange;
using Scene = VideoAsset::AIInsights::SceneSegment;
using Json = nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;

const char* kId = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
const char* kDevice = "0b1e1d7e-1111-4222-8333-944445555666";

// Each test gets its own catalog file, logger and keychain. Members are destroyed in reverse
// order, so the fixture lets go of store_ before tmp_, the folder its file lives in, goes away.
class CatalogSyncAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto keychain = std::make_shared<keychain::MemoryKeychain>();
    // The keychain is set for DeviceIdentity as a whole, not for one adapter. It must hold kDevice
    // before a push, as the golden record expects that id in originDeviceId.
    DeviceIdentity::useKeychain(keychain);
    ASSERT_TRUE(DeviceIdentity::store(kDevice));
    store_ = std::make_shared<CatalogStore>(file_, logger_);
    // The clip's file has to exist on disk: a push names an origin and device only for a clip
    // whose file is found. The temporary stream is closed at the end of this statement.
    std::ofstream(tmp_.file("clip.mov")) << "x";
  }
  // A fresh, empty keychain replaces the one from SetUp, so the stored device id does not carry
  // over into the next test in this process.
  void TearDown() override { DeviceIdentity::useKeychain(std::make_shared<keychain::MemoryKeychain>()); }

  // Runs behind the store's back on a connection of its own, which lets a test set stamps or
  // remove a table while store_ stays open.
  void exec(const std::string& sql) const { RawConnection(file_).exec(sql); }
  Rows rows(const std::string& sql) const { return RawConnection(file_).rows(sql); }

  // A described clip whose only scene vector is the cloud one of scene 2.
  VideoAsset fixtureClip(const std::string& fileName = "clip.mov") const {
    VideoAsset::MediaMetadata md;
    md.duration = 12.5;
    md.creationDate = at(1714564800000);
    md.location = VideoAsset::GeoCoordinate{1.5, -2.25};
    // The half pixel is deliberate: 1080.5 goes out as "1920x1080", so the pushed text holds whole
    // numbers.
    md.resolution = Size{1920, 1080.5};
    VideoAsset::AIInsights in = VideoAsset::AIInsights::empty();
    in.summary = "Harbour at dawn";
    in.rawDescription = "raw";
    in.tags = {"harbour"};
    in.embedding = {1.0f};
    in.suggestedFolderComponents = std::vector<std::string>{"Trips", "Harbour"};
    in.folderRationale = "why";
    // The last two members of a scene are its local vector and its cloud vector. An empty {} gives
    // an absent optional, which is not the same as a present vector of length zero.
    in.scenes = {Scene{0, 1, "A", "a", {}, {}}, Scene{1, 2, "B", "b", {}, {}},
                 Scene{2, 3, "C", "c", {}, std::vector<float>{0.5f}}};
    return VideoAsset(*Uuid::fromString(kId), fileUrlFromPath(tmp_.file(fileName)), fileName,
                      std::nullopt, md, in, VideoAsset::Category::bRoll, at(1714564800250));
  }

  // Stores the clip with a thumbnail reference and a known change time.
  void storeClip(const VideoAsset& clip, std::int64_t updatedAt = 5000) {
    // The raw UPDATE runs last so that it replaces whatever change time the two store calls left.
    // It has no WHERE and stamps every row in the table, so a test with several rows must call
    // this before it adds the others.
    store_->upsert(clip);
    store_->updateSyncFiles(clip.id(), R"({"thumbnail":{"path":"t.jpg","sha256":"ab","size":3,"backend":"icloud"}})");
    exec("UPDATE videos SET updated_at = " + std::to_string(updatedAt) + ";");
  }

  Json pushedJson() {
    auto changes = adapter_().localChanges(0, std::nullopt);
    // EXPECT does not stop the test, so an empty feed returns a null Json here instead of indexing
    // into an empty vector.
    EXPECT_EQ(changes.size(), 1u);
    return changes.empty() ? Json() : changes[0].record.toJson();
  }
  // A method despite its trailing underscore. Each call builds a new adapter over the same store,
  // so anything seen across two calls has gone through the catalog.
  CatalogSyncAdapter adapter_() { return CatalogSyncAdapter(store_); }

  TempFolder tmp_;
  std::filesystem::path file_ = tmp_.file("catalog.sqlite3");
  std::shared_ptr<CapturingLogger> logger_ = std::make_shared<CapturingLogger>();
  std::shared_ptr<CatalogStore> store_;
};

TEST_F(CatalogSyncAdapterTest, PushesTheGoldenRecordOfAStoredClip) {
  storeClip(fixtureClip());
  // Objects compare without regard to key order, but an extra or missing key fails. Vectors are
  // base64 of little-endian floats: 1.0f is the bytes 00 00 80 3F, giving "AACAPw==", and 0.5f is
  // 00 00 00 3F, giving "AAAAPw==". Only scene 2 has a vector, so there is one section and its
  // suffix is "#2". The change time 5000 appears nowhere; updatedAt is the index time,
  // 1714564800250 ms, as seconds.
  const Json expected = Json::parse(std::string(R"({
    "id": ")") + kId + R"(", "schemaVersion": 1, "name": "clip.mov", "category": "B-Roll",
    "summary": "Harbour at dawn", "rawDescription": "raw", "tags": ["harbour"],
    "scenes": [{"start": 0.0, "end": 1.0, "title": "A", "description": "a"},
               {"start": 1.0, "end": 2.0, "title": "B", "description": "b"},
               {"start": 2.0, "end": 3.0, "title": "C", "description": "c"}],
    "folderPath": "Trips/Harbour", "folderExplanation": "why", "duration": 12.5,
    "resolution": "1920x1080", "status": "completed", "latitude": 1.5, "longitude": -2.25,
    "createdAt": 1714564800.0, "updatedAt": 1714564800.25, "embedding": "AACAPw==",
    "sections": [{"sectionId": ")" + kId + R"(#2", "start": 2.0, "end": 3.0, "title": "C",
                  "description": "c", "embedding": "AAAAPw=="}],
    "thumbnail": {"path": "t.jpg", "sha256": "ab", "size": 3, "backend": "icloud"},
    "origin": "local", "originDeviceId": ")" + kDevice + R"("})");
  EXPECT_EQ(pushedJson(), expected);
}

TEST_F(CatalogSyncAdapterTest, PushVariants) {
  // One row of the table: change edits the fixture clip before it is stored, and check reads the
  // JSON pushed for it.
  struct Case {
    const char* name;
    std::function<void(VideoAsset&)> change;
    std::function<void(const Json&)> check;
  };
  const std::vector<Case> cases = {
      {"empty summary is pending with the key present",
       [](VideoAsset& c) { c.insights.summary.clear(); },
       [](const Json& j) {
         EXPECT_EQ(j.at("status"), "pending");
         EXPECT_EQ(j.at("summary"), "");
       }},
      {"no scenes give [] and no sections", [](VideoAsset& c) { c.insights.scenes.clear(); },
       [](const Json& j) {
         EXPECT_EQ(j.at("scenes"), Json::array());
         EXPECT_FALSE(j.contains("sections"));
       }},
      {"a missing file gives no origin", [](VideoAsset& c) { c.url = fileUrlFromPath("/nonexistent/gone.mov"); },
       [](const Json& j) {
         EXPECT_FALSE(j.contains("origin"));
         EXPECT_FALSE(j.contains("originDeviceId"));
         // The name follows the URL: the clip was still built with "clip.mov" as its file name,
         // yet "gone.mov" goes out.
         EXPECT_EQ(j.at("name"), "gone.mov");
       }},
      {"no creation date falls back to the index time", [](VideoAsset& c) { c.metadata.creationDate.reset(); },
       [](const Json& j) { EXPECT_EQ(j.at("createdAt"), 1714564800.25); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use the same id. Starting from an empty table keeps columns of the previous case
    // out of this one, and pushedJson expects exactly one change.
    exec("DELETE FROM videos;");
    VideoAsset clip = fixtureClip();
    c.change(clip);
    storeClip(clip);
    c.check(pushedJson());
  }
}

TEST_F(CatalogSyncAdapterTest, EmptyCloudVectorOfASceneIsNotReplacedByTheLocalOne) {
  VideoAsset clip = fixtureClip();
  // Scene 0 has a cloud vector that is present but empty. It still takes precedence over the local
  // {2}, and having nothing to send it yields no section. Scene 1 has no cloud vector at all, so
  // its local one is sent.
  clip.insights.scenes = {Scene{0, 1, "A", "a", std::vector<float>{2}, std::vector<float>{}},
                          Scene{1, 2, "B", "b", std::vector<float>{2}, std::nullopt}};
  const CatalogRecord r = CatalogSyncAdapter::recordFromAsset(clip, "not json");
  ASSERT_TRUE(r.sections);
  ASSERT_EQ(r.sections->size(), 1u);
  // The suffix is the scene's position in the clip, not the section's position in the list: the
  // only section is "#1", because scene 0 was left out.
  EXPECT_EQ(r.sections->front().sectionId, std::string(kId) + "#1");
  EXPECT_FALSE(r.thumbnail) << "unreadable file references give none";
}

TEST_F(CatalogSyncAdapterTest, DeletedRowIsPushedAsTheFourKeyTombstone) {
  storeClip(fixtureClip());
  store_->softDeleteAsset(*Uuid::fromString(kId), 1714564801500);
  // Both times are the deletion time, 1714564801500 ms as 1714564801.5 s. The clip's own creation
  // time and its thumbnail reference are dropped with the rest.
  EXPECT_EQ(pushedJson(), Json::parse(std::string(R"({"id": ")") + kId +
                                      R"(", "schemaVersion": 1, "createdAt": 1714564801.5, "updatedAt": 1714564801.5})"));
  EXPECT_TRUE(adapter_().localChanges(0, std::nullopt).front().deleted);
}

TEST_F(CatalogSyncAdapterTest, KeysetFeedIncludesTheCursorTimeOnlyWithoutAnId) {
  storeClip(fixtureClip(), 7000);
  auto adapter = adapter_();
  // The cursor is a pair of time and id. Without an id, rows at exactly 7000 are included; with
  // one, a row at 7000 counts only if its id sorts after it. The clip's id does not sort after
  // itself, but it does sort after "0". localChangesSince has no id to break the tie and leaves
  // the cursor time out.
  EXPECT_EQ(adapter.localChanges(7000, std::nullopt).size(), 1u);
  EXPECT_TRUE(adapter.localChanges(7000, std::string(kId)).empty());
  EXPECT_EQ(adapter.localChanges(7000, std::string("0")).size(), 1u);
  EXPECT_TRUE(adapter.localChangesSince(7000).empty());
  EXPECT_EQ(adapter.updatedAt(std::string(kId)), 7000);
  // Ids are matched as UUIDs, so the upper-case spelling finds the same row, and text that is no
  // UUID gives no time instead of an error.
  EXPECT_EQ(adapter.updatedAt("6F9619FF-8B86-D011-B42D-00C04FC964FF"), 7000);
  EXPECT_EQ(adapter.updatedAt("not-a-uuid"), std::nullopt);
}

TEST_F(CatalogSyncAdapterTest, FailingStoreReadGivesNoChangesAndLogsAnError) {
  storeClip(fixtureClip());
  // Both tables go, so the clip reads and the memory block read fail alike.
  exec("DROP TABLE memory_blocks;");
  exec("ALTER TABLE videos RENAME TO videos_gone;");
  auto adapter = adapter_();
  // These reads do not throw. Their results look just like those of an empty catalog, so the error
  // lines counted below are what tells the two apart.
  EXPECT_TRUE(adapter.localChanges(0, std::nullopt).empty());
  EXPECT_TRUE(adapter.localChanges(0, std::string("a")).empty());
  EXPECT_EQ(adapter.updatedAt(kId), std::nullopt);
  EXPECT_TRUE(adapter.allFileRefs().empty());
  EXPECT_TRUE(MemoryBlockSyncAdapter(store_).localChanges(0, std::nullopt).empty());
  int errors = 0;
  for (const auto& line : logger_->lines()) errors += line.level == Logger::Level::error;
  EXPECT_GE(errors, 4);
}

// A record as another device would send it. It has a cloudEmbedding and no embedding, which
// decides where apply puts section vectors, and its updatedAt differs from the millisecond stamps
// that the tests pass to apply.
CatalogRecord receivedRecord() {
  CatalogRecord r(kId, 1, 1714564800.0, 1714564900.5);
  r.name = "beach.mov";
  r.category = "interview";
  r.summary = "Waves";
  r.scenes = std::vector<CatalogRecord::Scene>{{0, 1, "A", "a"}, {1, 2, "B", "b"}, {2, 3, "C", "c"}};
  r.cloudEmbedding = CatalogRecord::encodeEmbedding(std::vector<float>{9});
  r.resolution = "3840x2160";
  return r;
}

TEST_F(CatalogSyncAdapterTest, ApplyTable) {
  struct Case {
    const char* name;
    std::function<void(CatalogRecord&)> change;
    std::function<void(const VideoAsset&)> check;
  };
  // Declared before the table because some cases capture it by reference and read it when the loop
  // runs them.
  const std::string vec = CatalogRecord::encodeEmbedding(std::vector<float>{0.25f, 4});
  const std::vector<Case> cases = {
      {"no name gives the id as relative path", [](CatalogRecord& r) { r.name.reset(); },
       [](const VideoAsset& a) { EXPECT_EQ(a.relativePath, kId); }},
      {"upper-case X in the resolution", [](CatalogRecord& r) { r.resolution = "1920X1080"; },
       [](const VideoAsset& a) { EXPECT_EQ(a.metadata.resolution, (Size{1920, 1080})); }},
      {"a single number gives no resolution", [](CatalogRecord& r) { r.resolution = "1920"; },
       [](const VideoAsset& a) { EXPECT_FALSE(a.metadata.resolution); }},
      {"unknown category is Miscellaneous", [](CatalogRecord& r) { r.category = "Drone Footage"; },
       [](const VideoAsset& a) { EXPECT_EQ(a.category, VideoAsset::Category::misc); }},
      {"free-text category maps", [](CatalogRecord&) {},
       [](const VideoAsset& a) {
         EXPECT_EQ(a.category, VideoAsset::Category::interview);
         EXPECT_EQ(a.metadata.resolution, (Size{3840, 2160}));
         // Searching backwards from position 0 can match only at the start, so this says that the
         // URL is not a file URL: a received clip has no file on this device.
         EXPECT_EQ(a.url.rfind("file://", 0), std::string::npos);
       }},
      {"sections: '#abc' and no vector ignored, '#2' to the cloud vector",
       [&](CatalogRecord& r) {
         // The text after '#' picks the scene. "#abc" is no number and must not fall back to scene
         // 0, "#1" names a scene but brings no vector, and "#2" brings one. The record has no
         // embedding, so that vector lands in cloudEmbedding.
         r.sections = std::vector<CatalogRecord::Section>{
             {std::string(kId) + "#abc", 0, 1, "", "", vec},
             {std::string(kId) + "#1", 1, 2, "", "", std::nullopt},
             {std::string(kId) + "#2", 2, 3, "", "", vec}};
       },
       [](const VideoAsset& a) {
         ASSERT_EQ(a.insights.scenes.size(), 3u);
         EXPECT_FALSE(a.insights.scenes[0].cloudEmbedding);
         EXPECT_FALSE(a.insights.scenes[0].embedding);
         EXPECT_FALSE(a.insights.scenes[1].cloudEmbedding);
         EXPECT_EQ(a.insights.scenes[2].cloudEmbedding, (std::vector<float>{0.25f, 4}));
       }},
      {"with a record embedding the section vector goes to the scene's embedding",
       [&](CatalogRecord& r) {
         // The record still has its cloudEmbedding, so it is the presence of embedding alone that
         // sends the section vector to the scene's local field.
         r.embedding = CatalogRecord::encodeEmbedding(std::vector<float>{1});
         r.sections = std::vector<CatalogRecord::Section>{{std::string(kId) + "#2", 2, 3, "", "", vec}};
       },
       [](const VideoAsset& a) {
         EXPECT_EQ(a.insights.scenes[2].embedding, (std::vector<float>{0.25f, 4}));
         EXPECT_FALSE(a.insights.scenes[2].cloudEmbedding);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM videos;");
    CatalogRecord r = receivedRecord();
    c.change(r);
    adapter_().apply(r, 9000);
    std::optional<VideoAsset> stored = store_->asset(*Uuid::fromString(kId));
    // The next line dereferences the result, so a missing clip has to end the test here.
    ASSERT_TRUE(stored);
    c.check(*stored);
    // The row's stamp is the second argument of apply, not the record's updatedAt of 1714564900.5.
    EXPECT_EQ(adapter_().updatedAt(kId), 9000);
  }
}

TEST_F(CatalogSyncAdapterTest, ReceivedTimesComeBackAsSentToTheMillisecond) {
  // …800.25 times 1e9 in one double is …800.249999872 ns, which the millisecond text of the
  // store cut to …800.249. (The creation time is kept to the second by the store.)
  for (const double t : {1714564800.25, 1714564800.249, 1714564800.001, 1714564800.999, 1700000000.0, -1.5}) {
    SCOPED_TRACE(t);
    exec("DELETE FROM videos;");
    CatalogRecord r = receivedRecord();
    r.updatedAt = t;
    adapter_().apply(r, 9000);
    const std::optional<VideoAsset> stored = store_->asset(*Uuid::fromString(kId));
    ASSERT_TRUE(stored);
    // Rounding is needed because t * 1000 can fall just below the whole millisecond, and a cast
    // would then lose one. It also holds before 1970: -1.5 gives -1500.
    const auto millis = static_cast<std::int64_t>(std::llround(t * 1000));
    EXPECT_EQ(dates::toMillis(stored->lastIndexed), millis);
    // A received row is not offered back; changed here afterwards, it goes out with its time.
    EXPECT_TRUE(adapter_().localChanges(0, std::nullopt).empty());
    exec("UPDATE videos SET sync_origin = 'local';");
    const auto pushed = adapter_().localChanges(0, std::nullopt);
    ASSERT_EQ(pushed.size(), 1u);
    // Exact equality is meant, as a time that drifts at each round trip would look like a change.
    // The row was stamped 9000 by apply, so this also shows that the record's time is kept apart
    // from the row's.
    EXPECT_EQ(pushed[0].record.updatedAt, t);
  }
}

TEST_F(CatalogSyncAdapterTest, ApplyOfANonUuidIdChangesNothing) {
  CatalogRecord r = receivedRecord();
  r.id = "not-a-uuid";
  // With a photo id set, the second count below shows that the id is checked before the mapping is
  // written, not only before the clip is.
  r.photoCloudId = "p";
  auto adapter = adapter_();
  EXPECT_NO_THROW(adapter.apply(r, 1));
  EXPECT_NO_THROW(adapter.softDelete("nope"));
  EXPECT_NO_THROW(adapter.applyRemoteDelete("nope", 1));
  EXPECT_EQ(rows("SELECT count(*) FROM videos;")[0][0], "0");
  EXPECT_EQ(rows("SELECT count(*) FROM photo_cloud_ids;")[0][0], "0");
}

TEST_F(CatalogSyncAdapterTest, PhotoCloudIdKeepsTheNewestAndFailuresNameTheStatement) {
  auto adapter = adapter_();
  CatalogRecord r = receivedRecord();
  r.photoCloudId = "cloud-1";
  adapter.apply(r, 9000);
  r.photoCloudId = "cloud-2";
  adapter.apply(r, 9001);
  // A record without a photo id leaves the known mapping alone: after cloud-1, cloud-2 and none,
  // cloud-2 remains.
  r.photoCloudId.reset();
  adapter.apply(r, 9002);
  EXPECT_EQ(rows("SELECT video_id, cloud_id FROM photo_cloud_ids;"), (Rows{{kId, "cloud-2"}}));

  // The replacement table refuses one value, so the clip's row is written and only the mapping
  // that follows it fails.
  exec("DROP TABLE photo_cloud_ids; CREATE TABLE photo_cloud_ids (video_id TEXT PRIMARY KEY, cloud_id TEXT "
       "CHECK (cloud_id <> 'bad'));");
  r.photoCloudId = "bad";
  try {
    adapter.apply(r, 9003);
    FAIL() << "expected a failure";
  } catch (const SQLiteError& error) {
    EXPECT_EQ(error.domain(), "SQLiteDatabase");
    EXPECT_EQ(error.description().rfind("setPhotoCloudId", 0), 0u) << error.description();
    // SQLite keeps the primary code in the low byte of an extended one. A failed CHECK is 275, and
    // 275 & 0xff is 19, SQLITE_CONSTRAINT.
    EXPECT_EQ(error.code() & 0xff, SQLITE_CONSTRAINT);
  }
  // The two writes are not undone together. A caller that catches the error must expect the clip
  // to be stored already, with its new stamp.
  EXPECT_EQ(adapter.updatedAt(kId), 9003) << "the upserted row stays";
}

TEST_F(CatalogSyncAdapterTest, SoftDeletesStampTheRow) {
  auto adapter = adapter_();
  adapter.apply(receivedRecord(), 9000);
  adapter.applyRemoteDelete(kId, 9500);
  EXPECT_EQ(adapter.updatedAt(kId), 9500);
  adapter.softDelete(kId);
  EXPECT_EQ(adapter.updatedAt(kId), 9500) << "an already deleted row keeps its stamp";
  EXPECT_TRUE(adapter.allFileRefs().empty());
}

// The freshness checkpoint vouches for every synced row, so received rows and tombstones are
// listed as well, unlike the push feed.
TEST_F(CatalogSyncAdapterTest, RowStatesListReceivedRowsAndTombstonesBesideLocalOnes) {
  using RowState = sync_core::CatalogStoreAdapter::RowState;
  // Stored first, since storeClip stamps every row and would overwrite the 9000 and 9500 of the
  // others.
  storeClip(fixtureClip(), 5000);
  auto adapter = adapter_();
  // Sent in upper case on purpose: the states below list the ids in lower case, and in id order.
  const std::string received = "0A000000-0000-4000-8000-000000000001";
  const std::string deleted = "0B000000-0000-4000-8000-000000000002";
  for (const auto& id : {received, deleted}) {
    auto r = receivedRecord();
    r.id = id;
    adapter.apply(r, 9000);
  }
  adapter.applyRemoteDelete(deleted, 9500);
  ASSERT_EQ(adapter.localChanges(0, std::nullopt).size(), 1u);
  EXPECT_EQ(adapter.syncedRowStates(),
            (std::vector<RowState>{{"0a000000-0000-4000-8000-000000000001", 9000, false},
                                   {"0b000000-0000-4000-8000-000000000002", 9500, true},
                                   {kId, 5000, false}}));

  exec("ALTER TABLE videos RENAME TO videos_gone;");
  // No value is different from an empty list: a failed read must not pass for a catalog that holds
  // no rows.
  EXPECT_EQ(adapter.syncedRowStates(), std::nullopt);
}

TEST_F(CatalogSyncAdapterTest, FileReferenceWritesAndTheExplicitClear) {
  store_->upsert(fixtureClip());
  // The stamp of 100 lies far in the past, so a write that stamps the row shows as a greater value
  // and one that does not leaves 100. It is set again before each further check.
  exec("UPDATE videos SET updated_at = 100, sync_files_json = 'not json';");
  auto adapter = adapter_();
  const Uuid id = *Uuid::fromString(kId);
  auto all = adapter.allFileRefs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].refs, SyncFileRefs{}) << "unreadable text gives four absent references";

  // Because an empty set is ignored, references cannot be removed this way; that takes
  // clearSyncFileRefs.
  adapter.setSyncFileRefs(id, SyncFileRefs{});
  EXPECT_EQ(adapter.updatedAt(kId), 100) << "empty references write nothing";

  SyncFileRefs proxyOnly;
  proxyOnly.proxy = SyncFileRefs::FileRef{"Proxies/u/c.mov", "cd", 9, "icloud", "hevc", "f", kDevice};
  adapter.setSyncFileRefs(id, proxyOnly);
  EXPECT_GT(*adapter.updatedAt(kId), 100);
  EXPECT_EQ(adapter.allFileRefs()[0].refs, proxyOnly);

  exec("UPDATE videos SET updated_at = 100;");
  adapter.clearSyncFileRefs(id);
  // The cleared column holds an empty object, not NULL.
  EXPECT_EQ(rows("SELECT sync_files_json FROM videos;"), (Rows{{"{}"}}));
  EXPECT_GT(*adapter.updatedAt(kId), 100) << "the emptied set is pushed";
  EXPECT_FALSE(adapter.localChanges(0, std::nullopt).at(0).record.proxy);

  exec("UPDATE videos SET updated_at = 100;");
  adapter.setPreviews(id, {"/p/0.jpg", "/p/1.jpg"});
  EXPECT_EQ(adapter.allFileRefs()[0].previews, (std::vector<std::string>{"/p/0.jpg", "/p/1.jpg"}));
  EXPECT_EQ(adapter.updatedAt(kId), 100) << "previews do not stamp the row";
}

TEST_F(CatalogSyncAdapterTest, MemoryBlocksReceivedAreNeverOfferedBack) {
  MemoryBlockSyncAdapter adapter(store_);
  store_->upsertMemoryBlock("", "style", "short cuts");
  auto local = adapter.localChanges(0, std::nullopt);
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0].record.label, "style");
  EXPECT_EQ(local[0].record.content, "short cuts");
  EXPECT_EQ(local[0].record.schemaVersion, 1);
  EXPECT_DOUBLE_EQ(local[0].record.updatedAt, static_cast<double>(local[0].updatedAtMillis) / 1000.0);

  // The values are label, schema version, content, version and the record's time. That time is 0
  // here, while the rows below show 4000 and later: the stamp is the second argument of apply.
  adapter.apply({"people", 1, "Ana", 3, 0}, 4000);
  adapter.apply({"people", 1, "Ana, Bo", 4, 0}, 4100);
  // The label was never held here, yet a tombstone row is written for it, with empty content and
  // version 1.
  adapter.applyRemoteDelete("gone", 4200);
  adapter.apply({"style", 1, "long takes", 7, 0}, 4300);  // a local block overwritten remotely
  EXPECT_TRUE(adapter.localChanges(0, std::nullopt).empty());
  EXPECT_EQ(rows("SELECT label, content, version, updated_at_ms, origin, deleted FROM memory_blocks "
                 "WHERE thread_id = '' ORDER BY label;"),
            (Rows{{"gone", "", "1", "4200", "remote", "1"},
                  {"people", "Ana, Bo", "4", "4100", "remote", "0"},
                  {"style", "long takes", "7", "4300", "remote", "0"}}));
  EXPECT_EQ(adapter.updatedAt("gone"), 4200);
  EXPECT_EQ(adapter.updatedAt("none"), std::nullopt);

  // The row was marked remote by the last apply. The local edit marks it as this device's again,
  // which puts it back in the feed.
  store_->upsertMemoryBlock("", "style", "edited here");  // a local edit makes it offered again
  local = adapter.localChanges(0, std::nullopt);
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0].record.content, "edited here");
}

// The memory checkpoint vouches for every shared block: received ones and tombstones too, labels
// in their own case, and no thread's notes.
TEST_F(CatalogSyncAdapterTest, MemoryBlockStatesListEverySharedBlockAndNoThreadsNotes) {
  using RowState = sync_core::MemoryBlockStoreAdapter::RowState;
  MemoryBlockSyncAdapter adapter(store_);
  store_->upsertMemoryBlock("thread-1", "scratch", "not shared");
  adapter.apply({"People", 1, "Ana", 3, 0}, 4000);
  adapter.apply({"people", 1, "Bo", 1, 0}, 4100);
  adapter.applyRemoteDelete("gone", 4200);
  const auto states = adapter.syncedRowStates();
  ASSERT_TRUE(states);
  // Labels sort by byte value, so "People" comes before "gone" and "gone" before "people". The two
  // spellings are separate blocks, and the lower version of the second does not matter.
  EXPECT_EQ(*states, (std::vector<RowState>{{"People", 4000, false}, {"gone", 4200, true}, {"people", 4100, false}}));

  exec("ALTER TABLE memory_blocks RENAME TO memory_blocks_gone;");
  EXPECT_EQ(adapter.syncedRowStates(), std::nullopt);
}

}  // namespace
}  // namespace vantorel::catalogkit
