#pragma once

#include <memory>

#include "catalogkit/describe/embedding_generating.h"
#include "catalogkit/describe/insight_generating.h"
#include "catalogkit/models/folder_planning.h"
#include "catalogkit/pipeline/cloud_job_processing.h"

namespace vantorel::catalogkit {

class SearchResponseGenerating;

// The services of one configuration, on the machine or in the cloud. The pipeline owner hands
// the first four to the pipeline and sets its job service from the last.
struct ServiceBundle {
  std::shared_ptr<InsightGenerating> insightService;
  std::shared_ptr<EmbeddingGenerating> embeddingService;
  std::shared_ptr<EmbeddingGenerating> secondaryEmbeddingService;  // may be null
  std::shared_ptr<FolderPlanning> folderPlanner;
  std::shared_ptr<SearchResponseGenerating> searchResponder;
  std::shared_ptr<CloudJobProcessing> jobService;  // null for processing on the machine
};

}  // namespace vantorel::catalogkit
