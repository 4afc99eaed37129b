#include "catalogkit/cloud/service_factory.h"

#include <gtest/gtest.h>

#include "catalogkit/cloud/cloud_clip_services.h"
#include "catalogkit/cloud/cloud_job_service.h"
#include "catalogkit/cloud/cloud_search_responder.h"
#include "catalogkit/describe/mlx_description_service.h"
#include "catalogkit/models/thinking_folder_planner.h"
#include "catalogkit/search/search_llm_responder.h"

namespace vantorel::catalogkit {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

struct NoToken final : AccessTokenProvider {
  std::string accessToken(std::stop_token) override { throw std::runtime_error("must not be asked"); }
};
struct NeverJobs final : JobStatusProviding {
  CloudTaskStatus waitForCompletion(const std::string&, std::stop_token) override { return {}; }
};

template <typename T, typename P>
bool is(const std::shared_ptr<P>& p) {
  return std::dynamic_pointer_cast<T>(p) != nullptr;
}

ServiceFactory::Environment memory(std::uint64_t bytes) {
  ServiceFactory::Environment environment;
  environment.physicalMemoryBytes = [bytes] { return bytes; };
  return environment;
}

TEST(ServiceFactoryTest, DecisionTable) {
  using B = ProcessingBackend;
  const struct {
    const char* name;
    B vlm, embedding, planner, search;
    EmbeddingMode mode;
    bool client;
    bool cloudInsight, cloudEmbedding, secondary, cloudPlanner, cloudSearch, jobService;
  } cases[] = {
      {"all local, no client", B::local, B::local, B::local, B::local, EmbeddingMode::local, false,
       false, false, false, false, false, false},
      {"all local, client", B::local, B::local, B::local, B::local, EmbeddingMode::local, true,
       false, false, false, false, false, false},
      {"cloud vlm, no client", B::cloud, B::local, B::local, B::local, EmbeddingMode::local, false,
       false, false, false, false, false, false},
      {"cloud vlm, client", B::cloud, B::local, B::local, B::local, EmbeddingMode::local, true,
       true, false, false, false, false, true},
      {"cloud planner only", B::local, B::local, B::cloud, B::local, EmbeddingMode::local, true,
       false, false, false, true, false, true},
      {"both mode, local embedder", B::local, B::local, B::local, B::local, EmbeddingMode::both, true,
       false, false, false, false, false, false},
      {"both mode, cloud embedder", B::local, B::cloud, B::local, B::local, EmbeddingMode::both, true,
       false, true, true, false, false, false},
      {"both mode, cloud embedder, no client", B::local, B::cloud, B::local, B::local, EmbeddingMode::both, false,
       false, false, true, false, false, false},
      {"cloud search", B::local, B::local, B::local, B::cloud, EmbeddingMode::local, true,
       false, false, false, false, true, false},
      {"everything cloud", B::cloud, B::cloud, B::cloud, B::cloud, EmbeddingMode::cloud, true,
       true, true, false, true, true, true},
  };
  const auto client = std::make_shared<APIClient>("https://api.example.com", std::make_shared<NoToken>());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogConfiguration configuration;
    configuration.vlm.backend = c.vlm;
    configuration.embedding.backend = c.embedding;
    configuration.embedding.embeddingMode = c.mode;
    configuration.folderPlanner.backend = c.planner;
    configuration.search.backend = c.search;
    const auto bundle =
        ServiceFactory::makeServices(configuration, c.client ? client : nullptr, nullptr, memory(32 * kGiB));
    EXPECT_EQ(is<CloudInsightService>(bundle.insightService), c.cloudInsight);
    EXPECT_EQ(is<MLXDescriptionService>(bundle.insightService), !c.cloudInsight);
    EXPECT_EQ(is<CloudEmbeddingService>(bundle.embeddingService), c.cloudEmbedding);
    EXPECT_EQ(is<MLXDescriptionService>(bundle.embeddingService), !c.cloudEmbedding);
    EXPECT_EQ(bundle.secondaryEmbeddingService != nullptr, c.secondary);
    if (bundle.secondaryEmbeddingService) {
      EXPECT_TRUE(is<MLXDescriptionService>(bundle.secondaryEmbeddingService));
    }
    EXPECT_EQ(is<CloudFolderPlanner>(bundle.folderPlanner), c.cloudPlanner);
    EXPECT_EQ(is<ThinkingFolderPlanner>(bundle.folderPlanner), !c.cloudPlanner);
    EXPECT_EQ(is<CloudSearchResponder>(bundle.searchResponder), c.cloudSearch);
    EXPECT_EQ(is<SearchLLMResponder>(bundle.searchResponder), !c.cloudSearch);
    EXPECT_EQ(bundle.jobService != nullptr, c.jobService);
    // Separate on-device instances, never one shared between phases.
    EXPECT_NE(std::dynamic_pointer_cast<void>(bundle.insightService), std::dynamic_pointer_cast<void>(bundle.embeddingService));
    if (bundle.secondaryEmbeddingService) {
      EXPECT_NE(bundle.secondaryEmbeddingService, bundle.embeddingService);
    }
  }
}

