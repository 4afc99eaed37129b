// The cloud job engine's ingest into a real SQLite catalog through the catalog sync adapter: a
// job's result describes a clip and changes nothing else of it.
#include <gtest/gtest.h>

#include "catalogkit/data/file_url.h"
#include "catalogkit/store/clip_fixtures.h"
#include "catalogkit/sync/catalog_sync_adapter.h"
#include "sync_core/jobs/job_doubles.h"

namespace vantorel::catalogkit {
namespace {

using namespace testing;
using sync_core::CloudJobEngine;
using sync_core::JobStatus;
using sync_core::JournaledJob;
using sync_core::TaskResult;
namespace doubles = sync_core::testing;

const char* kClip = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
// The half second is exact in binary, so the stamp checked below, kNow * 1000, is 1750000000500
// with no rounding.
constexpr double kNow = 1750000000.5;
const char* kRefs =
    R"({"proxy":{"backend":"icloud","fingerprint":"fp","path":"Proxies/abc/6f9619ff-8b86-d011-b42d-00c04fc964ff.mov",)"
    R"("profile":"hevc","sha256":"cd","size":900},"thumbnail":{"backend":"icloud","path":"t.jpg","sha256":"ab","size":3}})";

// Runs the job engine against fakes for the service, uploader, journal and clock, but with a real
// catalog behind the adapter. Engines are built on demand; the journal, service and store they
// share belong to the fixture, so a test can prepare them first and inspect them after.
class JobIngestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<CatalogStore>(tmp_.file("catalog.sqlite3"), logger_);
    VideoAsset clip = makeClip(tmp_.file("harbour.mov").string(), "Old summary", *Uuid::fromString(kClip));
    // Category and catalog path get values that the job's result does not carry. Its folder is
    // "Travel/Norway", so an ingest that overwrote the path would be noticed.
    clip.category = VideoAsset::Category::interview;
    clip.catalogRelativePath = "Trips/Harbour";
    store_->upsert(clip);
    store_->updateSyncFiles(clip.id(), kRefs);
    // Read back from the store, so later comparisons are against the clip as the catalog returns
    // it, not as it was built in memory.
    original_ = *store_->asset(clip.id());
  }

  std::unique_ptr<CloudJobEngine> engine() {
    return std::make_unique<CloudJobEngine>("user-1", api_, std::make_shared<doubles::FakeUploader>(), journal_,
                                            std::make_shared<CatalogSyncAdapter>(store_), clock_.function(),
                                            [] { return std::string("ref"); }, lines_.sink());
  }

  // The entry and the served result have to agree: "job-1" is the job whose status the tests set,
  // and "t-1" and kClip reappear in result().
  void journalJob() {
    JournaledJob row;
    row.jobRef = "ref";
    row.userId = "user-1";
    row.jobId = "job-1";
    row.status = JournaledJob::Status::submitted;
    row.videos = {{kClip, "harbour.mov", 12.5, std::nullopt, 4, "t-1", std::nullopt}};
    row.createdAt = kNow - 600;
    journal_->put(row);
  }

  // A finished task whose name, texts and folder all differ from the stored clip, so kept and
  // replaced values can be told apart. Only its second scene has a vector, which covers both
  // cases.
  static TaskResult result() {
    TaskResult task;
    task.id = "t-1";
    task.clientRef = kClip;
    task.videoName = "served-name.mov";
    task.status = "completed";
    task.summary = "Boats leave the harbour at dawn";
    task.tags = std::vector<std::string>{"boats", "dawn"};
    task.rawDescription = "The full description";
    task.folderPath = "Travel/Norway";
    task.folderExplanation = "a harbour trip";
    task.embedding = std::vector<float>{0.5f, 0.25f};
    task.scenes = std::vector<TaskResult::Scene>{{0, 3, "Dock", "boats at the dock", std::nullopt},
                                                 {3, 12.5, "Sea", "open water", std::vector<float>{1.0f, -2.0f}}};
    return task;
  }

  TempFolder tmp_;
  std::shared_ptr<CapturingLogger> logger_ = std::make_shared<CapturingLogger>();
  std::shared_ptr<CatalogStore> store_;
  std::optional<VideoAsset> original_;
  doubles::FakeClock clock_{kNow};
  std::shared_ptr<doubles::InMemoryJournal> journal_ = std::make_shared<doubles::InMemoryJournal>();
  std::shared_ptr<doubles::FakeJobAPI> api_ = std::make_shared<doubles::FakeJobAPI>();
  doubles::Lines lines_;
};

