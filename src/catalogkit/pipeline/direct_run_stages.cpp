// The later stages of a direct run: the cloud description path, formatting into scenes, the
// library organisation and the embeddings.

#include <chrono>
#include <exception>
#include <mutex>
#include <set>

#include "catalogkit/data/file_url.h"
#include "catalogkit/pipeline/direct_run.h"
#include "catalogkit/pipeline/processing_errors.h"
#include "catalogkit/pipeline/scope_exit.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;

namespace {

using Result = CloudJobProcessing::VideoResult;

// Inside the call, the `text` before `::` is the namespace even though the parameter has the same
// name, because lookup ahead of `::` ignores variables. The same holds for the local `text` in
// embedClips.
bool isBlank(const std::string& text) { return text::trimWhitespaceAndNewlines(text).empty(); }

// A scene with neither title nor description has nothing to embed, the dash aside.
std::optional<std::string> sceneText(const VideoAsset::AIInsights::SceneSegment& scene) {
  // Both parts must be blank to give nullopt; one is enough to make a text. The trim takes off
  // spaces but not the dash, so title "Beach" with an empty description gives "Beach —", and an
  // empty title with "waves" gives "— waves".
  if (isBlank(scene.title) && isBlank(scene.description)) return std::nullopt;
  return text::trimWhitespaceAndNewlines(scene.title + " \u2014 " + scene.description);
}

// An absent vector and a present but empty one count alike, since an empty vector is how
// embedDocument reports that it made none. Such a field is tried again the next time the stage
// sees it.
bool missing(const std::optional<std::vector<float>>& vector) { return !vector || vector->empty(); }

// Both halves are needed: a clip with a summary but no scenes still goes through the formatter,
// and so does one with scenes and a blank summary.
bool isComplete(const VideoAsset& clip) { return !isBlank(clip.insights.summary) && !clip.insights.scenes.empty(); }

bool needsSceneExtraction(const std::vector<VideoAsset>& clips) {
  for (const VideoAsset& clip : clips) {
    if (!isComplete(clip)) return true;
  }
  return false;
}

// Decides whether embedClips loads models at all. Placeholders are passed over because they are
// never embedded; counting them would start the whole stage for clips it then leaves alone.
bool needsEmbeddings(const std::vector<VideoAsset>& clips, const std::set<Uuid>& leftOut) {
  for (const VideoAsset& clip : clips) {
    if (leftOut.contains(clip.id())) continue;
    if (clip.insights.embedding.empty()) return true;
    for (const auto& scene : clip.insights.scenes) {
      // A scene without words can never get a vector, so it must not count as missing here.
      // Otherwise one blank scene would bring the embedding stage up on each run with nothing to
      // do.
      if (missing(scene.embedding) && sceneText(scene)) return true;
    }
  }
  return false;
}

void advance(DirectRun& run, std::int64_t amount, const std::string& label, StepOutcome outcome = StepOutcome::succeeded,
             StepKind kind = StepKind::other) {
  advanceRunProgress(run.progress, amount, label, outcome, kind, ObserverReport::send, run.stop);
}

void statusEverywhere(DirectRun& run, const std::string& text) {
  if (run.progress.indicator) run.progress.indicator->render(text, true);
  run.progress.observer.reportStatus(text, run.stop);
}

// The id a described clip is stored under: the stored clip's when the catalog holds the path
// (a new id would retire that row and the references to it), else a new one.
Uuid idForPath(DirectRun& run, const fs::path& url) {
  // A failed lookup is treated like an unknown path: the clip gets a fresh id and the run goes on.
  try {
    if (std::optional<VideoAsset> existing = run.store->assetForFilePath(url.string())) return existing->id();
  } catch (const std::exception&) {
  }
  return Uuid::random();
}

}  // namespace

