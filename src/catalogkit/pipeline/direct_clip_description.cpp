// One clip of a direct run described on this machine: through the insight service, or by the
// on-device vision pass alone (its formatting follows later in the run).

#include <chrono>
#include <cmath>
#include <exception>

#include "catalogkit/data/file_url.h"
#include "catalogkit/describe/media_error_info.h"
#include "catalogkit/describe/media_resources.h"
#include "catalogkit/describe/prepared_vision_input.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/number_text.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;

namespace {

// Where a clip may stop: without a control the token alone decides, with one the control's gate
// takes over the check. Both clip methods call it between their long steps, so a cancellation
// surfaces there as an exception.
void safePoint(const VideoProcessingPipeline::Options& options, const std::stop_token& stop) {
  if (options.control) options.control->gate(stop); else throwIfCancelled(stop);
}

// A missing value is written like a real 0, so a zero duration or frame rate in a log line may
// also mean unknown.
std::string number(std::optional<double> value) { return text::formatDouble(value.value_or(0)); }

std::string resolutionText(const std::optional<Size>& resolution) {
  if (!resolution) return "nil";
  return text::formatDouble(resolution->width) + "x" + text::formatDouble(resolution->height);
}

// Two tags give ["beach", "sunset"] and an empty list gives []. Quotes inside an item are not
// escaped, so the text is for reading, not for parsing back.
std::string listText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + items[i] + "\"";
  }
  return out + "]";
}

// The token of the clip's batch-log entry, taken out again on every exit.
class BatchLogEntry {
 public:
  BatchLogEntry(BatchLogger* logger, std::optional<BatchLogger::SizeClass> sizeClass)
      : logger_(logger), sizeClass_(sizeClass) {}
  // Runs also when add() returned early or was not reached; the token is then still empty.
  ~BatchLogEntry() { BatchLogger::remove(logger_, sizeClass_, token_); }
  // A copy would hold the same token and take the entry out a second time.
  BatchLogEntry(const BatchLogEntry&) = delete;
  BatchLogEntry& operator=(const BatchLogEntry&) = delete;

  void add(const fs::path& url, const std::string& relativePath, const VideoAsset::MediaMetadata& metadata) {
    // Without a logger or a size class nothing is logged and the token stays empty.
    if (logger_ == nullptr || !sizeClass_) return;
    BatchLogger::Item item{url.string(), relativePath, metadata.duration, metadata.frameRate, {}, {}};
    if (metadata.resolution) {
      // Track sizes can be fractional, so they are rounded to the nearest pixel: 1079.6 becomes
      // 1080. With no resolution the item keeps its default width and height.
      item.width = std::llround(metadata.resolution->width);
      item.height = std::llround(metadata.resolution->height);
    }
    token_ = logger_->add(std::move(item), *sizeClass_);
  }

 private:
  BatchLogger* const logger_;
  const std::optional<BatchLogger::SizeClass> sizeClass_;
  std::optional<Uuid> token_;
};

}  // namespace

// If extraction failed before any metadata was known, the line ends in a fixed marker, for example
// "Failed to process a.mov: timed out [metadata=unavailable]".
std::string VideoProcessingPipeline::clipFailureLine(std::string_view description, const fs::path& url,
                                                     const std::optional<VideoAsset::MediaMetadata>& metadata) {
  std::string line = "Failed to process " + url.filename().string() + ": " + std::string(description) + " [";
  if (!metadata) return line + "metadata=unavailable]";
  return line + "duration=" + number(metadata->duration) + " fps=" + number(metadata->frameRate) +
         " resolution=" + resolutionText(metadata->resolution) + "]";
}

// Matches either on domain and code together or on the wording. The description is lowered first,
// so "Permission denied" is found too. The answer only picks the log level in logClipFailure; the
// clip counts as failed either way.
bool VideoProcessingPipeline::isPermissionFailure(const std::exception& error) {
  const ErrorInfo info = errorInfo(error);
  if (info.domain == "NSCocoaErrorDomain" && info.code == 257) return true;
  const std::string lowered = text::toLower(info.description);
  return lowered.find("unable to load video") != std::string::npos || lowered.find("permission") != std::string::npos;
}