TEST_F(JobIngestTest, AnIngestedClipKeepsItsCategoryCatalogPathAndFileRefs) {
  journalJob();
  api_->setStatus("job-1", JobStatus{"completed", {result()}});
  // The first count is the one ingested job. Its journal entry is then gone, so a later pass does
  // not apply it again.
  EXPECT_EQ(engine()->reconcile(), (CloudJobEngine::ReconcileResult{1, 0, 0, 0, 0}));
  EXPECT_FALSE(journal_->row("ref"));
  EXPECT_TRUE(lines_.all().empty());

  const VideoAsset after = *store_->asset(*Uuid::fromString(kClip));
  // Kept.
  EXPECT_EQ(after.category, VideoAsset::Category::interview);
  EXPECT_EQ(after.catalogRelativePath, "Trips/Harbour");
  EXPECT_EQ(store_->syncFileRefs(*Uuid::fromString(kClip)), SyncFileRefs::decode(kRefs));
  // The comparison above would also hold for two empty sets. This shows that there really were
  // references to keep.
  EXPECT_TRUE(store_->syncFileRefs(*Uuid::fromString(kClip)).proxy);
  EXPECT_EQ(after.url, original_->url);
  EXPECT_EQ(after.relativePath, original_->relativePath);
  EXPECT_EQ(after.metadata.duration, original_->metadata.duration);
  EXPECT_EQ(after.insights.embedding, original_->insights.embedding) << "the local vector";
  // The result's description.
  EXPECT_EQ(after.insights.summary, "Boats leave the harbour at dawn");
  EXPECT_EQ(after.insights.tags, (std::vector<std::string>{"boats", "dawn"}));
  EXPECT_EQ(after.insights.rawDescription, "The full description");
  // The service's folder becomes a suggestion, split at the slash, while the catalog path checked
  // above stays "Trips/Harbour".
  EXPECT_EQ(after.insights.suggestedFolderComponents, (std::vector<std::string>{"Travel", "Norway"}));
  EXPECT_EQ(after.insights.folderRationale, "a harbour trip");
  EXPECT_EQ(after.insights.cloudEmbedding, (std::vector<float>{0.5f, 0.25f}));
  ASSERT_EQ(after.insights.scenes.size(), 2u);
  EXPECT_EQ(after.insights.scenes[1].title, "Sea");
  EXPECT_EQ(after.insights.scenes[1].cloudEmbedding, (std::vector<float>{1.0f, -2.0f}))
      << "the service's section vector is a cloud vector";
  EXPECT_FALSE(after.insights.scenes[1].embedding);
  // The row is stamped with the time of the engine's clock, not with one the store takes for
  // itself.
  EXPECT_EQ(store_->updatedAt(*Uuid::fromString(kClip)), static_cast<std::int64_t>(kNow * 1000));
}

TEST_F(JobIngestTest, AFailingCatalogReadIsLoggedAsAnErrorAndKeepsTheJob) {
  journalJob();
  api_->setStatus("job-1", JobStatus{"completed", {result()}});
  // Done after SetUp has stored the clip, so it is the ingest's own access to the catalog that
  // fails.
  RawConnection(tmp_.file("catalog.sqlite3")).exec("ALTER TABLE videos RENAME TO videos_gone;");

  // The job is counted nowhere, and it is neither removed from the journal nor closed at the
  // service, so its result can still be fetched.
  EXPECT_EQ(engine()->reconcile(), (CloudJobEngine::ReconcileResult{0, 0, 0, 0, 0}));
  EXPECT_TRUE(journal_->row("ref")) << "the row waits for the next pass";
  EXPECT_TRUE(api_->closed().empty());
  ASSERT_EQ(lines_.all().size(), 1u);
  // Only the start is compared, as the text after the colon comes from the error itself.
  EXPECT_TRUE(lines_.all()[0].starts_with(std::string("[CloudJobEngine] ingest apply FAILED id=") + kClip + ": "));
  int errors = 0;
  for (const auto& line : logger_->lines())
    errors += line.level == Logger::Level::error && line.text.find("Catalog row read failed") != std::string::npos;
  // The store logs the failed read once, in addition to the engine's own line. The failure must
  // reach the engine as such and not pass for a clip the catalog does not hold, which would be
  // inserted.
  EXPECT_EQ(errors, 1);
}

TEST_F(JobIngestTest, AClipTheCatalogDoesNotHoldIsInsertedFromTheResult) {
  const std::string other = "0b1e1d7e-1111-4222-8333-944445555666";
  TaskResult task = result();
  task.id = "t-2";
  task.clientRef = other;
  JournaledJob row;
  row.jobRef = "ref";
  row.userId = "user-1";
  row.videos = {{other, "x.mov", std::nullopt, std::nullopt, 1, "t-2", std::nullopt}};
  // Calls ingest directly, so neither the journal nor the service needs an entry for this job.
  EXPECT_EQ(engine()->ingest(row, {task}), (CloudJobEngine::IngestResult{1, 0}));
  const VideoAsset inserted = *store_->asset(*Uuid::fromString(other));
  // The result's name wins over the "x.mov" of the journal row. The result has no category, so the
  // new clip gets misc.
  EXPECT_EQ(inserted.relativePath, "served-name.mov");
  EXPECT_EQ(inserted.category, VideoAsset::Category::misc);
  EXPECT_EQ(inserted.insights.summary, "Boats leave the harbour at dawn");
}

}  // namespace
}  // namespace vantorel::catalogkit
