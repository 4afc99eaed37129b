/*
 * Takes one clip to a catalog record, to a record that only explains why the clip has no
 * description, or to an outcome without a result. Long clips in a combined run are described whole
 * under a large slot; the others have their input prepared under a permit and then go through the
 * model under a slot of their size class. Both routes give the slot back before previews are
 * filled. Cancellation and failures of the chunked or combined description leave as exceptions,
 * while a failed preparation or plain vision pass costs only this clip its result.
 */
#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>

#include "catalogkit/data/file_url.h"
#include "catalogkit/describe/media_resources.h"
#include "catalogkit/models/prompts.h"
#include "catalogkit/pipeline/description_batch.h"
#include "catalogkit/pipeline/scope_exit.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/path_inside.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;

std::optional<fs::path> fileInsideFolder(const fs::path& folder, const std::string& relative) {
  std::optional<fs::path> file = paths::joinInsideFolder(folder, relative);
  std::error_code error;
  // The overload with an error code reports a missing or unreadable file as false instead of
  // throwing, so a stale stored path is simply no file.
  if (!file || !fs::is_regular_file(*file, error)) return std::nullopt;
  return file;
}

std::optional<std::map<std::string, std::vector<fs::path>>> existingChunkFrames(
    const std::optional<fs::path>& previewsFolder, const VideoAsset& jobAsset) {
  if (!previewsFolder) return std::nullopt;
  std::map<std::string, std::vector<fs::path>> kept;
  for (const auto& [key, paths] : jobAsset.insights.chunkFramePaths) {
    std::vector<fs::path> files;
    for (const std::string& stored : paths) {
      std::optional<fs::path> file = fileInsideFolder(*previewsFolder, stored);
      if (!file) break;
      files.push_back(std::move(*file));
    }
    // The break above leaves the list short, and the size check then drops the chunk: with three
    // stored frames and the second missing, files holds one entry against three. The check for an
    // empty list keeps a chunk without frames from passing as complete.
    if (!paths.empty() && files.size() == paths.size()) kept.emplace(key, std::move(files));
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::optional<std::vector<fs::path>> existingPreviewURLs(const VideoAsset& jobAsset,
                                                         const std::optional<fs::path>& previewsFolder) {
  if (!previewsFolder || jobAsset.insights.previewImagePaths.empty()) return std::nullopt;
  std::vector<fs::path> files;
  for (const std::string& stored : jobAsset.insights.previewImagePaths) {
    std::optional<fs::path> file = fileInsideFolder(*previewsFolder, stored);
    // One missing image voids the whole list, so the caller gets either the complete set or none.
    if (!file) return std::nullopt;
    files.push_back(std::move(*file));
  }
  return files;
}

std::map<std::string, std::vector<std::string>> mapPreviewBatchesToRelativePaths(
    const VideoProcessingPipeline::Options& options, const std::optional<fs::path>& previewsFolder) {
  std::map<std::string, std::vector<std::string>> table;
  if (options.previewBatchesByPath.empty() || !previewsFolder) return table;
  std::string root = previewsFolder->string();
  // The closing slash makes the prefix test stop at a folder boundary: with the root "/p/",
  // "/p/Travel/a.jpg" becomes "Travel/a.jpg", while "/p2/a.jpg" does not match. The test compares
  // text only and does not resolve links or dots.
  if (root.empty() || root.back() != '/') root += '/';
  for (const auto& [key, previews] : options.previewBatchesByPath) {
    std::vector<std::string> kept;
    for (const fs::path& preview : previews) {
      const std::string path = preview.string();
      if (path.compare(0, root.size(), root) != 0) continue;
      std::string rest = path.substr(root.size());
      if (!rest.empty()) kept.push_back(std::move(rest));
    }
    // Clips left without previews get no entry, because fillPreviews takes a found entry as final
    // and would go no further. It looks entries up by the job's path as a string, so the keys must
    // be spelled that way.
    if (!kept.empty()) table.emplace(key, std::move(kept));
  }
  return table;
}

namespace {

// The safe point: the control's gate when there is one; the run's own token in any case.
void safePoint(const VideoProcessingPipeline::Options& options, const std::stop_token& stop) {
  if (options.control) {
    options.control->gate(stop);
  } else {
    throwIfCancelled(stop);
  }
}

// Waits out a pause without holding the slot: given back, waited, taken again.
void pauseLoop(const VideoProcessingPipeline::Options& options, BatchScheduler::Slot& slot,
               const std::stop_token& stop) {
  // A loop rather than a single test, since a new pause can begin while the slot is being taken
  // again. On return the slot is held; if the run is cancelled meanwhile, the exception leaves
  // with the slot given back.
  while (options.control && options.control->isPaused()) {
    slot.release();
    throwIfCancelled(stop);
    options.control->waitIfPaused(stop);
    slot.acquire();
  }
}

std::string fileNameOf(const VideoAsset& asset) { return urlLastPathComponent(asset.url); }

namespace {

// Without a library root (the queue's batches mix folders) the clip keeps the path the queue gave
// it from its scanned folder, when that path leads to this very file; else its file name.
std::string recordRelativePath(const VideoAsset& jobAsset, const fs::path& libraryRoot, const fs::path& url) {
  if (!libraryRoot.empty()) return relativeCatalogPath(url, libraryRoot);
  const fs::path own(jobAsset.relativePath);
  bool below = !jobAsset.relativePath.empty() && own.is_relative();
  // A "." or ".." part rules the queue's path out, so a path that climbs out of its folder is not
  // recorded.
  for (const fs::path& part : own) below = below && part != ".." && part != ".";
  if (below) {
    const std::string file = url.lexically_normal().string();
    // The leading slash makes the match begin at a whole folder name: "b/c.mov" fits "/a/b/c.mov"
    // but not "/a/xb/c.mov". The file's path must also be longer than the tail, so that a folder
    // is left in front of it.
    const std::string tail = "/" + own.lexically_normal().string();
    if (file.size() > tail.size() && file.ends_with(tail)) return own.lexically_normal().string();
  }
  // Taking the file's own folder as the root leaves just the file name.
  return relativeCatalogPath(url, url.parent_path());
}

}  // namespace

VideoAsset recordFor(const VideoAsset& jobAsset, const DescriptionBatchContext& context, const fs::path& url,
                     VideoAsset::MediaMetadata metadata, VideoAsset::AIInsights insights) {
  // Copied first because the insights are moved into the record just below.
  const std::optional<VideoAsset::Category> category = insights.category;
  VideoAsset record(jobAsset.id(), jobAsset.url, recordRelativePath(jobAsset, context.libraryRoot, url), std::nullopt,
                    std::move(metadata), std::move(insights), category.value_or(VideoAsset::Category::misc),
                    std::chrono::system_clock::now());
  // The classifier needs a finished record to look at, so misc only fills the place until it has
  // answered. A category that came with the insights is not reclassified.
  if (!category) record.category = context.pipeline.classifier().classify(record);
  return record;
}

// A record for a clip that cannot be described: its summary tells the user why.
DescriptionJobOutcome noticeRecord(const VideoAsset& jobAsset, const DescriptionBatchContext& context,
                                   const VideoJob& job, VideoAsset::MediaMetadata metadata, std::string_view text) {
  // The outcome carries a result, so the batch stores this record like a described one, under the
  // clip's own id.
  VideoAsset::AIInsights insights;
  insights.summary = std::string(text);
  return {job.url, ProcessingResult{recordFor(jobAsset, context, job.url, std::move(metadata), std::move(insights)),
                                    true}};
}

bool isDirectory(const std::optional<fs::path>& folder) {
  std::error_code error;
  return folder && fs::is_directory(*folder, error);
}

// The preview rules, first that applies: pre-generated previews of the clip; the service's
// own, made relative; fresh ones; or the list as it is.
void fillPreviews(VideoAsset& record, const DescriptionBatchContext& context, const VideoJob& job,
                  const std::stop_token& stop) {
  const VideoProcessingPipeline::Options& options = context.options;
  std::vector<std::string>& previews = record.insights.previewImagePaths;
  // An entry here wins even when the previews folder does not exist, since its paths are already
  // relative.
  if (auto it = context.relativePreviewPaths.find(job.url.string()); it != context.relativePreviewPaths.end()) {
    previews = it->second;
    return;
  }
  const bool folderExists = isDirectory(context.previewsFolder);
  if (!previews.empty() && folderExists) {
    for (std::string& path : previews) path = relativeCatalogPath(fs::path(path), *context.previewsFolder);
    return;
  }
  if (options.previewFrameCount < 1 || !folderExists || options.previewsPreGenerated) return;
  const std::string name = fileNameOf(record);
  try {
    // Inside the try block, so a cancellation at this point takes the rethrow below and is not
    // logged as a preview failure.
    safePoint(options, stop);
    // Files go into a subfolder named by the category, so the record's category must be settled
    // before this runs; recordFor sees to that.
    const fs::path destination = *context.previewsFolder / std::string(toRaw(record.category));
    const std::vector<fs::path> written = context.pipeline.frameSampler().sampleFrames(
        job.url, record.id().toString(), static_cast<int>(options.previewFrameCount), destination,
        options.previewMaxDimension, stop);
    std::vector<std::string> relative;
    for (const fs::path& file : written) relative.push_back(relativeCatalogPath(file, *context.previewsFolder));
    // Replaced only once sampling and path conversion have succeeded. After a failure the record
    // keeps the list it had and is still returned.
    previews = std::move(relative);
  } catch (const CancellationError&) {
    throw;
  } catch (const std::exception& error) {
    context.pipeline.logger().warning([&] {
      return "Preview generation failed for " + name + ": " + error.what() + " \u2014 VLM result preserved";
    });
  }
}

DescriptionJobOutcome finish(VideoAsset record, const DescriptionBatchContext& context, const VideoJob& job,
                             const std::stop_token& stop) {
  fillPreviews(record, context, job, stop);
  return {job.url, ProcessingResult{std::move(record), true}};
}

}  // namespace

DescriptionJobOutcome processDescriptionJob(const DescriptionBatchContext& context, const VideoJob& job,
                                            const VideoAsset& jobAsset, std::stop_token stop) {
  const VideoProcessingPipeline::Options& options = context.options;
  const ProgressObserverAdapter& observer = context.observer;
  // Pause and cancel are honoured before the file is opened for its metadata.
  safePoint(options, stop);
  const bool large = isLargeClip(job.duration, options.smallVideoThreshold, NaNDuration::small);
  const double weight = admissionWeight(job.duration, options.smallVideoThreshold);
  const std::string name = fileNameOf(jobAsset);

  VideoAsset::MediaMetadata metadata;
  try {
    metadata = context.pipeline.metadataExtractor().extractMetadata(job.url);
  } catch (const std::exception&) {
    // Unreadable: a record that says so, with no permit or slot taken.
    return noticeRecord(jobAsset, context, job, {}, kNoVideoTrackText);
  }

  const OnDeviceDescribing::Settings settings = context.describer.descriptionSettings();
  // Goes by the duration read from the file, while the size class above uses the job's. The
  // comparison is strict: with a chunkDuration of 60, a clip of 60 takes the prepared route and
  // one of 60.5 is chunked. A clip of unknown duration is not chunked.
  const bool chunked = options.useCombinedDescriptionPass && settings.enableChunking && metadata.duration &&
                       *metadata.duration > settings.chunkDuration;
  if (chunked) {
    safePoint(options, stop);
    // The whole clip under the large slot, whatever its size class.
    BatchScheduler::Slot slot(context.scheduler, BatchScheduler::Slot::Kind::large);
    pauseLoop(options, slot, stop);
    observer.reportCurrentFile(name, stop);
    const auto chunkFrames = existingChunkFrames(context.previewsFolder, jobAsset);
    if (chunkFrames) {
      // Frames kept from an earlier run let the observer show something before the describer
      // starts; the key "0" selects the chunk to show.
      if (auto first = chunkFrames->find("0"); first != chunkFrames->end() && !first->second.empty()) {
        observer.reportCurrentFrames(name, first->second, stop);
      }
    }
    VideoAsset::AIInsights insights =
        context.describer.describeClip(job.url, metadata, options.lowMemoryMode, chunkFrames, stop);
    // Given back before finish, because sampling previews can take time and needs no model slot.
    slot.release();
    return finish(recordFor(jobAsset, context, job.url, std::move(metadata), std::move(insights)), context, job, stop);
  }

  const std::optional<std::vector<fs::path>> previews = existingPreviewURLs(jobAsset, context.previewsFolder);
  std::optional<PreparedVisionInput> input;
  try {
    // The permit bounds input preparation only; the scheduler and the service's gate bound the
    // model work.
    AsyncSemaphore::Permit permit = context.permits.permit();
    const std::optional<std::string> prompt =
        options.useCombinedDescriptionPass ? std::optional<std::string>(Prompts::vlmStructuredPrompt()) : std::nullopt;
    input = context.describer.prepareVisionInput(job.url, metadata, options.lowMemoryMode, std::nullopt, prompt,
                                                 previews, stop);
  } catch (const CancellationError&) {
    throw;
  } catch (const MediaPrepSkip& skip) {
    return noticeRecord(jobAsset, context, job, metadata,
                        skip.code() == MediaPrepSkip::Code::solidOrStaticFrames ? kBlankVideoText : kNoVideoTrackText);
  } catch (const std::exception& error) {
    context.pipeline.logger().warning(
        [&] { return "[" + name + "] vision input preparation failed: " + std::string(error.what()); });
    // An outcome without a result makes the batch count the clip as finished but failed, and
    // nothing is written for it.
    return {job.url, std::nullopt};
  }
  if (!input) return {job.url, std::nullopt};
  // The pass runs the input's cleanup; a clip that stops before it runs the cleanup here.
  ScopeExit cleanupUnlessPassed([&] {
    if (input->cleanup) input->cleanup();
  });

  safePoint(options, stop);
  BatchScheduler::Slot slot(context.scheduler, large ? BatchScheduler::Slot::Kind::large : BatchScheduler::Slot::Kind::small,
                            weight);
  pauseLoop(options, slot, stop);
  observer.reportCurrentFile(name, stop);
  // A small clip shows its frames only while no large clip is active, so it does not replace the
  // large one's frames on display.
  if (!input->previewPaths.empty() && (large || !context.scheduler.state().largeActive)) {
    observer.reportCurrentFrames(name, input->previewPaths, stop);
  }
  VideoAsset::AIInsights insights;
  // Must stand directly before the pass. Any earlier, a cancelled wait would leave the input's
  // files behind; any later, an exception from the pass would run the cleanup a second time.
  cleanupUnlessPassed.dismiss();
  if (options.useCombinedDescriptionPass) {
    // An exception here is not caught and ends the batch, whereas a failed vision pass below is
    // logged and affects this clip alone.
    insights = context.describer.describePreparedInput(*input, stop);
  } else {
    VisionPassOutput output;
    try {
      output = context.describer.runVisionPass(*input, stop);
    } catch (const CancellationError&) {
      throw;
    } catch (const std::exception& error) {
      context.pipeline.logger().warning([&] { return "[" + name + "] vision pass failed: " + std::string(error.what()); });
      return {job.url, std::nullopt};
    }
    // Raw insights for the formatter stage that follows; the clip keeps its identity, so the
    // store replaces its row instead of retiring it under a new id.
    insights.rawDescription = output.rawOutput;
    // The summary starts as the raw text too, so the stored record has readable text even before a
    // formatter has run.
    insights.summary = output.rawOutput;
    insights.previewImagePaths = output.previewImagePaths;
  }
  slot.release();
  return finish(recordFor(jobAsset, context, job.url, std::move(metadata), std::move(insights)), context, job, stop);
}

}  // namespace vantorel::catalogkit