void VideoProcessingPipeline::logClipFailure(const std::exception& error, const fs::path& url,
                                             const std::optional<VideoAsset::MediaMetadata>& metadata) const {
  const std::string line = clipFailureLine(errorInfo(error).description, url, metadata);
  if (isPermissionFailure(error)) logger().warning([&] { return line; });
  else logger().error([&] { return line; });
}

std::string VideoProcessingPipeline::emptySummaryText(const fs::path& url, const VideoAsset::MediaMetadata& metadata,
                                                      const std::vector<std::string>& previewsUsed,
                                                      const std::vector<std::string>& tags) {
  return "[Description] Empty summary for " + url.filename().string() +
         "\n[Description] metadata: duration=" + number(metadata.duration) + "s fps=" + number(metadata.frameRate) +
         " res=" + resolutionText(metadata.resolution) + "\n[Description] previewsUsed: " + listText(previewsUsed) +
         "\n[Description] tags: " + listText(tags);
}

// Joining with "/" follows std::filesystem: a relative path lands under the root, while a stored
// path that is already absolute replaces the root and comes back as it was.
std::string VideoProcessingPipeline::absolutePreviewPath(const std::string& stored, const fs::path& previewsRoot) {
  return (previewsRoot / stored).string();
}

VideoAsset VideoProcessingPipeline::newClip(const fs::path& url, const fs::path& libraryRoot,
                                            VideoAsset::MediaMetadata metadata, VideoAsset::AIInsights insights) const {
  // Read before the insights are moved into the clip; afterwards the moved-from object could no
  // longer be relied on for it.
  const std::optional<VideoAsset::Category> category = insights.category;
  VideoAsset clip(Uuid::random(), fileUrlFromPath(url), relativeCatalogPath(url, libraryRoot), std::nullopt,
                  std::move(metadata), std::move(insights), category.value_or(VideoAsset::Category::misc),
                  std::chrono::system_clock::now());
  // The service's category wins; the classifier judges the clip built as miscellaneous.
  if (!category) clip.category = classifier().classify(clip);
  return clip;
}

std::vector<std::string> VideoProcessingPipeline::writePreviews(const VideoAsset& clip, const fs::path& url,
                                                                const fs::path& previewsRoot, const Options& options,
                                                                std::stop_token stop) const {
  // The category names the subfolder, so it has to be settled before this call. Both callers pass
  // a clip from newClip, which has already run the classifier where the insights brought no
  // category.
  const fs::path folder = previewsRoot / std::string(toRaw(clip.category));
  const std::vector<fs::path> written =
      frameSampler().sampleFrames(url, clip.id().toString(), static_cast<int>(options.previewFrameCount), folder,
                                  options.previewMaxDimension, std::move(stop));
  std::vector<std::string> relative;
  // Paths are recorded relative to the previews root, not to the category folder, so the category
  // stays part of the stored path.
  for (const fs::path& file : written) relative.push_back(relativeCatalogPath(file, previewsRoot));
  return relative;
}

// Describes one clip through the insight service. An ordinary error is logged and becomes nullopt,
// so one bad clip does not end the run; a cancellation passes through to stop it.
std::optional<ProcessingResult> VideoProcessingPipeline::processClip(
    const fs::path& url, const fs::path& libraryRoot, const std::optional<fs::path>& previewsRoot,
    const Options& options, BatchLogger* batchLogger, std::optional<BatchLogger::SizeClass> sizeClass,
    std::stop_token stop) const {
  // Declared outside the try block, so the log entry lasts until the call has ended, failure
  // logging included.
  BatchLogEntry entry(batchLogger, sizeClass);
  // Lives outside the try block for the handler's sake: after a late failure the log line can
  // still show the metadata, and it is empty only if the failure came before extraction finished.
  std::optional<VideoAsset::MediaMetadata> remembered;
  try {
    safePoint(options, stop);
    const std::string relativePath = relativeCatalogPath(url, libraryRoot);
    remembered = metadataExtractor().extractMetadata(url);
    entry.add(url, relativePath, *remembered);
    VideoAsset::AIInsights insights = insightService()->generateInsights(url, *remembered, stop);
    safePoint(options, stop);
    VideoAsset clip = newClip(url, libraryRoot, *remembered, std::move(insights));
    if (options.previewFrameCount > 0 && previewsRoot) {
      safePoint(options, stop);
      // An error while writing previews reaches the handler below and the call returns nullopt,
      // unlike in processClipVisionOnly, where the described clip is kept.
      clip.insights.previewImagePaths = writePreviews(clip, url, *previewsRoot, options, stop);
    }
    // A blank summary is only logged; the clip is still returned as new.
    if (text::trimWhitespaceAndNewlines(clip.insights.summary).empty()) {
      // A copy is made absolute for the log, so the clip itself keeps its relative paths.
      std::vector<std::string> used = clip.insights.previewImagePaths;
      if (previewsRoot) {
        for (std::string& path : used) path = absolutePreviewPath(path, *previewsRoot);
      }
      logger().warning([&] { return emptySummaryText(url, clip.metadata, used, clip.insights.tags); });
    }
    return ProcessingResult{std::move(clip), true};
  } catch (const CancellationError&) {
    throw;
  } catch (const std::exception& error) {
    logClipFailure(error, url, remembered);
    return std::nullopt;
  }
}

