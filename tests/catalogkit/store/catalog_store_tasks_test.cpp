#include <gtest/gtest.h>

#include <functional>

#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/clip_fixtures.h"

namespace vantorel::catalogkit {
namespace {

using namespace testing;
using Rows = std::vector<std::vector<std::string>>;
using Type = ProcessingTaskType;
using Status = ProcessingTaskStatus;

class CatalogTasksTest : public ::testing::Test {
 protected:
  CatalogTasksTest() : file_(tmp_.file("catalog.sqlite3")), store_(file_) {}
  Rows rows(const std::string& sql) const { return RawConnection(file_).rows(sql); }
  void exec(const std::string& sql) const { RawConnection(file_).exec(sql); }
  ProcessingTask task(const VideoAsset& clip, Type type, Status status = Status::pending) {
    return ProcessingTask(clip.id(), CatalogStore::filePathOfUrl(clip.url), type, status,
                          std::nullopt, at(0), at(0));
  }
  VideoAsset clipWith(const std::string& path, const std::string& summary) {
    VideoAsset clip = makeClip(path, summary);
    clip.insights.scenes.clear();
    clip.insights.rawDescription.reset();
    // Written raw so that an undescribed-looking summary is stored as it is.
    store_.upsert(clip);
    exec("UPDATE videos SET summary = '" + summary + "', scenes_json = '[]' WHERE id = '" +
         clip.id().toString() + "';");
    return clip;
  }
  TempFolder tmp_;
  std::filesystem::path file_;
  CatalogStore store_;
};

TEST_F(CatalogTasksTest, CreatingTwiceKeepsTheFirstRowAndPendingReadsSkipForeignRows) {
  VideoAsset a = makeClip("/f/b.mov", "x"), b = makeClip("/f/a.mov", "x");
  store_.createTasksIfAbsent({task(a, Type::description), task(a, Type::embedding), task(b, Type::description)});
  store_.updateTaskStatus(ProcessingTask::makeTaskID(a.id(), Type::embedding), Status::completed,
                          std::string("done"));
  const Rows before = rows("SELECT * FROM processing_tasks ORDER BY task_id;");
  store_.createTasksIfAbsent({task(a, Type::embedding), task(a, Type::description)});
  EXPECT_EQ(rows("SELECT * FROM processing_tasks ORDER BY task_id;"), before);
  store_.updateTaskStatus("no such task", Status::failed, std::nullopt);

  exec("INSERT INTO processing_tasks VALUES ('odd1', '" + a.id().toString() +
       "', '/f/odd', 'scenes', 'Pending', NULL, 'x', 'x'),"
       "('odd2', 'not-a-uuid', '/f/odd', 'scenes', 'pending', NULL, 'x', 'x'),"
       "('odd3', '" + a.id().toLowerString() + "', '/f/lower', 'thumbnail', 'pending', NULL, 'x', 'x'),"
       "('odd4', '" + a.id().toLowerString() + "', '/f/lower', 'scenes', 'pending', NULL, 'bad', 'bad');");
  const auto descriptions = store_.pendingTasks(Type::description);
  ASSERT_EQ(descriptions.size(), 2u);
  EXPECT_EQ(descriptions[0].filePath(), "/f/a.mov") << "ordered by file path";
  const auto all = store_.allPendingTasks();
  ASSERT_EQ(all.size(), 3u) << "Pending, a non-UUID clip and an unknown type are skipped";
  EXPECT_EQ(all[0].taskType(), Type::description);
  EXPECT_EQ(all[2].taskType(), Type::scenes);
  EXPECT_EQ(all[2].videoID(), a.id()) << "a lower-case id parses";
  EXPECT_EQ(all[2].taskID(), ProcessingTask::makeTaskID(a.id(), Type::scenes));
  EXPECT_LT(std::chrono::system_clock::now() - all[2].updatedAt, std::chrono::minutes(1));
  EXPECT_EQ(store_.pendingVideoCount(), 4) << "distinct id texts in SQL, foreign rows included";

  store_.deleteTasks(a.id());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM processing_tasks WHERE video_id = '" + a.id().toString() + "';"),
            (Rows{{"0"}}));
}

TEST_F(CatalogTasksTest, RequeueMatchesFallbackTextsOnlyForClipsWithoutContent) {
  struct Case {
    const char* summary;
    const char* rawDescription;
    const char* scenesJson;
    Status status;
    Status expected;
  };
  const std::vector<Case> cases = {
      {"Video codec not supported — ProRes RAW", "", "[]", Status::failed, Status::pending},
      // Letters compare exactly and white space around the text does not count, as in the C++ test.
      {"VIDEO CODEC NOT SUPPORTED", "", "[]", Status::completed, Status::completed},
      {" \n Video codec not supported", " ", "[]", Status::failed, Status::pending},
      // A file with nothing to describe is failed, but a scan does not try it again.
      {"No video track found \u2014 file may be corrupted or in an unsupported format.", "", "[]", Status::failed,
       Status::failed},
      {"", "", "[]", Status::completed, Status::pending},
      {"Video codec not supported", "words", "[]", Status::failed, Status::failed},
      {"Video codec not supported", "", "[{\"start\":0}]", Status::failed, Status::failed},
      // The description service's own fallback names the file first: a failed clip is retried.
      {"Video file clip.mov could not be described automatically. Duration approximately 01:15.", "", "[]",
       Status::failed, Status::pending},
      {"Video file clip.mov could not be described automatically.", "", "[]", Status::completed, Status::pending},
      {"A real description", "", "[]", Status::completed, Status::completed},
      {"O'Brien's Cloud processing failed", "", "[]", Status::failed, Status::failed},
  };
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string path = "/f/" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".mov";  // in case order
    VideoAsset clip = makeClip(path, "placeholder");
    store_.upsert(clip);
    RawConnection db(file_);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db.get(), "UPDATE videos SET summary = ?, raw_description = ?, scenes_json = ? WHERE id = ?;",
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, cases[i].summary, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, cases[i].rawDescription, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, cases[i].scenesJson, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, clip.id().toString().c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    store_.createTasksIfAbsent({task(clip, Type::description, cases[i].status)});
    paths.push_back(path);
  }
  // Padding paths push the real ones across chunk boundaries: 1001 paths, three statements.
  std::vector<std::string> padded(993, "/nowhere.mov");
  padded.insert(padded.begin() + 500, paths.begin(), paths.end());
  EXPECT_EQ(store_.requeueEmptyDescriptions(padded), 3);
  const Rows statuses = rows("SELECT v.file_path, t.status, t.error_msg FROM processing_tasks t JOIN "
                             "videos v ON v.id = t.video_id ORDER BY v.file_path;");
  ASSERT_EQ(statuses.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(statuses[i][1], toRaw(cases[i].expected)) << cases[i].summary;
  }
  EXPECT_EQ(store_.requeueEmptyDescriptions({}), 0);
  const std::pair<const char*, bool> texts[] = {
      {"Unable to load video: x", true},
      {"unable to load video", false},
      {"\n  Unable to load video", true},
      {"Video file a.mov could not be described automatically. Resolution 1920x1080.", true},
      {"A harbour at dusk; a man says the clip could be described automatically later", false},
      {"O'Brien's Cloud processing failed", false},
  };
  for (const auto& [text, fallback] : texts) EXPECT_EQ(CatalogStore::isFallbackDescription(text), fallback) << text;
}

