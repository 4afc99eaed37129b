// The direct run over a list of clips: preparation, the cache partition, progress set-up, the
// description on this machine and the end of the run; and its two entry points.

#include "catalogkit/pipeline/direct_run.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

#include "catalogkit/data/file_url.h"
#include "catalogkit/describe/memory_budget.h"
#include "catalogkit/pipeline/description_window.h"
#include "catalogkit/pipeline/scope_exit.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;

// Called both from the clip tasks with their own token and from the consuming loop with the run's
// token, so a pause or stop holds both sides.
void DirectRun::safePoint(const std::stop_token& token) const {
  if (options.control) options.control->gate(token); else throwIfCancelled(token);
}

std::optional<PreviewBatch> VideoProcessingPipeline::firstNonEmptyPreviewBatch(const std::vector<PreviewBatch>& batches) {
  for (const PreviewBatch& batch : batches) {
    if (!batch.previews.empty()) return batch;
  }
  return std::nullopt;
}

namespace {

// A clip counts as analysed with a raw description that is not blank or with at least one scene. A
// summary alone is not enough, and a description of spaces and newlines counts as empty.
bool isAnalysed(const VideoAsset& asset) {
  return !text::trimWhitespaceAndNewlines(asset.insights.rawDescription.value_or("")).empty() ||
         !asset.insights.scenes.empty();
}

// The same clip under another id.
VideoAsset withId(const Uuid& id, const VideoAsset& asset) {
  return VideoAsset(id, asset.url, asset.relativePath, asset.catalogRelativePath, asset.metadata, asset.insights,
                    asset.category, asset.lastIndexed);
}

// Fills the run's describer, jobs, store and preview cache, in that order. partition() and
// announce() depend on them, so this has to come first. An empty file list skips the model warm-up
// but still opens the store.
void prepare(DirectRun& run, const std::vector<fs::path>& videoFiles, const fs::path& catalog,
             const std::vector<PreviewBatch>& previewBatches) {
  const VideoProcessingPipeline& pipeline = run.pipeline;
  const VideoProcessingPipeline::Options& options = run.options;
  if ((run.describer = pipeline.onDeviceDescription()) != nullptr) {
    run.describer->setVisionOnlyMode(true);
    run.describer->setPreviewsRootOverride(run.previewsRoot);
    const bool intervalSet = options.frameSampleInterval && *options.frameSampleInterval > 0;
    // An interval of 4 s gives 0.25 frames per second. Without a positive interval nullopt is
    // passed on purpose: the describer is shared, and a rate set by an earlier run must not carry
    // over.
    run.describer->setVideoFPSOverride(intervalSet ? std::optional<double>(1.0 / *options.frameSampleInterval)
                                                   : std::nullopt);
  }
  if (!videoFiles.empty()) {
    pipeline.logger().info("Priming vision model before processing queue\u2026");
    pipeline.insightService()->warmUp();
    pipeline.logger().info("Vision model ready; starting clip pipeline.");
    if (std::shared_ptr<FolderPlanning> planner = pipeline.folderPlanner()) {
      // A packaged_task can only be moved, so it sits behind a shared pointer that the submitted
      // lambda can copy. The lambda also holds the planner, which keeps it alive until the task
      // has run. An exception from prepare() is stored in the future instead of escaping on the
      // worker thread.
      auto task = std::make_shared<std::packaged_task<void()>>([planner] { planner->prepare({}, {}); });
      run.plannerWarmUp = task->get_future().share();
      (void)WorkerPool::shared().submit([task] { (*task)(); });
    }
    // Durations are read up front because admission needs them: they decide whether a clip counts
    // as small or large and how much weight it carries.
    for (const fs::path& file : videoFiles) run.jobs.push_back({file, clipDuration(file)});
  }
  run.store = std::make_unique<CatalogStore>(catalog, pipeline.sharedLogger());
  run.primaryEmbedding = pipeline.primaryEmbedding();
  if (run.previewsRoot && !previewBatches.empty()) {
    for (const PreviewBatch& batch : previewBatches) {
      if (batch.previews.empty()) continue;
      // Batches from a folder of this name stay out of the cache, so they do not become a clip's
      // stored previews; announce() may still show them. The check looks at the first preview only
      // and takes the rest of the batch to lie beside it.
      if (batch.previews.front().parent_path().filename() == "filmstrip-seed") continue;
      std::vector<std::string> relative;
      for (const fs::path& preview : batch.previews) relative.push_back(relativeCatalogPath(preview, *run.previewsRoot));
      // The key is the plain path text, and partition() and processClipVisionOnly look it up with
      // the job path's text, so the same file spelt differently is not found. A later batch for
      // the same source replaces the earlier one.
      run.previewCache[batch.source.string()] = std::move(relative);
    }
    pipeline.logger().info([&] {
      return "[Previews] Loaded " + std::to_string(run.previewCache.size()) +
             " pre-generated preview batch(es) into cache";
    });
  }
}

// Splits the jobs into clips served from the store, which go straight into the results, and clips
// still to describe. Both lists keep the job order.
void partition(DirectRun& run) {
  const VideoProcessingPipeline& pipeline = run.pipeline;
  for (const VideoJob& job : run.jobs) {
    if (run.options.control) run.options.control->gate(run.stop); else throwIfCancelled(run.stop);
    std::optional<VideoAsset> stored;
    // A forced run skips the lookup, so the stored value stays empty and the clip goes to the list
    // to describe.
    if (!run.options.forceReprocess) {
      try {
        stored = run.store->assetForFilePath(job.url.string());
      } catch (const std::exception&) {
        // Counts as not found: the clip is described again.
      }
    }
    if (!stored || !isAnalysed(*stored)) {
      run.toProcess.push_back(job);
      continue;
    }
    VideoAsset served = *stored;
    // The location is rebuilt from this run's path and library root, as the stored row may have
    // been written under another root. The new values reach the store here only together with a
    // preview backfill.
    served.url = fileUrlFromPath(job.url);
    served.relativePath = relativeCatalogPath(job.url, run.libraryRoot);
    const std::string name = job.url.filename().string();
    const auto cached = run.previewCache.find(job.url.string());
    // Stored previews win: the cache fills in only where the row has none.
    if (served.insights.previewImagePaths.empty() && cached != run.previewCache.end() && !cached->second.empty()) {
      served.insights.previewImagePaths = cached->second;
      try {
        // A failed write is logged and the clip is still served with its previews, so the caller
        // gets them even though the row lacks them.
        run.store->upsert(served);
      } catch (const std::exception& error) {
        pipeline.logger().error([&] { return std::string("[upsert] persist failed: ") + error.what(); });
      }
      pipeline.logger().info([&] {
        return "[Previews] Backfilled " + std::to_string(cached->second.size()) +
               " preview path(s) for cached asset " + name;
      });
    }
    pipeline.logger().info([&] { return "[Cache] Skipping " + name + ": already analysed, serving from DB"; });
    // The false marks the clip as not new: it is left out of the new clip ids and their count.
    run.results.push_back({std::move(served), false});
    ++run.progress.cachedClips;
    run.progress.stepsDone = run.progress.cachedClips;
  }
  run.progress.toProcess = static_cast<std::int64_t>(run.toProcess.size());
  pipeline.logger().info([&] {
    return "[Pipeline] Cache partition: " + std::to_string(run.progress.cachedClips) + " from DB, " +
           std::to_string(run.progress.toProcess) + " to process, " + std::to_string(run.jobs.size()) + " total";
  });
}

// The progress set-up and the "Preparing…" announcement; true when the preview step runs.
bool announce(DirectRun& run, const std::vector<PreviewBatch>& previewBatches,
              const std::weak_ptr<PipelineProgressReporting>& observer) {
  const VideoProcessingPipeline::Options& options = run.options;
  RunProgress& progress = run.progress;
  // The step is planned only if frames are wanted, there is a folder for them, at least one clip
  // needs describing and the previews were not made beforehand. Runs from processInput that want
  // frames have made them already, so there it is off.
  const bool previewStep = options.previewFrameCount > 0 && run.previewsRoot && progress.toProcess > 0 &&
                           !options.previewsPreGenerated;
  progress.previewsDone = !previewStep;
  progress.totalClips = static_cast<std::int64_t>(run.jobs.size());
  progress.weights = StageWeights::forRun(run.primaryEmbedding != nullptr);
  progress.totalSteps = runStepTotal(progress.toProcess, progress.cachedClips, progress.totalClips, previewStep,
                                     run.primaryEmbedding != nullptr);
  // A run without clips gets no indicator, which is why each later use checks the pointer first.
  if (progress.totalClips > 0) progress.indicator = std::make_shared<ProgressIndicator>(progress.totalSteps);
  progress.observer = ProgressObserverAdapter(observer, run.pipeline.mainExecutor());
  progress.observer.reportRunBegin(progress.toProcess, run.stop);

  if (std::optional<PreviewBatch> first = VideoProcessingPipeline::firstNonEmptyPreviewBatch(previewBatches)) {
    progress.observer.reportCurrentFrames(first->source.filename().string(), first->previews, run.stop);
  }
  if (progress.indicator) progress.indicator->render("Waiting\u2026", true);
  // At this point the results hold only clips served from the store. They advance the progress at
  // once, with their observer reports suppressed, so a large cached library does not flood the
  // observer before the real work starts.
  for (const ProcessingResult& result : run.results) {
    advanceRunProgress(progress, 1, urlLastPathComponent(result.asset.url), StepOutcome::succeeded, StepKind::clip,
                       ObserverReport::suppress, run.stop);
  }
  reportStagePercent(progress, "Preparing\u2026", std::nullopt, run.stop);
  progress.observer.reportStatus("Preparing\u2026", run.stop);

  if (run.describer) {
    if (progress.indicator) {
      run.describer->setChunkProgressReporter(progress.indicator);
    } else if (!observer.expired()) {
      // Reached only in a run without clips, since any clip creates the indicator above. The run
      // keeps its own pointer to the proxy, so it lives as long as the run does.
      run.chunkReporter = std::make_shared<ProgressObserverProxy>(progress.observer, run.stop);
      run.describer->setChunkProgressReporter(run.chunkReporter);
    }
  }
  return previewStep;
}

// The consumer's handling of one finished clip, in completion order.
void takeDescribedClip(DirectRun& run, const VideoJob& job, std::optional<ProcessingResult> result) {
  const std::string name = job.url.filename().string();
  // Starts as "there is a result" and drops to false if the write fails, so a clip that could not
  // be described and one that could not be stored both count as failed steps.
  bool stored = result.has_value();
  if (result && result->isNew) {
    // A clip the catalog already holds keeps its id: a new one would retire the stored row and
    // the references to it.
    try {
      if (std::optional<VideoAsset> existing = run.store->assetForFilePath(job.url.string())) {
        // Only the id changes; the preview paths recorded in the insights are carried over as they
        // stand. If the lookup throws, the clip goes on with its fresh id.
        result->asset = withId(existing->id(), result->asset);
      }
    } catch (const std::exception&) {
    }
    try {
      run.store->upsert(result->asset);
    } catch (const std::exception& error) {
      stored = false;
      run.pipeline.logger().warning(
          [&] { return "Failed to persist immediate description for " + name + ": " + error.what(); });
    }
  }
  // A failed clip advances the progress too, otherwise the run could not reach its total.
  advanceRunProgress(run.progress, 1, name, stored ? StepOutcome::succeeded : StepOutcome::failed, StepKind::clip,
                     ObserverReport::send, run.stop);
  ++run.progress.described;
  reportStagePercent(run.progress, "Processing description for " + name, name, run.stop);
  // A clip without a result has been counted by now but adds nothing to the results, so it is
  // missing from the returned list.
  if (!result) return;
  // The callback fires only for a new clip whose row was written, so its caller can rely on
  // finding that row.
  if (result->isNew && stored && run.options.onVideoProcessed) run.options.onVideoProcessed();
  // Kept also when its write failed, so that the later stages' writes retry it.
  run.results.push_back(std::move(*result));
}

// Describes the remaining clips through the window of tasks. The describing lambda runs on worker
// threads, while the consuming one runs on the caller's thread. That is why takeDescribedClip can
// change the results and the progress without a lock; code moved from it into the describing
// lambda would lose this.
void describeLocally(DirectRun& run) {
  const VideoProcessingPipeline& pipeline = run.pipeline;
  const VideoProcessingPipeline::Options& options = run.options;
  // At least one small clip may run, even for a setting of zero or below. The 0.1 stands first
  // because std::max returns its first argument when the comparison fails, so a duration that is
  // not a number gives 0.1.
  BatchScheduler scheduler(std::max<std::int64_t>(1, options.maxConcurrentSmallVideos),
                           std::max(0.1, options.smallBatchTargetDuration));
  runDescriptionWindow<ProcessingResult>(
      run.toProcess, options.maxConcurrentSmallVideos, options.smallVideoThreshold, scheduler, pipeline.workers(),
      [&run](const std::stop_token& token) { run.safePoint(token); },
      [&run, &pipeline, &options](const VideoJob& job, bool large,
                                  std::stop_token token) -> std::optional<ProcessingResult> {
        const std::string name = job.url.filename().string();
        run.progress.observer.reportCurrentFile(name, token);
        run.progress.observer.reportStatus("Processing " + name, token);
        const auto sizeClass = large ? BatchLogger::SizeClass::large : BatchLogger::SizeClass::small;
        if (run.describer) {
          // The preview cache is shared by the tasks without a lock. This works because prepare()
          // fills it before the first task starts and the tasks only read it.
          return pipeline.processClipVisionOnly(job.url, run.libraryRoot, run.previewsRoot, options,
                                                &pipeline.batchLogger(), sizeClass, *run.describer, run.previewCache,
                                                token);
        }
        return pipeline.processClip(job.url, run.libraryRoot, run.previewsRoot, options, &pipeline.batchLogger(),
                                    sizeClass, token);
      },
      [&run](const VideoJob& job, std::optional<ProcessingResult> result) {
        takeDescribedClip(run, job, std::move(result));
      },
      run.stop);
}

}  // namespace

