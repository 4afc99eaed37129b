#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/clip_fixtures.h"

namespace vantorel::catalogkit {
namespace {

using namespace testing;
using Rows = std::vector<std::vector<std::string>>;

class CatalogSyncTest : public ::testing::Test {
 protected:
  CatalogSyncTest() : file_(tmp_.file("catalog.sqlite3")), store_(file_) {}
  Rows rows(const std::string& sql) const { return RawConnection(file_).rows(sql); }
  void exec(const std::string& sql) const { RawConnection(file_).exec(sql); }
  TempFolder tmp_;
  std::filesystem::path file_;
  CatalogStore store_;
};

std::vector<std::string> idsOf(const std::vector<CatalogStore::SyncRow>& rows) {
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.asset.id().toLowerString());
  return ids;
}

TEST_F(CatalogSyncTest, CompositeCursorBreaksTiesOnTheLowerCasedIdAcrossPages) {
  // Ten clips, most sharing one updated_at, paged two at a time through the composite cursor.
  std::vector<std::string> expected;
  std::vector<std::pair<std::int64_t, std::string>> keyed;
  for (int i = 0; i < 10; ++i) {
    VideoAsset clip = makeClip("/f/" + std::to_string(i) + ".mov", "c");
    store_.upsert(clip);
    const std::int64_t t = i < 7 ? 1000 : 1000 + i;
    exec("UPDATE videos SET updated_at = " + std::to_string(t) + " WHERE id = '" +
         clip.id().toString() + "';");
    keyed.emplace_back(t, clip.id().toLowerString());
  }
  store_.softDeleteAsset(*Uuid::fromString(keyed[3].second), 1000);  // a tombstone stays in the feed
  std::sort(keyed.begin(), keyed.end());
  for (const auto& k : keyed) expected.push_back(k.second);

  std::vector<std::string> paged;
  std::int64_t cursorTime = 0;
  std::string cursorId;
  for (int guard = 0; guard < 20; ++guard) {
    auto page = store_.syncChangedRows(cursorTime, cursorId);
    if (page.empty()) break;
    if (page.size() > 2) page.erase(page.begin() + 2, page.end());
    for (const auto& row : page) paged.push_back(row.asset.id().toLowerString());
    cursorTime = page.back().updatedAtMillis;
    cursorId = page.back().asset.id().toLowerString();
  }
  EXPECT_EQ(paged, expected);
  EXPECT_EQ(idsOf(store_.syncChangedRowsAfter(1000)),
            (std::vector<std::string>{expected[7], expected[8], expected[9]}));
  const auto all = store_.syncChangedRowsAfter(0);
  const auto tomb = std::find_if(all.begin(), all.end(), [](const auto& r) { return r.deleted; });
  ASSERT_NE(tomb, all.end()) << "tombstones are listed";
  EXPECT_EQ(tomb->updatedAtMillis, 1000);
  EXPECT_EQ(tomb->syncFilesJSON, "{}");
}

// A stopped run can leave a row holding only a long clip's chunk frames: neither the library nor
// another device sees it until the clip is described; its tombstone still syncs.
TEST_F(CatalogSyncTest, ChunkFrameStubsStayOutOfTheLibraryAndTheFeedsUntilDescribed) {
  struct Case {
    const char* name;
    const char* summary;
    std::optional<std::string> raw;
    bool frames;
    bool listed;
  } cases[] = {
      {"stub", "", std::nullopt, true, false},
      {"blank-stub", "  ", std::string(" "), true, false},
      {"line-break-stub", "\n\n", std::string("\r\n\t"), true, false},
      {"tab-stub", "\t", std::nullopt, true, false},
      {"unicode-space-stub", "\u00a0\u2028", std::string("\u3000\u2029\u0085"), true, false},
      {"blank-without-frames", "", std::nullopt, false, true},
      {"described-with-frames", "Boats at dawn", std::nullopt, true, true},
      {"raw-with-frames", "", std::string("Boats"), true, true},
  };
  std::map<std::string, VideoAsset> clips;
  std::vector<std::string> listed;
  for (const Case& c : cases) {
    VideoAsset clip = makeClip(std::string("/f/") + c.name + ".mov", "");
    clip.insights.summary = c.summary;
    clip.insights.rawDescription = c.raw;
    if (c.frames) clip.insights.chunkFramePaths = {{"0", {"a-c0-0.jpg"}}, {"1", {"a-c1-0.jpg"}}};
    store_.upsert(clip);
    clips.emplace(c.name, clip);
    if (c.listed) listed.push_back(clip.id().toLowerString());
  }
  auto libraryIds = [&] {
    std::vector<std::string> ids;
    for (const VideoAsset& clip : store_.allAssetsForLibrary()) ids.push_back(clip.id().toLowerString());
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  auto sorted = [](std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  EXPECT_EQ(libraryIds(), sorted(listed));
  EXPECT_EQ(sorted(idsOf(store_.syncChangedRowsAfter(0))), sorted(listed));
  EXPECT_EQ(sorted(idsOf(store_.syncChangedRows(0, ""))), sorted(listed));

  // Described, the stub joins both; deleted, the other stub's tombstone is in the feed.
  VideoAsset described = clips.at("stub");
  described.insights.summary = "A harbour at dawn";
  store_.upsert(described);
  listed.push_back(described.id().toLowerString());
  EXPECT_EQ(libraryIds(), sorted(listed));
  const VideoAsset& gone = clips.at("blank-stub");
  store_.softDeleteAsset(gone.id(), 5'000'000'000'000);
  listed.push_back(gone.id().toLowerString());
  EXPECT_EQ(sorted(idsOf(store_.syncChangedRowsAfter(0))), sorted(listed));
  EXPECT_EQ(sorted(idsOf(store_.syncChangedRows(0, ""))), sorted(listed));
}

TEST_F(CatalogSyncTest, ThreeRowsWithATieOnUpdatedAt) {
  // Ids chosen so that A sorts before B in lower case; stored upper-case.
  const Uuid a = *Uuid::fromString("aaaaaaaa-0000-4000-8000-000000000000");
  const Uuid b = *Uuid::fromString("bbbbbbbb-0000-4000-8000-000000000000");
  const Uuid c = *Uuid::fromString("cccccccc-0000-4000-8000-000000000000");
  for (const auto& [id, t] : std::vector<std::pair<Uuid, int>>{{a, 1000}, {b, 1000}, {c, 1001}}) {
    store_.upsert(makeClip("/f/" + id.toString() + ".mov", "x", id));
    exec("UPDATE videos SET updated_at = " + std::to_string(t) + " WHERE id = '" + id.toString() + "';");
  }
  struct Case {
    std::int64_t time;
    std::string id;
    std::vector<std::string> expected;
  };
  for (const Case& k : std::vector<Case>{{1000, a.toLowerString(), {b.toLowerString(), c.toLowerString()}},
                                         {1000, b.toLowerString(), {c.toLowerString()}},
                                         {1001, c.toLowerString(), {}},
                                         {999, "", {a.toLowerString(), b.toLowerString(), c.toLowerString()}}}) {
    EXPECT_EQ(idsOf(store_.syncChangedRows(k.time, k.id)), k.expected) << k.time << " " << k.id;
  }
  EXPECT_EQ(idsOf(store_.syncChangedRowsAfter(1000)), std::vector<std::string>{c.toLowerString()});
  EXPECT_EQ(store_.updatedAt(b), 1000);
  EXPECT_EQ(store_.updatedAt(Uuid::random()), std::nullopt);
}

TEST_F(CatalogSyncTest, RemoteApplyIsLastWriterWinsAgainstTombstonesOnly) {
  VideoAsset local = makeClip("/local/a.mov", "local summary");
  local.insights.previewImagePaths = {"/p/local.jpg"};
  store_.upsert(local);
  exec("UPDATE videos SET sync_files_json = '{\"proxy\":1}';");

  // Onto a live row: content overwritten without time comparison; path, previews, metadata and
  // an embedding the remote clip lacks stay.
  VideoAsset remote = makeClip("/elsewhere/a.mov", "remote summary", local.id());
  remote.insights.embedding.clear();
  remote.insights.previewImagePaths = {"/p/remote.jpg"};
  remote.metadata.codec = "prores";
  remote.category = VideoAsset::Category::interview;
  store_.upsertSynced(remote, 5, std::nullopt);
  EXPECT_EQ(rows("SELECT file_path, summary, category, previews_json, hex(embedding_blob) != '', "
                 "updated_at, sync_files_json, json_extract(metadata_json, '$.codec') FROM videos;"),
            (Rows{{"/local/a.mov", "remote summary", "Interview", "[\"/p/local.jpg\"]", "1", "5",
                   "{\"proxy\":1}", "hevc"}}));

  // A tombstone at t = 100 wins against equal and older clips, loses to a newer one.
  store_.softDeleteAsset(local.id(), 100);
  const Rows tomb = rows("SELECT * FROM videos;");
  store_.upsertSynced(remote, 100, std::nullopt);
  store_.upsertSynced(remote, 99, std::nullopt);
  EXPECT_EQ(rows("SELECT * FROM videos;"), tomb);
  store_.upsertSynced(remote, 101, std::string("{\"thumbnail\":2}"));
  EXPECT_EQ(rows("SELECT file_path, deleted, updated_at, sync_files_json FROM videos;"),
            (Rows{{"remote://" + local.id().toLowerString(), "0", "101", "{\"thumbnail\":2}"}}));
  EXPECT_EQ(store_.sectionsForVideoID(local.id()).size(), 2u) << "sections come with the apply";
}

TEST_F(CatalogSyncTest, ANewRemoteClipGetsThePlaceholderPathAndEmptyRefs) {
  VideoAsset remote = makeClip("/their/mac/b.mov", "from elsewhere");
  remote.metadata.location = VideoAsset::GeoCoordinate{1.5, -2.5};
  store_.upsertSynced(remote, 42, std::nullopt);
  EXPECT_EQ(rows("SELECT file_path, updated_at, deleted, sync_files_json, latitude, longitude FROM videos;"),
            (Rows{{"remote://" + remote.id().toLowerString(), "42", "0", "{}", "1.5", "-2.5"}}));
  const auto read = store_.asset(remote.id());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->url, "remote://" + remote.id().toLowerString());
  EXPECT_TRUE(read->fileExists() == false);
}

TEST_F(CatalogSyncTest, AFailingApplyLeavesNothingBehind) {
  VideoAsset remote = makeClip("/x/c.mov", "remote");
  remote.insights.scenes = {Scene{1, 2, "same", "a", {}, {}}, Scene{1, 2, "same", "b", {}, {}}};
  EXPECT_THROW(store_.upsertSynced(remote, 7, std::nullopt), SQLiteError);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM videos;"), (Rows{{"0"}}));
}

TEST_F(CatalogSyncTest, SoftDeleteRemovesDerivedRowsAndKeepsTheFirstDeletionTime) {
  VideoAsset clip = makeClip("/f/a.mov", "d");
  store_.upsert(clip);
  store_.createTasksIfAbsent({ProcessingTask(clip.id(), "/f/a.mov", ProcessingTaskType::embedding,
                                             ProcessingTaskStatus::pending, std::nullopt, at(0), at(0))});
  store_.softDeleteAsset(clip.id(), 10);
  store_.softDeleteAsset(clip.id(), 20);
  EXPECT_EQ(rows("SELECT file_path, deleted, updated_at FROM videos;"),
            (Rows{{"deleted://" + clip.id().toString(), "1", "10"}}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM video_sections;"), (Rows{{"0"}}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM processing_tasks;"), (Rows{{"0"}}));
}

TEST_F(CatalogSyncTest, FileReferencesPreviewsAndCloudIds) {
  VideoAsset clip = makeClip("/f/a.mov", "d");
  store_.upsert(clip);
  exec("UPDATE videos SET updated_at = 1;");
  store_.updatePreviews(clip.id(), {"/p/1.jpg"});
  EXPECT_EQ(rows("SELECT previews_json, updated_at FROM videos;"), (Rows{{"[\"/p/1.jpg\"]", "1"}}));
  const std::string refs =
      "{\"hlsProxy\":{\"backend\":\"b\",\"path\":\"p\",\"sha256\":\"s\",\"size\":3}}";
  store_.updateSyncFiles(clip.id(), refs);
  EXPECT_GT(std::stoll(rows("SELECT updated_at FROM videos;")[0][0]), 1);
  const SyncFileRefs decoded = store_.syncFileRefs(clip.id());
  ASSERT_TRUE(decoded.hlsProxy);
  EXPECT_EQ(decoded.hlsProxy->size, 3);
  store_.updateSyncFiles(clip.id(), "not json");
  EXPECT_TRUE(store_.syncFileRefs(clip.id()).isEmpty());
  EXPECT_EQ(store_.syncFilesJSON("no such id"), "{}");

  exec("INSERT INTO videos (id, file_path, relative_path, category, summary, tags_json, "
       "metadata_json, last_indexed, previews_json) VALUES ('not-a-uuid', '/z', 'z', 'x', 's', "
       "'[]', '{}', 'x', '[1]');");
  const auto all = store_.allPreviewAndSyncFiles();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].previews, std::vector<std::string>{"/p/1.jpg"});
  EXPECT_EQ(all[0].syncFilesJSON, "not json");