// One index ties everything together here: toProcess[i], ids[i], pending[i], input[i], stored[i]
// and the job's results[i] all mean the same clip. Nothing may reorder or filter one of them
// alone. Successes reach the catalog from the job's handler or, failing that, from the closing
// loop, which also fills run.results in job order whatever order the clips finished in.
void describeInCloud(DirectRun& run, CloudJobProcessing& jobs) {
  const VideoProcessingPipeline& pipeline = run.pipeline;
  const VideoProcessingPipeline::Options& options = run.options;
  RunProgress& progress = run.progress;
  const std::stop_token& stop = run.stop;
  const Logging& log = pipeline.logger();
  const std::size_t n = run.toProcess.size();

  reportStagePercent(progress, "Processing on cloud\u2026", std::nullopt, stop);
  progress.observer.reportStatus("Processing on cloud\u2026", stop);

  // The ids are settled before anything else because the sampled frames are named by them, the
  // job's input carries them and the stored clip is built with them.
  std::vector<Uuid> ids;
  ids.reserve(n);
  for (const VideoJob& job : run.toProcess) ids.push_back(idForPath(run, job.url));

  // Frames are named by the clip's id: two clips of one file name in different folders must not
  // share pictures.
  std::vector<std::vector<std::string>> pending(n);
  std::optional<fs::path> seedFolder;
  if (options.previewFrameCount > 0 && run.previewsRoot) {
    const fs::path folder = *run.previewsRoot / "cloud-pending";
    for (std::size_t i = 0; i < n; ++i) {
      try {
        const std::vector<fs::path> frames = pipeline.frameSampler().sampleFrames(
            run.toProcess[i].url, ids[i].toString(), static_cast<int>(options.previewFrameCount), folder,
            options.previewMaxDimension, stop);
        for (const fs::path& frame : frames) pending[i].push_back(relativeCatalogPath(frame, *run.previewsRoot));
      } catch (const CancellationError&) {
        // A stop must end the run here; handled like the errors below, it would pass for a clip
        // that merely has no frames.
        throw;
      } catch (const std::exception&) {
        // Failed sampling costs a clip its pictures, not its description. Paths already collected
        // are dropped, so a clip has either its full set of frames or none.
        pending[i].clear();
      }
    }
    seedFolder = *run.previewsRoot / "cloud-seed";
  }

  std::vector<CloudJobProcessing::Video> input;
  input.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    VideoAsset::MediaMetadata metadata;
    metadata.duration = run.toProcess[i].duration;
    input.push_back({run.toProcess[i].url, metadata, ids[i]});
  }

  // Builds the catalog entry from a success; the caller must have checked that result.insights is
  // set, as it is dereferenced unasked. The category starts as misc and is settled only after the
  // folder suggestion is in place, so the classifier, used when the insights name no category,
  // sees the clip with it.
  auto described = [&](std::size_t i, const Result& result) {
    const VideoJob& job = run.toProcess[i];
    VideoAsset clip(ids[i], fileUrlFromPath(job.url), relativeCatalogPath(job.url, run.libraryRoot), std::nullopt,
                    input[i].metadata, *result.insights, VideoAsset::Category::misc, std::chrono::system_clock::now());
    if (result.folderPlan) {
      clip.insights.suggestedFolderComponents = folderNames(result.folderPlan->components);
      clip.insights.folderRationale = result.folderPlan->explanation;
    }
    clip.category = result.insights->category ? *result.insights->category : pipeline.classifier().classify(clip);
    // The frames sampled here replace the preview paths that came with the insights, but only when
    // there are some; otherwise those paths stay.
    if (!pending[i].empty()) clip.insights.previewImagePaths = pending[i];
    return clip;
  };
  struct Stored {
    VideoAsset clip;
    bool written = false;
  };
  std::mutex mutex;
  std::vector<std::optional<Stored>> stored(n);  // guarded by mutex; the store's writes too
  // Each success is written as it arrives: a job that fails later keeps what was paid for.
  auto store = [&](std::size_t i, const Result& result) {
    // Must be called with the mutex held, since it writes both the catalog and stored.
    Stored entry{described(i, result), true};
    try {
      run.store->upsert(entry.clip);
    } catch (const std::exception& error) {
      entry.written = false;
      const std::string name = run.toProcess[i].url.filename().string();
      log.warning([&] { return "Failed to persist cloud result for " + name + ": " + error.what(); });
    }
    // The entry is kept even when the write failed. That marks the clip as handled, so the closing
    // loop does not write it again, yet still lists it in the results and counts its step as
    // failed.
    stored[i] = std::move(entry);
  };

  // The handlers work with copies of the observer and the total, so they need not read
  // run.progress, which belongs to the run's own thread.
  const ProgressObserverAdapter observer = progress.observer;
  const std::int64_t runTotal = progress.totalClips;
  // The handlers' reports go out on tasks of their own and are joined on every exit: none may
  // wait for the main thread after the run has returned.
  std::mutex reportsMutex;
  std::vector<Future<void>> reports;  // guarded by reportsMutex
  auto keep = [&](Future<void> report) {
    std::lock_guard hold(reportsMutex);
    reports.push_back(std::move(report));
  };
  // Declared after the mutex and the vector it uses, so it is destroyed before them. It also runs
  // when processVideos throws, which makes the early exit wait for the reports as well.
  ScopeExit joinReports([&] {
    std::lock_guard hold(reportsMutex);
    for (Future<void>& report : reports) report.wait();
  });
  const CloudJobProcessing::SeedFrames onSeedFrames = [&pipeline, &keep, observer, stop](
                                                          const std::string& name, const std::vector<fs::path>& frames) {
    // The task captures the name and the frames by value, because the handler's reference
    // arguments may be gone by the time a worker gets to it.
    keep(pipeline.workers().submit([observer, stop, name, frames] { observer.reportCurrentFrames(name, frames, stop); }));
  };
  const CloudJobProcessing::VideoFinished onVideoFinished = [&, observer, runTotal](
                                                                std::int64_t completed, std::int64_t total,
                                                                std::size_t index, const std::string& name,
                                                                const Result& result) {
    if (index < n && result.insights) {
      std::lock_guard lock(mutex);
      // The first result for an index wins; a repeated report does not write the clip again. The
      // lock covers only the storing and is released before the progress report is queued.
      if (!stored[index]) store(index, result);
    }
    keep(reportCloudClipProgress(completed, total, name.empty() ? std::nullopt : std::optional<std::string>(name),
                                 observer, runTotal, pipeline.workers(), stop));
  };
  const std::vector<Result> results = jobs.processVideos(input, true, seedFolder, onSeedFrames, onVideoFinished, stop);

  std::lock_guard lock(mutex);
  for (std::size_t i = 0; i < n; ++i) {
    // If the job returns fewer results than clips, the rest count as failures with the default
    // message: with 3 clips and 2 results, the third becomes a placeholder.
    const Result result = i < results.size() ? results[i] : Result{};
    const VideoJob& job = run.toProcess[i];
    const std::string name = job.url.filename().string();
    if (result.insights) {
      // Catches a success that the job returned but never announced through the handler.
      if (!stored[i]) store(i, result);
      const bool written = stored[i]->written;
      run.results.push_back({stored[i]->clip, true});
      if (written && options.onVideoProcessed) options.onVideoProcessed();
      advance(run, 1, name, written ? StepOutcome::succeeded : StepOutcome::failed, StepKind::clip);
    } else {
      const std::string message = result.error.value_or("Cloud processing failed");
      log.warning([&] { return "Cloud processing failed for " + name + ": " + message; });
      VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
      insights.summary = userFacingErrorText(message);
      // A placeholder gets an id of its own, not ids[i], which may be that of a clip already in
      // the catalog. That earlier row stays as it was, and the placeholder set cannot hit it by
      // mistake.
      const Uuid id = Uuid::random();
      run.placeholders.insert(id);
      run.results.push_back({VideoAsset(id, fileUrlFromPath(job.url),
                                        relativeCatalogPath(job.url, run.libraryRoot), std::nullopt, input[i].metadata,
                                        std::move(insights), VideoAsset::Category::misc, std::chrono::system_clock::now()),
                             false});
      advance(run, 1, name, StepOutcome::failed, StepKind::clip);
    }
    progress.described = progress.formatted = static_cast<std::int64_t>(i) + 1;
    reportStagePercent(progress, "Cloud: " + name, name, stop);
  }

  progress.formatted = progress.totalClips;
  // The remaining stages are counted as done here, so the progress units add up. With 2 clips
  // processed, totalClips 5 and an embedder present, this function advances 2 + 5 + 5 + 1 = 13
  // units; without an embedder, 8.
  advance(run, progress.totalClips, "Formatting");
  advance(run, run.primaryEmbedding ? progress.totalClips : 0, "Embeddings");
  progress.organisationDone = true;
  advance(run, 1, "Organizing");
  run.cloudFailureSummary = cloudFailureSummary(results);
  if (run.cloudFailureSummary) progress.observer.reportStatus(*run.cloudFailureSummary, stop);
}