// Runs the whole pipeline over a list of clips. The returned list starts with the clips served
// from the store, in input order, followed by the described ones in the order they finished, so it
// does not line up with the input and can be shorter.
std::vector<VideoAsset> VideoProcessingPipeline::run(const std::vector<fs::path>& videoFiles, const fs::path& libraryRoot,
                                                     const fs::path& catalog, const std::optional<fs::path>& previewsRoot,
                                                     const Options& options,
                                                     const std::vector<PreviewBatch>& previewBatches,
                                                     const std::weak_ptr<PipelineProgressReporting>& observer,
                                                     std::stop_token stop) const {
  // A steady clock, so a change of the system time during a long run cannot distort the elapsed
  // seconds.
  const auto started = std::chrono::steady_clock::now();
  DirectRun run(*this, libraryRoot, previewsRoot, options, stop);
  // The describer is shared with later runs and the queue: never left describing by the
  // vision pass alone.
  ScopeExit visionOnlyOff([&run] {
    // Reads the pointer when the scope ends, not now: it is set in prepare(), which may still
    // throw afterwards. The guard is declared after the run, so it is destroyed first and the run
    // is still there to read.
    if (run.describer) run.describer->setVisionOnlyMode(false);
  });
  prepare(run, videoFiles, catalog, previewBatches);
  partition(run);
  const bool previewStep = announce(run, previewBatches, observer);
  RunProgress& progress = run.progress;
  auto teardown = [&] {
    // The pointer is copied so that the callback holds no reference to the run.
    OnDeviceDescribing* describer = run.describer;
    finishRunProgress(describer ? std::function<void()>([describer] { describer->setChunkProgressReporter({}); })
                                : std::function<void()>(),
                      progress.indicator, WorkerPool::shared());
  };
  std::vector<VideoAsset> clips;  // the results' clips, as the later stages leave them
  try {
    if (previewStep) {
      if (progress.indicator) progress.indicator->render("Generating previews\u2026", true);
      progress.observer.reportStatus("Generating previews\u2026", stop);
      progress.previewsDone = true;
      advanceRunProgress(progress, 1, "Previews", StepOutcome::succeeded, StepKind::other, ObserverReport::send, stop);
    }
    if (progress.toProcess > 0) reportStagePercent(progress, "Processing descriptions\u2026", std::nullopt, stop);
    const std::shared_ptr<CloudJobProcessing> jobs = jobService();
    // With nothing to describe, a run that has a cloud service also takes the local branch, which
    // returns at once on an empty job list.
    if (jobs && progress.toProcess > 0) {
      describeInCloud(run, *jobs);
    } else {
      describeLocally(run);
    }
    awaitPlannerWarmUp(run);
    // Switched off here already, not just by the guard at the end, because the stages that follow
    // come after the vision pass and must not find the describer still limited to it.
    if (run.describer) run.describer->setVisionOnlyMode(false);
    clips.reserve(run.results.size());
    std::set<Uuid> newClipIds;
    for (const ProcessingResult& result : run.results) {
      clips.push_back(result.asset);
      // Collected after takeDescribedClip has given known clips their stored ids, so these match
      // the rows. A set counts an id that turns up twice once.
      if (result.isNew) newClipIds.insert(result.asset.id());
    }
    // The order matters: each stage works on the same list and sees what the one before it left
    // there.
    formatClips(run, clips);
    organiseLibrary(run, clips, newClipIds);
    embedClips(run, clips);

    MemoryBudgetTracker::shared()->reset();
    reportStagePercent(progress, "Complete", std::nullopt, stop);
    if (progress.indicator) progress.indicator->render("Complete", true);
    progress.observer.reportStatus("Complete", stop);
    PerformanceSummary summary;
    summary.totalDiscovered = progress.totalClips;
    summary.processedCount = static_cast<std::int64_t>(clips.size());
    summary.newCount = static_cast<std::int64_t>(newClipIds.size());
    summary.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    setLastPerformanceSummary(summary);
    logger().info([&] { return summary.logLine(); });
  } catch (...) {
    teardown();
    throw;
  }
  teardown();
  return clips;
}

