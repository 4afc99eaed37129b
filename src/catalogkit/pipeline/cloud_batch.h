#pragma once

#include <cstdint>
#include <stop_token>
#include <vector>

#include "catalogkit/pipeline/cloud_job_processing.h"
#include "catalogkit/pipeline/description_batch.h"
#include "catalogkit/pipeline/progress_observer.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"

namespace vantorel::catalogkit {

class CatalogStore;

// The clip with a cloud result merged in: the result's insights, the clip's own previews when
// the result brings none, and the folder plan's components and explanation when there is one.
VideoAsset mergeCloudResult(const VideoAsset& clip, const CloudJobProcessing::VideoResult& result);

struct CloudBatchResult {
  std::vector<VideoAsset> clips;  // the input's clips, same order, each merged
  std::vector<PersistFailure> persistFailures;
};

// All clips as one cloud batch. Each described clip is merged and written to the catalog the
// moment the service hands over its result, so a batch that fails later keeps what was paid
// for; clips that failed carry the user text of their failure as summary and are not written.
CloudBatchResult processCloudBatch(const VideoProcessingPipeline& pipeline, CloudJobProcessing& jobService,
                                   const std::vector<VideoAsset>& clips, CatalogStore& store,
                                   const VideoProcessingPipeline::Options& options,
                                   const ProgressObserverAdapter& observer, std::int64_t clipsTotal,
                                   std::int64_t clipsOffset, std::stop_token stop);

}  // namespace vantorel::catalogkit