  EXPECT_EQ(store_.cloudID("v"), std::nullopt);
  store_.setPhotoCloudId("cloud-1", "v");
  store_.setPhotoCloudId("cloud-2", "v");
  EXPECT_EQ(store_.cloudID("v"), "cloud-2");
}

TEST_F(CatalogSyncTest, MemoryFeedListsOnlyLocalSharedBlocksAfterItsCursor) {
  store_.upsertMemoryBlock("", "b", "1");
  store_.upsertMemoryBlock("", "a", "2");
  store_.upsertMemoryBlock("thread", "c", "scoped");
  store_.applyRemoteMemoryBlock("r", "from elsewhere", 7, 3);
  exec("UPDATE memory_blocks SET updated_at_ms = 50 WHERE origin = 'local';");
  using Row = CatalogStore::MemoryBlockSyncRow;
  EXPECT_EQ(store_.memoryBlockSyncRows(0, std::nullopt),
            (std::vector<Row>{{"a", "2", 1, 50, false}, {"b", "1", 1, 50, false}}));
  EXPECT_EQ(store_.memoryBlockSyncRows(50, std::string("a")), (std::vector<Row>{{"b", "1", 1, 50, false}}));
  EXPECT_TRUE(store_.memoryBlockSyncRows(50, std::string("b")).empty());
  EXPECT_EQ(store_.memoryBlockUpdatedAt("r"), 3);
  EXPECT_EQ(store_.memoryBlockUpdatedAt("c"), std::nullopt) << "only shared blocks";

  store_.applyRemoteMemoryBlock("a", "overwritten", 9, 10);  // no conflict decision here
  EXPECT_EQ(rows("SELECT content, version, updated_at_ms, origin FROM memory_blocks WHERE label = 'a';"),
            (Rows{{"overwritten", "9", "10", "remote"}}));
  store_.applyRemoteMemoryBlockDelete("new", 11);
  EXPECT_EQ(rows("SELECT content, version, deleted FROM memory_blocks WHERE label = 'new';"),
            (Rows{{"", "1", "1"}}));
}

}  // namespace
}  // namespace vantorel::catalogkit