void awaitPlannerWarmUp(DirectRun& run) {
  if (!run.plannerWarmUp) return;
  try {
    // Getting a shared future's value rethrows the warm-up's exception but leaves the future
    // valid, so organiseLibrary can still hand it to the planner afterwards.
    run.plannerWarmUp->get();
  } catch (const std::exception& error) {
    run.pipeline.logger().warning([&] { return std::string("[Folder] planner preload failed: ") + error.what(); });
  }
}

void formatClips(DirectRun& run, std::vector<VideoAsset>& clips) {
  RunProgress& progress = run.progress;
  const std::stop_token& stop = run.stop;
  const Logging& log = run.pipeline.logger();
  OnDeviceDescribing* describer = run.describer;
  if (clips.empty()) return;
  // The shortcut is taken without a describer, or when nothing was newly described and each clip
  // is complete. It still advances by totalClips, the same amount as the long way.
  if (describer == nullptr || (progress.toProcess == 0 && !needsSceneExtraction(clips))) {
    progress.formatted = progress.totalClips;
    const char* label = progress.toProcess == 0      ? "Using cached descriptions\u2026"
                        : run.pipeline.jobService() ? "Cloud formatting complete"
                                                    : "Formatting skipped";
    reportStagePercent(progress, label, std::nullopt, stop);
    advance(run, progress.totalClips, "Formatting");
    return;
  }
  reportStagePercent(progress, "Scene extraction\u2026", std::nullopt, stop);
  log.info([&] {
    return "[Stage] Vision pass complete for " + std::to_string(progress.toProcess) +
           " pending clip(s); starting formatter stage";
  });
  describer->warmUpFormatter();
  for (VideoAsset& clip : clips) {
    run.safePoint(stop);
    const std::string name = urlLastPathComponent(clip.url);
    if (isComplete(clip) || run.placeholders.contains(clip.id())) {
      ++progress.formatted;
      advance(run, 1, name);
      continue;
    }
    reportStagePercent(progress, "Scene extraction for " + name, name, stop);
    std::shared_ptr<lm::ModelContainer> container;
    try {
      container = describer->formatterContainer(stop);
    } catch (const CancellationError&) {
      throw;
    } catch (const std::exception& error) {
      log.warning([&] { return "Formatter container failed for " + name + ": " + error.what(); });
      advance(run, 1, name);
      continue;
    }
    // The raw text is preferred and the summary is the fallback. Since the source is written back
    // to rawDescription below, before the summary is replaced, a later formatting starts from the
    // original words and not from an already formatted summary.
    const std::string source = !clip.insights.rawDescription.value_or("").empty() ? *clip.insights.rawDescription
                                                                                : clip.insights.summary;
    const fs::path url = pathFromFileUrl(clip.url).value_or(fs::path(clip.url));
    VideoAsset::AIInsights formatted = describer->formatDescription(source, clip.insights.previewImagePaths,
                                                                    clip.metadata, std::nullopt, "", container, url, stop);
    clip.insights.rawDescription = source;
    clip.insights.summary = std::move(formatted.summary);
    clip.insights.tags = std::move(formatted.tags);
    clip.insights.scenes = std::move(formatted.scenes);
    try {
      // A failed write is only logged; the formatted clip stays in the list for the stages that
      // follow.
      run.store->upsert(clip);
    } catch (const std::exception& error) {
      log.warning([&] { return "Failed to persist formatted result for " + name + ": " + error.what(); });
    }
    ++progress.formatted;
    advance(run, 1, name);
  }
  const auto listed = static_cast<std::int64_t>(clips.size());
  // Each pass of the loop advanced one unit, so this adds the clips that are not in the list: with
  // totalClips 10 and 8 listed, 2 more.
  if (progress.totalClips > listed) advance(run, progress.totalClips - listed, "Formatting");
}

