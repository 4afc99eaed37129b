/*
 * Turns one batch of clips into described clips plus the failures met while persisting them. The
 * route is chosen once per batch: a cloud job service if the pipeline has one, otherwise the
 * on-device describer, and with neither the clips come back unchanged. On the device route the
 * shared describer is configured before its vision model is warmed up, then the clips become jobs
 * with frame estimates. Those estimates, together with the totals and offsets of the whole run,
 * let one batch report its progress as a part of that run.
 */
#include <algorithm>
#include <cmath>

#include "catalogkit/data/file_url.h"
#include "catalogkit/pipeline/cloud_batch.h"
#include "catalogkit/pipeline/description_batch.h"
#include "catalogkit/pipeline/scope_exit.h"
#include "catalogkit/store/catalog_store.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;

// A catalog at /lib/catalog.db without a configured root gives /lib/Previews.
fs::path VideoProcessingPipeline::previewsFolder(const Options& options, const CatalogStore& store) {
  return options.previewsRoot.value_or(store.databaseURL().parent_path() / "Previews");
}

VideoProcessingPipeline::DescriptionStageResult VideoProcessingPipeline::describeBatchInCloud(
    const std::vector<VideoAsset>& assets, CatalogStore& store, const Options& options,
    const ProgressObserverAdapter& observer, std::int64_t totalClips, std::int64_t clipsDoneBefore,
    CloudJobProcessing& jobService, std::stop_token stop) const {
  if (assets.empty()) return {};
  CloudBatchResult cloud =
      processCloudBatch(*this, jobService, assets, store, options, observer, totalClips, clipsDoneBefore, stop);
  return {std::move(cloud.clips), std::move(cloud.persistFailures)};
}

VideoProcessingPipeline::DescriptionStageResult VideoProcessingPipeline::runDescriptionStage(
    const std::vector<VideoAsset>& assets, const fs::path& libraryRoot, CatalogStore& store, const Options& options,
    const ProgressObserverAdapter& observer, std::int64_t totalClips, std::int64_t clipsDoneBefore,
    std::int64_t totalFrames, std::int64_t framesDoneBefore, std::stop_token stop) const {
  // The shared pointer is held for the whole cloud call, because the service is passed on by plain
  // reference.
  if (std::shared_ptr<CloudJobProcessing> jobs = jobService()) {
    return describeBatchInCloud(assets, store, options, observer, totalClips, clipsDoneBefore, *jobs, stop);
  }
  OnDeviceDescribing* describer = onDeviceDescription();
  if (describer == nullptr) return {assets, {}};

  // Set back on every exit, also when a child throws: the service is shared by later runs.
  ScopeExit restoreVisionOnly([describer] { describer->setVisionOnlyMode(false); });
  if (!options.useCombinedDescriptionPass) describer->setVisionOnlyMode(true);
  const bool intervalSet = options.frameSampleInterval && *options.frameSampleInterval > 0;
  // The setting is seconds between frames, the describer wants frames per second: an interval of 2
  // becomes 0.5.
  if (intervalSet) describer->setVideoFPSOverride(1.0 / *options.frameSampleInterval);
  describer->warmUpVisionModel(stop);

  DescriptionBatchInputs inputs;
  inputs.clips = assets;
  const double fps = intervalSet ? 1.0 / *options.frameSampleInterval : describer->descriptionSettings().videoFPS;
  std::vector<std::pair<fs::path, std::int64_t>> estimates;
  for (const VideoAsset& asset : assets) {
    // A URL that does not parse as a file URL is taken as a plain path, so the clip still gets a
    // job.
    const fs::path url = pathFromFileUrl(asset.url).value_or(fs::path(asset.url));
    inputs.jobs.push_back({url, asset.metadata.duration});
    // At 0.5 frames per second a 45 s clip gives ceil(22.5) = 23 units, and one of unknown length
    // counts as 30 s, so 15. A zero length is raised to 1, and a result that is not finite also
    // gives 1, since casting it to an integer would be undefined.
    const double frames = std::ceil(fps * asset.metadata.duration.value_or(30.0));
    estimates.emplace_back(url, std::isfinite(frames) ? std::max<std::int64_t>(1, static_cast<std::int64_t>(frames)) : 1);
  }
  inputs.unitsPerClip = mergeChunkFrames(estimates);
  inputs.clipsTotal = totalClips;
  inputs.clipsOffset = clipsDoneBefore;
  inputs.unitsTotal = totalFrames;
  inputs.unitsOffset = framesDoneBefore;

  const double target = options.smallBatchTargetDuration;
  BatchScheduler scheduler(std::max<std::int64_t>(options.maxConcurrentSmallVideos, 1),
                           target > 0.1 ? target : 0.1);  // NaN gives 0.1
  AsyncSemaphore permits(3);
  const fs::path previews = previewsFolder(options, store);
  describer->setPreviewsRootOverride(previews);
  const DescriptionBatchContext context{*this,     *describer, options,   libraryRoot,
                                        previews,  mapPreviewBatchesToRelativePaths(options, previews),
                                        scheduler, permits,    observer};
  DescriptionBatchResult batch = processDescriptionBatch(context, inputs, store, stop);
  return {std::move(batch.clips), std::move(batch.persistFailures)};
}

}  // namespace vantorel::catalogkit