TEST_F(CatalogTasksTest, ResetsClearTheirColumnsRequeueTheirStagesAndKeepUpdatedAt) {
  VideoAsset clip = makeClip("/f/a.mov", "described");
  clip.insights.rawDescription = "raw";
  clip.insights.cloudEmbedding = {1};
  clip.insights.suggestedFolderComponents = std::vector<std::string>{"Travel"};
  clip.insights.folderRationale = "why";
  store_.upsert(clip);
  std::vector<ProcessingTask> tasks;
  for (Type t : allProcessingTaskTypes()) tasks.push_back(task(clip, t, Status::completed));
  exec("UPDATE videos SET updated_at = 7;");
  auto statuses = [&] {
    return rows("SELECT task_type, status FROM processing_tasks ORDER BY task_type;");
  };
  auto reset = [&] {
    exec("DELETE FROM processing_tasks;");
    store_.createTasksIfAbsent(tasks);
  };

  reset();
  store_.resetScenes();
  EXPECT_EQ(rows("SELECT scenes_json, summary, updated_at FROM videos;"), (Rows{{"[]", "described", "7"}}));
  EXPECT_EQ(store_.allSections().size(), 0u);
  EXPECT_EQ(statuses(), (Rows{{"description", "completed"}, {"embedding", "completed"},
                              {"folder_plan", "pending"}, {"scenes", "pending"}}));

  store_.upsert(makeClip("/f/b.mov", "second"));  // sections again
  reset();
  store_.resetEmbeddings();
  EXPECT_EQ(rows("SELECT COUNT(*) FROM videos WHERE embedding_blob IS NOT NULL OR cloud_embedding_blob IS NOT NULL;"),
            (Rows{{"0"}}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM video_sections WHERE embedding_blob IS NOT NULL OR cloud_embedding_blob IS NOT NULL;"),
            (Rows{{"0"}}));
  EXPECT_EQ(statuses()[1], (std::vector<std::string>{"embedding", "pending"}));

  reset();
  store_.regenerateScenes();  // the clip has a raw description: its description stays done
  EXPECT_EQ(statuses(), (Rows{{"description", "completed"}, {"embedding", "pending"},
                              {"folder_plan", "completed"}, {"scenes", "pending"}}));

  reset();
  const Rows kept = rows("SELECT tags_json, category, metadata_json, previews_json, chunk_frames_json, updated_at FROM videos ORDER BY id;");
  store_.resetAllDescriptions();
  EXPECT_EQ(rows("SELECT DISTINCT summary, raw_description, scenes_json, suggested_components_json, "
                 "folder_rationale, embedding_blob, cloud_embedding_blob FROM videos;"),
            (Rows{{"", "", "[]", "[]", "NULL", "NULL", "NULL"}}));
  EXPECT_EQ(rows("SELECT tags_json, category, metadata_json, previews_json, chunk_frames_json, updated_at FROM videos ORDER BY id;"),
            kept);
  EXPECT_EQ(rows("SELECT DISTINCT status FROM processing_tasks;"), (Rows{{"pending"}}));
}

TEST_F(CatalogTasksTest, ResetUndescribedMatchesTheFailureTextAnywhereAndPurgeOnlyThePlaceholder) {
  VideoAsset good = clipWith("/f/good.mov", "A described clip");
  const Rows before = rows("SELECT * FROM videos;");
  store_.createTasksIfAbsent({task(good, Type::description, Status::completed)});
  EXPECT_EQ(store_.resetUndescribedAssets(), 0);
  EXPECT_EQ(store_.purgeUndescribableAssets(), 0);
  EXPECT_EQ(rows("SELECT * FROM videos;"), before);
  EXPECT_EQ(rows("SELECT status FROM processing_tasks;"), (Rows{{"completed"}}));

  VideoAsset failed = clipWith("/f/failed.mov", "Video file failed.mov could not be described automatically.");
  VideoAsset blank = clipWith("/f/blank.mov", "  ");
  // A failed clip whatever its text: the notice of a file without pictures too.
  VideoAsset broken = clipWith("/f/broken.mov", "No video track found \u2014 file may be corrupted.");
  store_.createTasksIfAbsent({task(failed, Type::description, Status::failed),
                              task(blank, Type::embedding, Status::completed)});
  EXPECT_EQ(store_.resetUndescribedAssets(), 3);
  EXPECT_EQ(rows("SELECT file_path, summary FROM videos ORDER BY file_path;"),
            (Rows{{"/f/blank.mov", ""}, {"/f/broken.mov", ""}, {"/f/failed.mov", ""}, {"/f/good.mov", "A described clip"}}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM processing_tasks WHERE status = 'pending';"), (Rows{{"2"}}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM video_sections WHERE video_id != '" + good.id().toString() + "';"),
            (Rows{{"0"}}));

  // The purge tombstones live matches (changing updated_at for sync), counts an old tombstone
  // that still carries the text without writing it again, and removes tasks and sections.
  // Only the describer's placeholder counts: a description that mentions the words, in any case,
  // is a description and stays.
  exec("UPDATE videos SET raw_description = 'Video file failed.mov could not be described automatically. "
       "Duration approximately 00:04.' WHERE file_path = '/f/failed.mov';");
  VideoAsset old = clipWith("/f/old.mov", "Video file old.mov could not be described automatically.");
  store_.softDeleteAsset(old.id(), 3);
  VideoAsset sign = clipWith("/f/sign.mov", "A shop sign reads: could not be described automatically.");
  VideoAsset shouted = clipWith("/f/shouted.mov", "VIDEO FILE X COULD NOT BE DESCRIBED AUTOMATICALLY.");
  const std::int64_t before2 = dates::nowMillis();
  EXPECT_EQ(store_.purgeUndescribableAssets(), 2);
  for (const VideoAsset* kept : {&sign, &shouted}) {
    EXPECT_EQ(rows("SELECT deleted FROM videos WHERE id = '" + kept->id().toString() + "';"), (Rows{{"0"}}))
        << kept->url;
  }
  EXPECT_EQ(rows("SELECT file_path, deleted FROM videos WHERE id = '" + failed.id().toString() + "';"),
            (Rows{{"deleted://" + failed.id().toString(), "1"}}));
  EXPECT_GE(std::stoll(rows("SELECT updated_at FROM videos WHERE id = '" + failed.id().toString() + "';")[0][0]), before2);
  EXPECT_EQ(rows("SELECT updated_at FROM videos WHERE id = '" + old.id().toString() + "';"), (Rows{{"3"}}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM processing_tasks WHERE video_id = '" + failed.id().toString() + "';"),
            (Rows{{"0"}}));
}

TEST_F(CatalogTasksTest, StatisticsCountLiveClipsOnly) {
  auto empty = store_.overviewStats();
  EXPECT_EQ(empty.totalClips, 0);
  EXPECT_TRUE(empty.countsByCategory.empty());
  EXPECT_FALSE(empty.minDuration || empty.maxDuration || empty.earliestIndexed || empty.latestIndexed);
  EXPECT_EQ(store_.embeddingCoverage(), (std::pair<std::int64_t, std::int64_t>{0, 0}));

  VideoAsset a = makeClip("/f/a.mov", "a");  // duration 12.5, embedding, scenes
  a.lastIndexed = at(1714564800250);
  store_.upsert(a);
  VideoAsset b = makeClip("/f/b.mov", "b");
  b.metadata.duration.reset();
  b.insights.embedding.clear();
  b.insights.cloudEmbedding = {1};
  b.insights.scenes.clear();
  b.insights.rawDescription = "raw only";
  b.lastIndexed = at(1714564900000);
  store_.upsert(b);
  VideoAsset c = makeClip("/f/c.mov", "c");
  c.insights.scenes.clear();
  c.category = VideoAsset::Category::misc;
  store_.upsert(c);
  // A long clip's chunk frames, stored ahead of its description: no clip of the library yet.
  VideoAsset stub = makeClip("/f/stub.mov", "");
  stub.insights.rawDescription.reset();
  stub.insights.scenes.clear();
  stub.insights.embedding.clear();
  stub.insights.chunkFramePaths = {{"0", {"stub/0.jpg"}}};
  stub.metadata.duration = 600;
  store_.upsert(stub);
  EXPECT_EQ(store_.allAssetsForSearch().size(), 3u) << "the stub is nothing to search";
  exec("UPDATE videos SET metadata_json = '{\"duration\":\"40\",\"rawMetadata\":{}}' WHERE id = '" +
       c.id().toString() + "';");
  VideoAsset gone = makeClip("/f/gone.mov", "gone");
  gone.metadata.duration = 999;
  gone.insights.previewImagePaths = {"/p/g.jpg"};
  store_.upsert(gone);
  store_.softDeleteAsset(gone.id(), 1);
  // Two NULL categories and one stored "Miscellaneous" end in one entry; the schema forbids
  // NULL, so the rows come from an older writer's table.
  exec("CREATE TABLE scratch AS SELECT * FROM videos; DROP TABLE video_sections; DROP TABLE videos; "
       "CREATE TABLE videos AS SELECT * FROM scratch; UPDATE videos SET category = NULL WHERE id IN ('" +
       a.id().toString() + "', '" + b.id().toString() + "');"
       "UPDATE videos SET previews_json = '[\"/p/a.jpg\"]' WHERE id = '" + a.id().toString() + "';"
       "UPDATE videos SET previews_json = 'broken' WHERE id = '" + b.id().toString() + "';");

  const auto stats = store_.overviewStats();
  EXPECT_EQ(stats.totalClips, 3);
  EXPECT_EQ(stats.countsByCategory, (std::map<std::string, std::int64_t>{{"Miscellaneous", 3}}));
  EXPECT_EQ(stats.minDuration, 12.5);
  EXPECT_EQ(stats.maxDuration, 40) << "a duration text still counts through the CAST";
  EXPECT_EQ(stats.earliestIndexed, at(1714564800250));
  EXPECT_EQ(stats.latestIndexed, at(1714564900000));
  EXPECT_EQ(store_.embeddingCoverage(), (std::pair<std::int64_t, std::int64_t>{2, 3}));
  EXPECT_EQ(store_.analyzedAssetCount(), 2) << "a: scenes; b: raw description; c: neither";
  const auto previews = store_.allPreviewPaths();
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0], (std::pair<std::string, std::vector<std::string>>{"/f/a.mov", {"/p/a.jpg"}}));
}