void organiseLibrary(DirectRun& run, std::vector<VideoAsset>& clips, const std::set<Uuid>& newClipIds) {
  RunProgress& progress = run.progress;
  std::vector<VideoAsset> placed;
  for (const VideoAsset& clip : clips) {
    if (!run.placeholders.contains(clip.id())) placed.push_back(clip);
  }
  // The planner works on copies without the placeholders. The loop below puts them back by
  // position, so placed must come out with the same clips in the same order.
  run.pipeline.planFolder(placed, *run.store, newClipIds, run.options.logAssetMetadataJSON, run.plannerWarmUp, run.stop);
  auto next = placed.begin();
  for (VideoAsset& clip : clips) {
    if (!run.placeholders.contains(clip.id())) clip = std::move(*next++);
  }
  progress.organisationDone = true;
  reportStagePercent(progress, "Organizing library\u2026", std::nullopt, run.stop);
  statusEverywhere(run, "Organizing library\u2026");
  advance(run, 1, "Folder planning");
  progress.observer.reportCurrentFile(std::nullopt, run.stop);
}

void embedClips(DirectRun& run, std::vector<VideoAsset>& clips) {
  DocumentEmbedding* primary = run.primaryEmbedding;
  if (primary == nullptr) return;
  RunProgress& progress = run.progress;
  const std::stop_token& stop = run.stop;
  const Logging& log = run.pipeline.logger();
  if (!needsEmbeddings(clips, run.placeholders)) {
    progress.embedded = progress.totalClips;
    reportStagePercent(progress, progress.toProcess != 0 ? "Embedding skipped" : "Using cached embeddings\u2026",
                       std::nullopt, stop);
    advance(run, progress.totalClips, "Embeddings");
    return;
  }
  reportStagePercent(progress, "Indexing\u2026", std::nullopt, stop);
  statusEverywhere(run, "Generating embeddings\u2026");
  run.safePoint(stop);
  OnDeviceDescribing* describer = run.describer;
  // The two models are never resident together on the device.
  if (describer) {
    describer->unloadVisionModel();
    describer->warmUpEmbedder();
  }
  const bool cloud = primary->isCloudEmbedding();
  DocumentEmbedding* secondary = cloud ? run.pipeline.secondaryEmbedding() : nullptr;
  std::int64_t clipVectors = 0;
  std::int64_t sceneVectors = 0;
  std::vector<VideoAsset::AIInsights::SceneSegment> noScenes;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    run.safePoint(stop);
    VideoAsset& clip = clips[i];
    VideoAsset::AIInsights& insights = clip.insights;
    const std::string name = urlLastPathComponent(clip.url);
    const bool leftOut = run.placeholders.contains(clip.id());
    const std::string text = leftOut ? std::string() : text::trimWhitespaceAndNewlines(insights.summary);
    bool changed = false;
    // The primary's vectors go to the cloud fields or the on-device ones, never both. Only empty
    // fields are filled, so vectors made earlier are kept and not requested again.
    std::vector<float>& target = cloud ? insights.cloudEmbedding : insights.embedding;
    if (target.empty() && !leftOut) {
      if (text.empty()) {
        log.warning([&] { return "Skipping embedding generation for " + name + " (empty summary)."; });
      } else if (std::vector<float> vector = primary->embedDocument(text, stop); !vector.empty()) {
        target = std::move(vector);
        ++clipVectors;
        changed = true;
      } else {
        log.warning([&] { return "Embedding generation returned empty vector for " + name + "."; });
      }
    }
    for (auto& scene : leftOut ? noScenes : insights.scenes) {
      std::optional<std::vector<float>>& field = cloud ? scene.cloudEmbedding : scene.embedding;
      const std::optional<std::string> words = sceneText(scene);
      if (!missing(field) || !words) continue;
      if (std::vector<float> vector = primary->embedDocument(*words, stop); !vector.empty()) {
        field = std::move(vector);
        ++sceneVectors;
        changed = true;
      }
    }
    // With a cloud primary, the second service fills the on-device fields, independently of the
    // first pass: a clip that already has its cloud vector but no on-device one gets just the
    // latter. These vectors are not in the logged counts, but they do cause the clip to be saved.
    if (secondary && !leftOut) {
      if (insights.embedding.empty() && !text.empty()) {
        if (std::vector<float> vector = secondary->embedDocument(text, stop); !vector.empty()) {
          insights.embedding = std::move(vector);
          changed = true;
        }
      }
      for (auto& scene : insights.scenes) {
        const std::optional<std::string> words = sceneText(scene);
        if (!missing(scene.embedding) || !words) continue;
        if (std::vector<float> vector = secondary->embedDocument(*words, stop); !vector.empty()) {
          scene.embedding = std::move(vector);
          changed = true;
        }
      }
    }
    // One write per clip, after both services have had their turn, and none for a clip that gained
    // nothing.
    if (changed) {
      try {
        run.store->upsert(clip);
      } catch (const std::exception& error) {
        log.warning([&] { return "Failed to persist embedding for " + name + ": " + error.what(); });
      }
    }
    progress.embedded = static_cast<std::int64_t>(i) + 1;
    reportStagePercent(progress, "Indexing " + name, name, stop);
    advance(run, 1, name);
  }
  if (clipVectors > 0) log.info([&] { return "Generated embeddings for " + std::to_string(clipVectors) + " clip(s)."; });
  if (sceneVectors > 0) {
    log.info([&] { return "Generated embeddings for " + std::to_string(sceneVectors) + " scene(s)."; });
  }
  if (describer) describer->unloadEmbedder();
  statusEverywhere(run, "Finalizing\u2026");
  const auto listed = static_cast<std::int64_t>(clips.size());
  if (listed < progress.totalClips) advance(run, progress.totalClips - listed, "Embeddings");
  progress.embedded = listed;
}

}  // namespace vantorel::catalogkit
