// Ingest of finished jobs: matching results to clips, the records written, their vectors, and
// what a failing catalog read or write does to the journal row.
#include <gtest/gtest.h>

#include "job_engine_fixture.h"

namespace vantorel::sync_core::testing {
namespace {

using Result = CloudJobEngine::ReconcileResult;
using Ingest = CloudJobEngine::IngestResult;

// Two floats are 8 bytes, which leaves a remainder of two and ends the text in one "=".
TEST(CloudJobEngineVectors, AKnownVectorGivesKnownBase64) {
  const std::vector<float> values{1.0f, -2.0f};
  // 1.0f = 00 00 80 3F, -2.0f = 00 00 00 C0, little-endian.
  EXPECT_EQ(CloudJobEngine::embeddingBase64(values), "AACAPwAAAMA=");
  // Three floats are 12 bytes, a multiple of three, so the 16 characters carry no padding.
  const std::vector<float> three{0.5f, 0.25f, 3.0f};
  EXPECT_EQ(CloudJobEngine::embeddingBase64(three), "AAAAPwAAgD4AAEBA");
  EXPECT_EQ(CloudJobEngine::embeddingBase64({}), "");
}

// The id comes from the first argument and not from the task's own id "t-1", and the one time
// passed in fills both time fields of the record.
TEST(CloudJobEngineRecords, TheRecordOfATaskResult) {
  TaskResult task;
  task.id = "t-1";
  task.videoName = "served.mov";
  task.status = "completed";
  task.summary = "Boats";
  task.tags = std::vector<std::string>{"harbour"};
  task.rawDescription = "raw";
  task.folderPath = "Travel";
  task.folderExplanation = "why";
  const CatalogRecord r = CloudJobEngine::makeCatalogRecord("clip-1", task, 1700000000.5);
  CatalogRecord expected("clip-1", 1, 1700000000.5, 1700000000.5);
  expected.name = "served.mov";
  expected.summary = "Boats";
  expected.tags = std::vector<std::string>{"harbour"};
  expected.rawDescription = "raw";
  expected.folderPath = "Travel";
  expected.folderExplanation = "why";
  expected.status = "completed";
  // Comparing the whole record also catches a field that is set without a source in the result,
  // which separate field checks would miss.
  EXPECT_EQ(r, expected) << "no scenes, no vector: none of either, and nothing else";

  // A vector that is present but empty is kept apart from an absent one: the record gets an empty
  // text here, where the case above has no value at all.
  task.embedding = std::vector<float>{};
  EXPECT_EQ(CloudJobEngine::makeCatalogRecord("clip-1", task, 0).cloudEmbedding, "")
      << "an empty vector gives an empty text";
  // The same distinction for scenes: an empty list stays a present, empty list. Sections behave
  // differently and are absent when no scene has a vector to put in one.
  task.scenes = std::vector<TaskResult::Scene>{};
  const CatalogRecord noScenes = CloudJobEngine::makeCatalogRecord("clip-1", task, 0);
  EXPECT_EQ(noScenes.scenes, std::vector<CatalogRecord::Scene>{});
  EXPECT_EQ(noScenes.sections, std::nullopt);
}

// All scenes are recorded, but only those with a vector become sections. The number in a section
// id is the scene's index in the full list, not a running count of sections: the two sections here
// are "clip-1#1" and "clip-1#3", not "#0" and "#1". Numbering by section would break the link back
// to the scene.
TEST(CloudJobEngineRecords, FourScenesWithVectorsOnTheSecondAndFourthGiveSectionsOneAndThree) {
  TaskResult task;
  task.id = "t";
  task.status = "completed";
  task.scenes = std::vector<TaskResult::Scene>{{0, 1, "s0", "d0", std::nullopt},
                                               {1, 2, "s1", "d1", std::vector<float>{1.0f, -2.0f}},
                                               {2, 3, "s2", "d2", std::nullopt},
                                               {3, 4.5, "s3", "d3", std::vector<float>{0.5f, 0.25f, 3.0f}}};
  const CatalogRecord r = CloudJobEngine::makeCatalogRecord("clip-1", task, 5);
  ASSERT_TRUE(r.scenes);
  EXPECT_EQ(r.scenes->size(), 4u);
  // The scene in the record holds times, title and description but no vector; the vector's text is
  // found in the matching section alone.
  EXPECT_EQ((*r.scenes)[3], (CatalogRecord::Scene{3, 4.5, "s3", "d3"}));
  ASSERT_TRUE(r.sections);
  EXPECT_EQ(*r.sections, (std::vector<CatalogRecord::Section>{{"clip-1#1", 1, 2, "s1", "d1", "AACAPwAAAMA="},
                                                              {"clip-1#3", 3, 4.5, "s3", "d3", "AAAAPwAAgD4AAEBA"}}));
}

TEST_F(JobEngineTest, AClientReferenceAndTaskIdConflictIsWrittenAsTheTaskIdsClip) {
  auto engine = makeEngine();
  JournaledJob row = submittedRow("r", "job-1", {"A", "B"});
  // The task names clip A by reference, but the journal holds its task id for clip B.
  row.videos[0].taskId = "t-other";
  row.videos[1].taskId = "t-1";
  journal->put(row);
  // Neither the id nor the reference is known to the row. It is not counted as a failure,
  // otherwise the row would have to stay in the journal.
  TaskResult unmatched = completedTask("t-none", "nobody", "Lost");
  TaskResult byRefOnly = completedTask("t-unknown", "A", "Only by reference");
  api->setStatus("job-1", JobStatus{"completed", {completedTask("t-1", "A", "Boats"), unmatched, byRefOnly}});

  // The first number counts clips written, not jobs: three results came in, and the conflicting
  // one and the one matched by reference make two.
  EXPECT_EQ(engine->reconcile(), (Result{2, 0, 0, 0, 0}));
  const auto applied = catalog->applied();
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[0].first.id, "B");
  EXPECT_EQ(applied[0].first.summary, "Boats");
  EXPECT_EQ(applied[1].first.id, "A") << "one match alone is that clip";
  EXPECT_EQ(lines.all(), (std::vector<std::string>{
                             "[CloudJobEngine] ingest: clientRef→A but taskId→B — conflict, using taskId match"}));
  EXPECT_FALSE(journal->row("r")) << "a result that matches no clip is skipped; the row goes all the same";
}

// A row is removed only when none of its results failed to be written. One failing clip does not
// stop the others: "b" is written in the first pass although "a", which comes before it, fails.
TEST_F(JobEngineTest, AnIngestWithOneFailingWriteKeepsTheRowAndTheNextPassFinishesIt) {
  auto engine = makeEngine();
  journal->put(submittedRow("r", "job-1", {"a", "b"}));
  api->setStatus("job-1", JobStatus{"completed", {completedTask("t-a", "a", "A"), completedTask("t-b", "b", "B")}});
  catalog->failWrites("a", true);

  // The clip that was written is counted, yet the row that stays behind appears in none of the
  // other counters.
  EXPECT_EQ(engine->reconcile(), (Result{1, 0, 0, 0, 0}));
  EXPECT_EQ(lines.all(), (std::vector<std::string>{"[CloudJobEngine] ingest apply FAILED id=a: disk I/O error"}));
  ASSERT_TRUE(journal->row("r"));
  EXPECT_EQ(journal->row("r")->status, JournaledJob::Status::submitted);
  EXPECT_TRUE(api->closed().empty()) << "the job is closed only once every result is in";

  catalog->failWrites("a", false);
  clock.advance(30);
  EXPECT_EQ(engine->reconcile(), (Result{2, 0, 0, 0, 0}));
  EXPECT_FALSE(journal->row("r"));
  EXPECT_EQ(api->closed(), (std::vector<std::string>{"job-1"}));
  // One write in the first pass plus two in the second. The repeat pass writes "b" again rather
  // than remembering it, so applying the same result twice has to be harmless.
  EXPECT_EQ(catalog->applied().size(), 3u);
}

// The current record is read before the result is laid over it. If that read fails, the clip
// counts as a failure (second number) and nothing is written, since a record built from the result
// alone would lose the clip's other fields.
TEST_F(JobEngineTest, AFailingCatalogReadIsLoggedAndKeepsTheRow) {
  auto engine = makeEngine();
  const JournaledJob row = submittedRow("r", "job-1", {"a"});
  catalog->failReads("a", true);
  EXPECT_EQ(engine->ingest(row, {completedTask("t-a", "a", "A")}), (Ingest{0, 1}));
  EXPECT_EQ(lines.all(), (std::vector<std::string>{"[CloudJobEngine] ingest apply FAILED id=a: database is locked"}));
  EXPECT_TRUE(catalog->applied().empty()) << "no partial record is written in place of the unread row";
}

// Ingest starts from the catalog's current record and replaces just the fields that a description
// carries. Every kept field gets a distinctive value here, so one that is lost in the merge shows
// up as a difference.
TEST_F(JobEngineTest, AnIngestedClipKeepsWhatTheResultDoesNotCarry) {
  auto engine = makeEngine();
  CatalogRecord current("a", 1, 1600000000.25, 1650000000);
  current.name = "harbour.mov";
  current.category = "Travel";
  current.summary = "old summary";
  current.scenes = std::vector<CatalogRecord::Scene>{{0, 9, "old", "old scene"}};
  current.duration = 42.0;
  current.resolution = "3840x2160";
  current.status = "pending";
  current.latitude = 59.9;
  current.longitude = 10.7;
  // Both vectors are set beforehand to show that they fare differently: the cloud one is replaced
  // by the result's, the local one is left out of the record that is written.
  current.embedding = "AACAPw==";
  current.cloudEmbedding = "AAAAQA==";
  current.thumbnail = CatalogRecord::FileRef{"CatalogFiles/a/thumb.jpg", "ab12", 2048, "icloud", std::nullopt, std::nullopt,
                                            std::nullopt};
  current.proxy = CatalogRecord::FileRef{"Proxies/abc/a.mov", "cd34", 900000, "icloud", "hevc", "fp-1", "dev-1"};
  current.hlsProxy = CatalogRecord::FileRef{"streams/a", "", 0, "tigris", "hls-aes128", std::nullopt, std::nullopt};
  current.previews = std::vector<CatalogRecord::FileRef>{
      {"CatalogFiles/a/p0.jpg", "ef", 10, "icloud", std::nullopt, std::nullopt, std::nullopt}};
  current.origin = "local";
  current.originDeviceId = "dev-1";
  catalog->put(current);

  // The row is handed straight to ingest and never put in the journal. Ingest reports its counts,
  // and removing the row is left to the reconcile pass.
  const JournaledJob row = submittedRow("r", "job-1", {"a"});
  EXPECT_EQ(engine->ingest(row, {completedTask("t-a", "a", "Boats at dawn")}), (Ingest{1, 0}));

  const auto applied = catalog->applied();
  ASSERT_EQ(applied.size(), 1u);
  const CatalogRecord& r = applied[0].first;
  // Kept: not part of a description.
  EXPECT_EQ(r.name, "harbour.mov");
  EXPECT_EQ(r.category, "Travel");
  EXPECT_EQ(r.createdAt, 1600000000.25);
  EXPECT_EQ(r.duration, 42.0);
  EXPECT_EQ(r.resolution, "3840x2160");
  EXPECT_EQ(r.latitude, 59.9);
  EXPECT_EQ(r.longitude, 10.7);
  EXPECT_EQ(r.thumbnail, current.thumbnail);
  EXPECT_EQ(r.proxy, current.proxy);
  EXPECT_EQ(r.hlsProxy, current.hlsProxy);
  EXPECT_EQ(r.previews, current.previews);
  EXPECT_EQ(r.origin, "local");
  EXPECT_EQ(r.originDeviceId, "dev-1");
  // Laid over: the result's description.
  EXPECT_EQ(r.summary, "Boats at dawn");
  EXPECT_EQ(r.rawDescription, "A long description of Boats at dawn");
  EXPECT_EQ(r.tags, (std::vector<std::string>{"harbour", "boats"}));
  EXPECT_EQ(r.folderPath, "Travel/Harbour");
  EXPECT_EQ(r.folderExplanation, "boats at a harbour");
  EXPECT_EQ(r.status, "completed");
  // The scene list is replaced as a whole, so the old scene does not survive next to the new one.
  EXPECT_EQ(r.scenes, (std::vector<CatalogRecord::Scene>{{0, 2.5, "Dock", "boats at the dock"}}));
  EXPECT_EQ(r.cloudEmbedding, CloudJobEngine::embeddingBase64(std::vector<float>{0.5f, -0.25f}));
  ASSERT_TRUE(r.sections);
  EXPECT_EQ(r.sections->at(0).sectionId, "a#0");
  // The update time moves to the engine's clock while createdAt above keeps its old value.
  EXPECT_EQ(r.updatedAt, kStart);
  EXPECT_EQ(r.embedding, std::nullopt) << "the store keeps its own local vector";
  // The write is stamped in whole milliseconds, whereas the record's own times are in seconds:
  // 1750000000.0 becomes 1750000000000.
  EXPECT_EQ(applied[0].second, static_cast<std::int64_t>(kStart * 1000));
}

// With no current record to build on, the written record equals the one made from the result
// alone, served name included.
TEST_F(JobEngineTest, AClipUnknownToTheCatalogGetsTheResultsRecordAlone) {
  auto engine = makeEngine();
  // In milliseconds this is 1700000000999.9, so cutting gives ...999 where rounding would give the
  // next full second. The record's own time keeps the whole fraction.
  clock.set(1700000000.9999);
  const TaskResult task = completedTask("t-a", "a", "Boats");
  EXPECT_EQ(engine->ingest(submittedRow("r", "job-1", {"a"}), {task}), (Ingest{1, 0}));
  const auto applied = catalog->applied();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].first, CloudJobEngine::makeCatalogRecord("a", task, 1700000000.9999));
  EXPECT_EQ(applied[0].second, 1700000000999) << "the fraction of a millisecond is dropped";
}

// The status is compared exactly, so "Completed" with a capital is no match, and neither is an
// empty text. Skipped results count as neither written nor failed, so they do not hold a row back
// in the journal.
TEST_F(JobEngineTest, ResultsThatAreNotCompletedAreSkipped) {
  auto engine = makeEngine();
  TaskResult a = completedTask("t-a", "a", "A");
  a.status = "Completed";
  TaskResult b = completedTask("t-b", "b", "B");
  b.status = "";
  EXPECT_EQ(engine->ingest(submittedRow("r", "job-1", {"a", "b"}), {a, b}), (Ingest{0, 0}));
  EXPECT_TRUE(catalog->applied().empty());
}

}  // namespace
}  // namespace vantorel::sync_core::testing
