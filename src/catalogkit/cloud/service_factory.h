#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "catalogkit/cloud/api_client.h"
#include "catalogkit/cloud/job_status_provider.h"
#include "catalogkit/data/catalog_configuration.h"
#include "catalogkit/pipeline/service_bundle.h"
#include "platform/log/logger.h"

namespace vantorel::catalogkit {

class MLXDescriptionService;

// Builds a processing run's services, each phase on the machine or through the processing API
// as the configuration says. Without a client every cloud phase runs on the machine. Loads no
// model and sends no request; nothing is cached between calls.
struct ServiceFactory {
  struct Environment {
    std::function<std::uint64_t()> physicalMemoryBytes;  // null: the system's
    std::shared_ptr<const Logging> logger;               // null: the default Logger
  };

  static ServiceBundle makeServices(const CatalogConfiguration& configuration, std::shared_ptr<APIClient> client,
                                    std::shared_ptr<JobStatusProviding> jobStatusProvider,
                                    const Environment& environment = {});
  static std::shared_ptr<InsightGenerating> makeInsightService(const CatalogConfiguration& configuration,
                                                               const std::shared_ptr<APIClient>& client,
                                                               const Environment& environment = {});
  static std::shared_ptr<EmbeddingGenerating> makeEmbeddingService(const CatalogConfiguration& configuration,
                                                                   const std::shared_ptr<APIClient>& client,
                                                                   const Environment& environment = {});
  static std::shared_ptr<FolderPlanning> makeFolderPlanner(const CatalogConfiguration& configuration,
                                                           const std::shared_ptr<APIClient>& client,
                                                           const Environment& environment = {});
  static std::shared_ptr<SearchResponseGenerating> makeSearchResponder(const CatalogConfiguration& configuration,
                                                                       const std::shared_ptr<APIClient>& client,
                                                                       const Environment& environment = {});
  // A new on-device description service (its own embedding loader and inference gate).
  static std::shared_ptr<MLXDescriptionService> makeLocalDescriptionService(const CatalogConfiguration& configuration,
                                                                            const Environment& environment = {});
};

}  // namespace vantorel::catalogkit
