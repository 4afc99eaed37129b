/*
 * Runs a batch of clips through the cloud service and folds the answers back into catalog records.
 * Results come by two roads: the finished callback merges and stores a clip while the job still
 * runs, and a last pass over the returned list picks up those the callback did not. A flag per
 * clip, read and written under one mutex, keeps a clip from being stored twice. Progress and frame
 * reports leave through the pipeline's worker pool, so they do not delay the service's threads.
 */
#include "catalogkit/pipeline/cloud_batch.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "catalogkit/data/file_url.h"
#include "catalogkit/pipeline/processing_errors.h"
#include "catalogkit/store/catalog_store.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;

VideoAsset mergeCloudResult(const VideoAsset& clip, const CloudJobProcessing::VideoResult& result) {
  VideoAsset merged = clip;
  // A result without insights leaves the clip as it was, even if it carries a folder plan.
  if (!result.insights) return merged;
  merged.insights = *result.insights;
  // The assignment above replaced all insights, the previews included, so an empty list from the
  // service would otherwise wipe the ones the clip already had.
  if (result.insights->previewImagePaths.empty() && !clip.insights.previewImagePaths.empty()) {
    merged.insights.previewImagePaths = clip.insights.previewImagePaths;
  }
  if (result.folderPlan) {
    merged.insights.suggestedFolderComponents = folderNames(result.folderPlan->components);
    merged.insights.folderRationale = result.folderPlan->explanation;
  }
  return merged;
}

namespace {

fs::path clipPath(const VideoAsset& clip) { return pathFromFileUrl(clip.url).value_or(fs::path(clip.url)); }

// Reports from the service's threads must not hold the service up: each goes out on a pool
// task of its own and may arrive out of order.
template <typename F>
void reportDetached(const VideoProcessingPipeline& pipeline, F report) {
  (void)pipeline.workers().submit(std::move(report));
}

}  // namespace

CloudBatchResult processCloudBatch(const VideoProcessingPipeline& pipeline, CloudJobProcessing& jobService,
                                   const std::vector<VideoAsset>& clips, CatalogStore& store,
                                   const VideoProcessingPipeline::Options& options,
                                   const ProgressObserverAdapter& observer, std::int64_t clipsTotal,
                                   std::int64_t clipsOffset, std::stop_token stop) {
  CloudBatchResult out;
  if (clips.empty()) return out;
  const std::int64_t total = clipsTotal >= 1 ? clipsTotal : static_cast<std::int64_t>(clips.size());
  observer.reportProgress("Cloud: " + std::to_string(clipsOffset) + "/" + std::to_string(total), std::nullopt, 2, stop);

  const fs::path previewsFolder = options.previewsRoot.value_or(store.databaseURL().parent_path() / "Previews");
  std::vector<CloudJobProcessing::Video> items;
  items.reserve(clips.size());
  // Items keep the order of the clips, so one index addresses items, clips, out.clips and merged
  // alike.
  for (const VideoAsset& clip : clips) items.push_back({clipPath(clip), clip.metadata, clip.id()});

  std::mutex mutex;
  // --- guarded by mutex (the store's writes are serialised by it too)
  out.clips = clips;
  // A vector of bool packs several flags into one word, so even writes to different clips need the
  // mutex.
  std::vector<bool> merged(clips.size(), false);

  auto persist = [&](std::size_t index, const CloudJobProcessing::VideoResult& result) {
    // Called with the mutex held.
    out.clips[index] = mergeCloudResult(clips[index], result);
    // Set before the write is tried: a failed upsert goes into persistFailures once and the final
    // pass does not try it again. The merged clip stays in the output either way.
    merged[index] = true;
    try {
      store.upsert(out.clips[index]);
    } catch (const std::exception& error) {
      pipeline.logger().error([&] { return std::string("[upsert] persist failed: ") + error.what(); });
      out.persistFailures.push_back({items[index].url, error.what()});
    }
  };

  const CloudJobProcessing::SeedFrames onSeedFrames = [&pipeline, observer, stop](
                                                          const std::string& name, const std::vector<fs::path>& frames) {
    // The task holds copies of the observer, token, name and frames because it may run after this
    // callback, or the whole batch, has returned.
    reportDetached(pipeline, [observer, stop, name, frames] { observer.reportCurrentFrames(name, frames, stop); });
  };
  const CloudJobProcessing::VideoFinished onVideoFinished =
      [&, observer, stop, total, clipsOffset](std::int64_t completed, std::int64_t, std::size_t index,
                                              const std::string& name, const CloudJobProcessing::VideoResult& result) {
        if (index < clips.size() && result.insights) {
          std::lock_guard lock(mutex);
          if (!merged[index]) persist(index, result);
        }
        const std::int64_t done = clipsOffset + completed;
        // The cloud work fills the bar up to 93. With an offset of 10, 5 completed and a total of
        // 20, done is 15 and the bar shows 15 / 20 * 93 = 69.75.
        const double percent =
            static_cast<double>(done) / static_cast<double>(std::max<std::int64_t>(total, 1)) * 93.0;
        reportDetached(pipeline, [observer, stop, done, total, name, percent] {
          observer.reportProgress("Cloud: " + std::to_string(done) + "/" + std::to_string(total), name, percent, stop);
        });
      };

  const std::vector<CloudJobProcessing::VideoResult> results =
      jobService.processVideos(items, true, previewsFolder / "cloud-seed", onSeedFrames, onVideoFinished, stop);

  std::lock_guard lock(mutex);
  // The shorter length bounds the loop, so a short result list leaves the remaining clips as they
  // stand.
  const std::size_t n = std::min(results.size(), clips.size());
  for (std::size_t i = 0; i < n; ++i) {
    const CloudJobProcessing::VideoResult& result = results[i];
    if (result.insights) {
      if (!merged[i]) persist(i, result);
    } else {
      out.clips[i].insights.summary = userFacingErrorText(result.error.value_or("Cloud processing failed"));
    }
  }
  return out;
}

}  // namespace vantorel::catalogkit
