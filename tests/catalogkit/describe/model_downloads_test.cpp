// Fetching the vision and embedding models through a loopback hub: cached models, progress
// mapping for the loading screen, and a failed download that never shows as complete.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "catalogkit/describe/embedding_container.h"
#include "description_test_support.h"
#include "embedding/tiny_embedding.h"
#include "vision/tiny_vlm.h"
#include "../models/served_models.h"

namespace vantorel::catalogkit {
namespace {

namespace fs = std::filesystem;
using testing::ServiceFixture;
using Preparation = MLXDescriptionService::Preparation;
using Readiness = MLXDescriptionService::ModelReadiness;

constexpr const char* kVision = "org/tiny-vlm";
constexpr const char* kEmbedder = "org/tiny-embedding";

class ModelDownloadsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new media::testing::TempDir();
    lm::testing::writeTinyVlm(folder_->path() / "vlm");
    std::ofstream(folder_->path() / "vlm" / "chat_template.jinja") << "{{ messages }}";
    lm::testing::writeTinyEmbeddingModel(folder_->path() / "embedder");
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  std::unique_ptr<MLXDescriptionService> make() {
    auto c = testing::pipelineSettings();
    c.modelIdentifier = kVision;
    c.embeddingModelIdentifier = kEmbedder;
    MLXDescriptionService::Environment e;
    e.visionLoader = &served_.loader();
    e.makeDownloader = [this] { return served_.downloader(); };
    return f_.make(std::move(c), std::move(e));
  }
  void serveBoth() {
    served_.serve(kVision, folder_->path() / "vlm");
    served_.serve(kEmbedder, folder_->path() / "embedder");
  }
  bool cached(const std::string& id) const { return ModelHub::isModelDownloadedIn(served_.cacheRoot(), id); }

  // Progress values as the caller receives them.
  struct Reports {
    std::mutex mutex;
    std::vector<double> values;
    MLXDescriptionService::Progress callback() {
      return [this](double v) {
        std::lock_guard lock(mutex);
        values.push_back(v);
      };
    }
  };

  std::vector<std::string> lines(const std::string& start) const {
    std::vector<std::string> out;
    for (const auto& l : f_.logger->lines()) {
      if (l.text.rfind(start, 0) == 0) out.push_back(l.text);
    }
    return out;
  }

  static inline media::testing::TempDir* folder_ = nullptr;
  ServiceFixture f_;
  testing::ServedModels served_;
};

TEST_F(ModelDownloadsTest, DownloadsMapProgressAndFetchEveryFileTheLoadsNeed) {
  serveBoth();
  auto service = make();
  Reports reports;
  EXPECT_EQ(service->prepareModels(Preparation::downloadOnly, reports.callback()), (Readiness{true, true}));
  EXPECT_TRUE(cached(kVision));
  EXPECT_TRUE(cached(kEmbedder));
  EXPECT_EQ(served_.hub().contentRequests("chat_template.jinja"), 1);
  EXPECT_EQ(served_.hub().contentRequests("1_Pooling/config.json"), 1);
  EXPECT_EQ(served_.hub().contentRequests("modules.json"), 0);  // not among the embedding patterns

  // Each logged percentage is the download's own fraction; the caller sees it scaled into its
  // share: the vision model 0 ... 0.8, the embedding model 0.8 ... 1.
  const std::vector<std::string> vision = lines("Downloading vision assets: ");
  const std::vector<std::string> embedder = lines("Downloading embedder assets: ");
  ASSERT_FALSE(vision.empty());
  ASSERT_FALSE(embedder.empty());
  ASSERT_EQ(reports.values.size(), vision.size() + embedder.size() + 1);
  const auto percent = [](const std::string& line) { return std::stoi(line.substr(line.rfind(' ') + 1)); };
  for (std::size_t i = 0; i < vision.size(); ++i) {
    EXPECT_EQ(static_cast<int>(reports.values[i] / 0.8 * 100 + 1e-9), percent(vision[i])) << vision[i];
  }
  for (std::size_t i = 0; i < embedder.size(); ++i) {
    const double v = reports.values[vision.size() + i];
    EXPECT_EQ(static_cast<int>((v - 0.8) / 0.2 * 100 + 1e-9), percent(embedder[i])) << embedder[i];
  }
  // The hub reports 0.9999 before the snapshot is complete: logged as 99%.
  EXPECT_NE(std::find(vision.begin(), vision.end(), "Downloading vision assets: 99%"), vision.end());
  EXPECT_EQ(vision.back(), "Downloading vision assets: 100%");
  EXPECT_EQ(reports.values.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(reports.values.begin(), reports.values.end()));
}

TEST_F(ModelDownloadsTest, CachedModelsReportTheirSharesAndAreNotFetchedAgain) {
  serveBoth();
  auto service = make();
  (void)service->prepareModels(Preparation::downloadOnly);
  const int requests = served_.hub().totalContentRequests();

  Reports reports;
  EXPECT_EQ(service->prepareModels(Preparation::downloadOnly, reports.callback()), (Readiness{true, true}));
  EXPECT_EQ(reports.values, (std::vector<double>{0.8, 1.0, 1.0}));
  EXPECT_EQ(lines("Vision model already cached — skipping download.").size(), 1u);
  EXPECT_EQ(lines("Embedding model already cached — skipping download.").size(), 1u);
  EXPECT_EQ(served_.hub().totalContentRequests(), requests);
}

TEST_F(ModelDownloadsTest, AFailedVisionDownloadStillFetchesTheEmbedderAndNeverReportsDone) {
  served_.serve(kEmbedder, folder_->path() / "embedder");
  auto service = make();
  Reports reports;
  const Readiness readiness = service->prepareModels(Preparation::downloadOnly, reports.callback());
  EXPECT_EQ(readiness, (Readiness{false, true}));
  EXPECT_FALSE(readiness.ready());
  EXPECT_TRUE(cached(kEmbedder));
  const auto warnings = f_.logger->texts(Logger::Level::warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("Vision model download failed: ", 0), 0u) << warnings[0];
  ASSERT_FALSE(reports.values.empty());
  // The embedding download's own 1.0 (mapped to 1.0) arrives; the closing 1.0 does not.
  EXPECT_EQ(std::count(reports.values.begin(), reports.values.end(), 1.0), 1);
  for (double v : reports.values) EXPECT_GE(v, 0.8);
}

TEST_F(ModelDownloadsTest, LoadModeLoadsTheEmbedderEvenWhenTheVisionModelFails) {
  served_.serve(kEmbedder, folder_->path() / "embedder");
  auto service = make();
  EXPECT_EQ(service->prepareModels(Preparation::load), (Readiness{false, true}));
  EXPECT_EQ(lines("Vision model prefetch failed: ").size(), 1u);
  EXPECT_TRUE(service->embedderLoader().isLoaded());

  served_.serve(kVision, folder_->path() / "vlm");
  auto again = make();
  EXPECT_EQ(again->prepareModels(Preparation::load), (Readiness{true, true}));
  EXPECT_TRUE(served_.loader().isCached(kVision));
}

TEST_F(ModelDownloadsTest, AFailedEmbeddingLoadIsNamedInTheReadiness) {
  served_.serve(kVision, folder_->path() / "vlm");
  auto service = make();
  EXPECT_EQ(service->prepareModels(Preparation::load), (Readiness{true, false}));
  EXPECT_EQ(lines("Embedding model warm-up failed: ").size(), 1u);
}

}  // namespace
}  // namespace vantorel::catalogkit