// Describes one clip by the vision pass alone. The raw model text goes into both the raw
// description and the summary, as a placeholder until the later formatting. Failures up to that
// point are handled as in processClip; preview trouble afterwards costs the previews, not the
// clip.
std::optional<ProcessingResult> VideoProcessingPipeline::processClipVisionOnly(
    const fs::path& url, const fs::path& libraryRoot, const std::optional<fs::path>& previewsRoot,
    const Options& options, BatchLogger* batchLogger, std::optional<BatchLogger::SizeClass> sizeClass,
    OnDeviceDescribing& describer, const PreviewCache& previewCache, std::stop_token stop) const {
  BatchLogEntry entry(batchLogger, sizeClass);
  std::optional<VideoAsset::MediaMetadata> remembered;
  VideoAsset::AIInsights insights;
  try {
    safePoint(options, stop);
    const std::string relativePath = relativeCatalogPath(url, libraryRoot);
    remembered = metadataExtractor().extractMetadata(url);
    entry.add(url, relativePath, *remembered);
    std::optional<PreparedVisionInput> input;
    try {
      input = describer.prepareVisionInput(url, *remembered, options.lowMemoryMode, std::nullopt, std::nullopt,
                                           std::nullopt, stop);
    } catch (const MediaPrepSkip&) {
      // Solid or static frames, or no video track: described with an empty text.
    }
    VisionPassOutput output;
    // Stays at its default output when preparation was skipped, so such a clip goes on through the
    // same steps and is not reported as failed.
    if (input) output = describer.runVisionPass(*input, stop);
    safePoint(options, stop);
    insights.rawDescription = output.rawOutput;
    insights.summary = output.rawOutput;
    insights.previewImagePaths = output.previewImagePaths;
  } catch (const CancellationError&) {
    throw;
  } catch (const std::exception& error) {
    logClipFailure(error, url, remembered);
    return std::nullopt;
  }

  // The metadata is set here, since the paths that leave it empty have returned or thrown above.
  VideoAsset clip = newClip(url, libraryRoot, *remembered, std::move(insights));
  std::vector<std::string>& previews = clip.insights.previewImagePaths;
  const auto cached = previewCache.find(url.string());
  // Preview sources in order of preference: the batch made before the run, then the frames the
  // vision pass left behind, then freshly sampled ones. With no previews root the last two are
  // skipped and the list stays as the vision pass gave it.
  if (cached != previewCache.end()) {
    previews = cached->second;
  } else if (!previews.empty() && previewsRoot) {
    // The vision pass's paths are rebased on the previews root, to match the form the other two
    // sources use.
    for (std::string& path : previews) path = relativeCatalogPath(fs::path(path), *previewsRoot);
  } else if (options.previewFrameCount > 0 && previewsRoot && !options.previewsPreGenerated) {
    // A nested try block, because the description is already paid for: sampling errors end in a
    // warning, while a cancellation still leaves the method.
    try {
      safePoint(options, stop);
      previews = writePreviews(clip, url, *previewsRoot, options, stop);
    } catch (const CancellationError&) {
      throw;
    } catch (const std::exception& error) {
      logger().warning([&] {
        return "Fallback preview generation failed for " + url.filename().string() + ": " +
               errorInfo(error).description + " \u2014 VLM result preserved without preview images";
      });
    }
  }
  return ProcessingResult{std::move(clip), true};
}

}  // namespace vantorel::catalogkit
