#include "catalogkit/cloud/service_factory.h"

#include "catalogkit/cloud/cloud_clip_services.h"
#include "catalogkit/cloud/cloud_job_service.h"
#include "catalogkit/cloud/cloud_search_responder.h"
#include "catalogkit/describe/frame_sampler.h"
#include "catalogkit/describe/memory_budget.h"
#include "catalogkit/describe/mlx_description_service.h"
#include "catalogkit/models/thinking_folder_planner.h"
#include "catalogkit/search/search_llm_responder.h"
#include "platform/system/memory_info.h"

namespace vantorel::catalogkit {
namespace {

std::shared_ptr<const Logging> loggerOf(const ServiceFactory::Environment& environment) {
  return environment.logger ? environment.logger : std::make_shared<Logger>();
}

bool isCloud(ProcessingBackend backend) { return backend == ProcessingBackend::cloud; }

}  // namespace

std::shared_ptr<MLXDescriptionService> ServiceFactory::makeLocalDescriptionService(
    const CatalogConfiguration& configuration, const Environment& environment) {
  const std::uint64_t memory =
      environment.physicalMemoryBytes ? environment.physicalMemoryBytes() : system::physicalMemoryBytes();
  return std::make_shared<MLXDescriptionService>(
      MLXDescriptionService::Configuration::pipelinePreset(configuration, memory), loggerOf(environment),
      MemoryBudgetTracker::shared());
}

std::shared_ptr<InsightGenerating> ServiceFactory::makeInsightService(const CatalogConfiguration& configuration,
                                                                      const std::shared_ptr<APIClient>& client,
                                                                      const Environment& environment) {
  if (isCloud(configuration.vlm.backend) && client) {
    const auto logger = loggerOf(environment);
    return std::make_shared<CloudInsightService>(client, std::make_shared<FrameSampler>(logger), configuration,
                                                 logger);
  }
  return makeLocalDescriptionService(configuration, environment);
}

std::shared_ptr<EmbeddingGenerating> ServiceFactory::makeEmbeddingService(const CatalogConfiguration& configuration,
                                                                          const std::shared_ptr<APIClient>& client,
                                                                          const Environment& environment) {
  if (isCloud(configuration.embedding.backend) && client) {
    return std::make_shared<CloudEmbeddingService>(client, configuration, loggerOf(environment));
  }
  return makeLocalDescriptionService(configuration, environment);
}

std::shared_ptr<FolderPlanning> ServiceFactory::makeFolderPlanner(const CatalogConfiguration& configuration,
                                                                  const std::shared_ptr<APIClient>& client,
                                                                  const Environment& environment) {
  if (isCloud(configuration.folderPlanner.backend) && client) {
    return std::make_shared<CloudFolderPlanner>(client, configuration, loggerOf(environment));
  }
  const auto& phase = configuration.folderPlanner;
  ThinkingFolderPlanner::Configuration planner;
  planner.modelIdentifier = phase.modelIdentifier;
  planner.drafterModelIdentifier = phase.drafterModelIdentifier;
  planner.modelRevision = "main";
  planner.temperature = 0.7f;
  planner.topP = 0.8f;
  planner.maxGeneratedTokens = 256;
  planner.repetitionPenalty = 1.0f;
  planner.systemPrompt = phase.systemPrompt;
  planner.userPromptTemplate = phase.userPromptTemplate;
  planner.enableThinking = phase.enableThinking;
  return std::make_shared<ThinkingFolderPlanner>(std::move(planner), loggerOf(environment));
}

std::shared_ptr<SearchResponseGenerating> ServiceFactory::makeSearchResponder(
    const CatalogConfiguration& configuration, const std::shared_ptr<APIClient>& client,
    const Environment& environment) {
  if (isCloud(configuration.search.backend) && client) return std::make_shared<CloudSearchResponder>(client);
  return std::make_shared<SearchLLMResponder>(SearchLLMResponder::Configuration::serviceFactoryLocal(configuration),
                                              loggerOf(environment), SearchLLMResponder::Mode::director);
}

ServiceBundle ServiceFactory::makeServices(const CatalogConfiguration& configuration,
                                           std::shared_ptr<APIClient> client,
                                           std::shared_ptr<JobStatusProviding> jobStatusProvider,
                                           const Environment& environment) {
  ServiceBundle bundle;
  if ((isCloud(configuration.vlm.backend) || isCloud(configuration.folderPlanner.backend)) && client) {
    const auto logger = loggerOf(environment);
    bundle.jobService = std::make_shared<CloudJobService>(client, jobStatusProvider,
                                                          std::make_shared<FrameSampler>(logger), configuration,
                                                          logger, 5);
  }
  if (configuration.embedding.embeddingMode == EmbeddingMode::both && isCloud(configuration.embedding.backend)) {
    bundle.secondaryEmbeddingService = makeLocalDescriptionService(configuration, environment);
  }
  bundle.insightService = makeInsightService(configuration, client, environment);
  bundle.embeddingService = makeEmbeddingService(configuration, client, environment);
  bundle.folderPlanner = makeFolderPlanner(configuration, client, environment);
  bundle.searchResponder = makeSearchResponder(configuration, client, environment);
  return bundle;
}

}  // namespace vantorel::catalogkit
