#include "catalogkit/pipeline/description_batch.h"

#include <algorithm>
#include <exception>

#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/task_group.h"

namespace vantorel::catalogkit {

namespace {

std::int64_t unitsOf(const std::map<std::filesystem::path, std::int64_t>& units, const std::filesystem::path& url) {
  auto it = units.find(url);
  return it == units.end() ? 1 : it->second;
}

}  // namespace

DescriptionBatchResult processDescriptionBatch(const DescriptionBatchContext& context,
                                               const DescriptionBatchInputs& inputs, CatalogStore& store,
                                               std::stop_token stop) {
  DescriptionBatchResult result;
  const std::size_t count = std::min(inputs.clips.size(), inputs.jobs.size());
  std::int64_t clipsTotal = inputs.clipsTotal >= 1 ? inputs.clipsTotal : static_cast<std::int64_t>(count);
  std::int64_t unitsTotal = inputs.unitsTotal;
  if (unitsTotal < 1) {
    unitsTotal = 0;
    for (std::size_t i = 0; i < count; ++i) unitsTotal += unitsOf(inputs.unitsPerClip, inputs.jobs[i].url);
  }
  if (count == 0) return result;
  const bool combined = context.options.useCombinedDescriptionPass;
  const Logging& log = context.pipeline.logger();

  // Children on the pipeline's own pool: parked ones never hold a thread of the shared pool.
  TaskGroup<DescriptionJobOutcome> children(stop, context.pipeline.workers());
  for (std::size_t i = 0; i < count; ++i) {
    children.spawn([&context, &job = inputs.jobs[i], &clip = inputs.clips[i]](std::stop_token childStop) {
      return processDescriptionJob(context, job, clip, childStop);
    });
  }
  std::int64_t completed = 0, units = 0;
  // The first error ends the loop; the group's destructor stops and waits for the rest.
  while (std::optional<DescriptionJobOutcome> outcome = children.next()) {
    ++completed;
    bool succeeded = outcome->result.has_value();
    if (outcome->result) {
      const VideoAsset& asset = outcome->result->asset;
      const std::string name = urlLastPathComponent(asset.url);
      log.info([&] {
        return "[CombinedUpsert] " + name + ": scenes=" + std::to_string(asset.insights.scenes.size()) +
               " rawDesc=" + (asset.insights.rawDescription ? "set" : "nil");
      });
      try {
        store.upsert(asset);
        result.clips.push_back(asset);
      } catch (const std::exception& error) {
        log.error([&] { return "[CombinedUpsert] FAILED to persist " + name + ": " + error.what(); });
        // Reported as failed, with the write error handed to the caller: the clip is not stored.
        result.persistFailures.push_back({outcome->url, error.what()});
        succeeded = false;
      }
    }
    units += unitsOf(inputs.unitsPerClip, outcome->url);
    const std::int64_t clipsDone = inputs.clipsOffset + completed;
    const std::int64_t unitsDone = inputs.unitsOffset + units;
    const std::string text = std::string(combined ? "AI description + scenes (" : "AI description (") +
                             std::to_string(clipsDone) + "/" + std::to_string(clipsTotal) + ")";
    const double percent = 2 + (combined ? 60.0 : 28.0) * static_cast<double>(clipsDone) /
                                   static_cast<double>(std::max<std::int64_t>(clipsTotal, 1));
    context.observer.reportProgress(text, std::nullopt, percent, stop);
    context.observer.reportClipFinished(unitsDone, std::max<std::int64_t>(unitsTotal, 1),
                                        outcome->url.filename().string(), succeeded, stop);
  }
  return result;
}

}  // namespace vantorel::catalogkit
