#include "catalogkit/pipeline/description_batch.h"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>

#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/task_group.h"

namespace vantorel::catalogkit {

namespace {

std::int64_t unitsOf(const std::map<std::filesystem::path, std::int64_t>& units, const std::filesystem::path& url) {
  auto it = units.find(url);
  return it == units.end() ? 1 : it->second;
}

// The batch's progress with the shares of the clips under way, so that the bar and the unit count
// move inside a long clip. Reports are made under the lock, in order, and never go back.
class BatchProgress {
 public:
  BatchProgress(const DescriptionBatchInputs& inputs, const ProgressObserverAdapter& observer, bool combined,
                std::int64_t clipsTotal, std::int64_t unitsTotal)
      : inputs_(inputs), observer_(observer), combined_(combined), clipsTotal_(clipsTotal), unitsTotal_(unitsTotal) {}

  void within(const std::filesystem::path& url, double share, const std::stop_token& stop) {
    std::lock_guard lock(mutex_);
    double& held = shares_[url];
    if (share <= held) return;
    held = std::min(share, 1.0);
    report(false, stop);
  }

  // After the clip's record is written: the clip counts whole, the others keep their shares.
  void finished(const std::filesystem::path& url, const std::string& name, bool succeeded, const std::stop_token& stop) {
    std::lock_guard lock(mutex_);
    shares_.erase(url);
    ++clipsDone_;
    unitsDone_ += unitsOf(inputs_.unitsPerClip, url);
    report(true, stop);
    observer_.reportClipFinished(inputs_.unitsOffset + unitsDone_, std::max<std::int64_t>(unitsTotal_, 1), name,
                                 succeeded, stop);
  }

 private:
  void report(bool clipEnded, const std::stop_token& stop) {
    double clips = static_cast<double>(clipsDone_);
    double units = static_cast<double>(unitsDone_);
    for (const auto& [url, share] : shares_) {
      clips += share;
      units += share * static_cast<double>(unitsOf(inputs_.unitsPerClip, url));
    }
    const std::int64_t clipsShown = inputs_.clipsOffset + clipsDone_;
    const double percent = std::max(
        lastPercent_, 2 + (combined_ ? 60.0 : 28.0) * (static_cast<double>(inputs_.clipsOffset) + clips) /
                              static_cast<double>(std::max<std::int64_t>(clipsTotal_, 1)));
    // A tenth of a point at least, so that a long generation is not a report per token batch.
    if (clipEnded || percent >= lastPercent_ + 0.1) {
      lastPercent_ = percent;
      const std::string text = std::string(combined_ ? "AI description + scenes (" : "AI description (") +
                               std::to_string(clipsShown) + "/" + std::to_string(clipsTotal_) + ")";
      observer_.reportProgress(text, std::nullopt, percent, stop);
    }
    const auto unitsShown = inputs_.unitsOffset + static_cast<std::int64_t>(units);
    if (!clipEnded && unitsShown > lastUnits_) observer_.reportUnitsDone(unitsShown, std::max<std::int64_t>(unitsTotal_, 1), stop);
    lastUnits_ = std::max(lastUnits_, unitsShown);
  }

  const DescriptionBatchInputs& inputs_;
  const ProgressObserverAdapter& observer_;
  const bool combined_;
  const std::int64_t clipsTotal_, unitsTotal_;
  std::mutex mutex_;
  // --- guarded by mutex_
  std::map<std::filesystem::path, double> shares_;
  std::int64_t clipsDone_ = 0, unitsDone_ = 0, lastUnits_ = 0;
  double lastPercent_ = 0;
};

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

  BatchProgress progress(inputs, context.observer, combined, clipsTotal, unitsTotal);
  DescriptionBatchContext jobs = context;
  jobs.clipProgress = [&progress, &stop](const std::filesystem::path& url, double share) {
    progress.within(url, share, stop);
  };
  // Children on the pipeline's own pool: parked ones never hold a thread of the shared pool.
  TaskGroup<DescriptionJobOutcome> children(stop, context.pipeline.workers());
  for (std::size_t i = 0; i < count; ++i) {
    children.spawn([&jobs, &job = inputs.jobs[i], &clip = inputs.clips[i]](std::stop_token childStop) {
      return processDescriptionJob(jobs, job, clip, childStop);
    });
  }
  // The first error ends the loop; the group's destructor stops and waits for the rest.
  while (std::optional<DescriptionJobOutcome> outcome = children.next()) {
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
    progress.finished(outcome->url, outcome->url.filename().string(), succeeded, stop);
  }
  return result;
}

}  // namespace vantorel::catalogkit