// The sidebar's count of clips done with every stage, over the table the lightweight reads skip.
TEST_F(CatalogTasksTest, FullyProcessedCountNeedsEveryStage) {
  const auto clip = [this](const std::string& name, const std::function<void(VideoAsset&)>& change) {
    VideoAsset c = makeClip("/f/" + name + ".mov", name);
    c.insights.rawDescription = "A boat leaves at dawn.";
    change(c);
    store_.upsert(c);
    return c;
  };
  clip("full", [](VideoAsset&) {});
  clip("cloudOnly", [](VideoAsset& c) {
    c.insights.cloudEmbedding = c.insights.embedding;
    c.insights.embedding.clear();
  });
  clip("blankDescription", [](VideoAsset& c) { c.insights.rawDescription = " \n\t "; });
  clip("noDescription", [](VideoAsset& c) { c.insights.rawDescription.reset(); });
  clip("noScenes", [](VideoAsset& c) { c.insights.scenes.clear(); });
  clip("noEmbedding", [](VideoAsset& c) { c.insights.embedding.clear(); });
  const VideoAsset gone = clip("gone", [](VideoAsset&) {});
  store_.softDeleteAsset(gone.id(), 1);
  EXPECT_EQ(store_.fullyProcessedCount(), 2) << "full and cloudOnly";
}

// A damaged metadata text is skipped like any unreadable value; it must not take the
// durations of every other clip with it.
TEST_F(CatalogTasksTest, ABrokenMetadataTextIsSkippedByTheDurationStatistic) {
  VideoAsset a = makeClip("/f/a.mov", "a");  // duration 12.5
  VideoAsset b = makeClip("/f/b.mov", "b");
  b.metadata.duration = 30;
  VideoAsset broken = makeClip("/f/broken.mov", "broken");
  for (const VideoAsset& clip : {a, b, broken}) store_.upsert(clip);
  exec("UPDATE videos SET metadata_json = '{\"duration\": 99' WHERE id = '" +
       broken.id().toString() + "';");

  const auto stats = store_.overviewStats();
  EXPECT_EQ(stats.totalClips, 3);
  EXPECT_EQ(stats.minDuration, 12.5);
  EXPECT_EQ(stats.maxDuration, 30);
}

}  // namespace
}  // namespace vantorel::catalogkit