// Entry point for a path: finds the videos, makes their previews and hands both to run(). The
// memory budget is reset first, so use counted by an earlier run does not weigh on this one.
std::vector<VideoAsset> VideoProcessingPipeline::processInput(const fs::path& path, const fs::path& catalog,
                                                              const Options& options,
                                                              const std::weak_ptr<PipelineProgressReporting>& observer,
                                                              std::stop_token stop) const {
  MemoryBudgetTracker::shared()->reset();
  const Discovery discovery = discoverVideos(path, VideoFilterRules::none());
  if (options.destinationRoot && !fs::exists(*options.destinationRoot)) fs::create_directories(*options.destinationRoot);
  // The options are const, and the flag set below must reach run(), so a copy is changed and
  // passed on.
  Options copy = options;
  std::optional<fs::path> previews;
  std::vector<PreviewBatch> batches;
  if (copy.previewFrameCount >= 1) {
    if (!copy.previewsPreGenerated) {
      batches = generatePreviews(discovery.files, catalog, copy, observer, stop);
      // Tells the run that previews exist, which turns off both its preview step and the per-clip
      // fallback in processClipVisionOnly. A clip whose preview batch came back empty is therefore
      // not sampled again by that fallback.
      copy.previewsPreGenerated = true;
    }
    // Stays empty when no frames are wanted, and the run then neither writes previews nor fills
    // its preview cache.
    previews = copy.previewsRoot.value_or(catalog.parent_path() / "Previews");
    if (!fs::exists(*previews)) fs::create_directories(*previews);
  }
  return run(discovery.files, discovery.root, catalog, previews, copy, batches, observer, std::move(stop));
}

// Entry point for a list the caller has already chosen. It generates no previews itself: the
// caller passes its batches and sets the flag for them. If the flag is unset, clips without
// previews can still get them while they are described.
std::vector<VideoAsset> VideoProcessingPipeline::processVideos(const std::vector<fs::path>& videoFiles,
                                                               const fs::path& libraryRoot, const fs::path& catalog,
                                                               const Options& options,
                                                               const std::vector<PreviewBatch>& previewBatches,
                                                               const std::weak_ptr<PipelineProgressReporting>& observer,
                                                               std::stop_token stop) const {
  std::optional<fs::path> previews;
  if (options.previewFrameCount >= 1) {
    previews = options.previewsRoot.value_or(catalog.parent_path() / "Previews");
    if (!fs::exists(*previews)) fs::create_directories(*previews);
  }
  return run(videoFiles, libraryRoot, catalog, previews, options, previewBatches, observer, std::move(stop));
}

}  // namespace vantorel::catalogkit