TEST(ServiceFactoryTest, JobServiceAndOnDeviceParameters) {
  const auto client = std::make_shared<APIClient>("https://api.example.com", std::make_shared<NoToken>());
  CatalogConfiguration configuration;
  configuration.vlm.backend = ProcessingBackend::cloud;
  configuration.folderPlanner.modelIdentifier = "planner/model";
  configuration.folderPlanner.enableThinking = true;
  configuration.search.modelIdentifier = "search/model";
  const auto given = std::make_shared<NeverJobs>();
  auto bundle = ServiceFactory::makeServices(configuration, client, given, memory(32 * kGiB));
  const auto jobs = std::dynamic_pointer_cast<CloudJobService>(bundle.jobService);
  ASSERT_TRUE(jobs);
  EXPECT_EQ(jobs->jobStatusProvider(), given);
  EXPECT_EQ(jobs->maxConcurrentVideos(), 5);
  bundle = ServiceFactory::makeServices(configuration, client, nullptr, memory(32 * kGiB));
  EXPECT_TRUE(is<PollingJobStatusProvider>(std::dynamic_pointer_cast<CloudJobService>(bundle.jobService)->jobStatusProvider()));

  const auto planner = std::dynamic_pointer_cast<ThinkingFolderPlanner>(bundle.folderPlanner);
  ASSERT_TRUE(planner);
  ThinkingFolderPlanner::Configuration expectedPlanner{"planner/model", std::nullopt, "main", 0.7f, 0.8f, 256, 1.0f,
                                                       configuration.folderPlanner.systemPrompt,
                                                       configuration.folderPlanner.userPromptTemplate, true};
  EXPECT_EQ(planner->configuration(), expectedPlanner);

  const auto search = std::dynamic_pointer_cast<SearchLLMResponder>(bundle.searchResponder);
  ASSERT_TRUE(search);
  EXPECT_EQ(search->mode(), SearchLLMResponder::Mode::director);
  EXPECT_EQ(search->configuration().modelIdentifier, "search/model");
  EXPECT_EQ(search->configuration().maxGeneratedTokens, 5000);
  EXPECT_EQ(search->configuration().maxSummaryCharacters, 220);

  const auto local = std::dynamic_pointer_cast<MLXDescriptionService>(bundle.embeddingService);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->configuration().maxGeneratedTokens, 4096);
  EXPECT_EQ(local->configuration().videoMaxPixels, 640000);
  EXPECT_EQ(local->configuration().chunkExportStrategy, MLXDescriptionService::ChunkExportStrategy::framesOnly);
  EXPECT_EQ(local->configuration().embeddingModelIdentifier, configuration.embedding.modelIdentifier);
}

TEST(ServiceFactoryTest, FramesPerBatchByPhysicalMemory) {
  // The kernel reports a little less than what is installed, so the tiers round up to whole GiB.
  const struct {
    std::uint64_t bytes;
    int frames;
  } cases[] = {{8 * kGiB, 2}, {15 * kGiB, 2}, {16 * kGiB - 1, 4}, {16 * kGiB, 4},
               {23 * kGiB, 4}, {24 * kGiB - 1, 8}, {24 * kGiB, 8}, {64 * kGiB, 8}};
  for (const auto& c : cases) {
    const auto service = ServiceFactory::makeLocalDescriptionService(CatalogConfiguration{}, memory(c.bytes));
    EXPECT_EQ(service->configuration().maxFramesPerBatch, c.frames) << c.bytes;
  }
}

}  // namespace
}  // namespace vantorel::catalogkit
