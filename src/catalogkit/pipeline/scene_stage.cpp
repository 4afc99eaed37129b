// Scene extraction for the queue: each clip's stored description turned into a summary, tags
// and timed scenes by the on-device formatter, written to the catalog as each clip is done.

#include <exception>
#include <map>

#include "catalogkit/data/file_url.h"
#include "catalogkit/describe/mlx_description_service.h"
#include "catalogkit/pipeline/description_batch.h"
#include "catalogkit/pipeline/stored_description.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/task_group.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLoggedSourceCharacters = 500;

// A present raw description wins even when it is empty; the summary is read only when no raw
// description was stored.
std::string descriptionText(const VideoAsset& clip) {
  return clip.insights.rawDescription ? *clip.insights.rawDescription : clip.insights.summary;
}

// Existing scenes mark a clip as done, so running the stage again over its results skips it.
// Trimming serves this test alone: blank text and the store's fallback descriptions are refused,
// while the formatter later gets the text untrimmed.
bool isEligible(const VideoAsset& clip) {
  if (!clip.insights.scenes.empty()) return false;
  const std::string text = text::trimWhitespaceAndNewlines(descriptionText(clip));
  return !text.empty() && !CatalogStore::isFallbackDescription(text);
}

// A stop can come from the task's token or from the shared control, which may be null; either one
// is enough.
bool stopped(const VideoProcessingPipeline::Options& options, const std::stop_token& stop) {
  return stop.stop_requested() || (options.control && options.control->isCancelled());
}

using SceneResult = std::pair<std::string, std::optional<VideoAsset::AIInsights>>;

// Works out one clip's result without touching the catalog, so it can run beside others on the
// worker pool. An empty second member means nothing is to be written and the clip stays as it was.
// Otherwise the formatter's answer is preferred, then the stored text parsed as a structured
// answer, then plain fallbacks.
SceneResult extractScenesForClip(const VideoProcessingPipeline& pipeline, const VideoProcessingPipeline::Options& options,
                                 const VideoAsset& clip, OnDeviceDescribing& describer,
                                 const ProgressObserverAdapter& observer, const fs::path& previewsFolder,
                                 std::stop_token stop) {
  // The clip may have waited for a free worker since it was queued, so the stop is checked again
  // before the model is asked for.
  if (stopped(options, stop)) return {clip.url, std::nullopt};
  std::shared_ptr<lm::ModelContainer> container;
  try {
    // Without the model no fallback is made: the clip keeps no scenes and therefore stays eligible
    // for a later run.
    container = describer.formatterContainer(stop);
  } catch (const std::exception&) {
    return {clip.url, std::nullopt};
  }
  const std::string source = descriptionText(clip);
  // An unknown duration becomes 0, which the single-scene fallback below replaces.
  const double duration = clip.metadata.duration.value_or(0);
  const fs::path url = pathFromFileUrl(clip.url).value_or(fs::path(clip.url));

  std::optional<FormattedInsights> formatted;
  // The two handlers differ on purpose. A cancelled pass gives no result, so a stop never leaves
  // fallback scenes in the catalog; any other failure clears the answer and goes on to the
  // fallbacks.
  try {
    formatted = describer.runFormatterPass(source, url, container, duration, stop);
  } catch (const CancellationError&) {
    return {clip.url, std::nullopt};
  } catch (const std::exception&) {
    formatted.reset();
  }
  if (!formatted) {
    const std::string stripped = stripJSONFences(source);
    if (std::optional<LLMStructuredResponse> response = readStoredDescription(source)) {
      FormattedInsights made = describer.makeInsights(*response, stripped, duration);
      // An answer without a summary is dropped, which leaves the plain text to serve as the
      // summary below.
      if (!made.summary.empty()) formatted = std::move(made);
    }
  }
  VideoAsset::AIInsights insights;
  if (formatted) {
    insights.summary = formatted->summary;
    insights.scenes = formatted->scenes;
  } else if (!source.empty()) {
    insights.summary = source;
    // The whole text becomes one scene. A duration of 12.5 is passed on as it is; 0, a negative
    // value or NaN gives 5.0.
    insights.scenes = MLXDescriptionService::singleSceneFallback(source, duration > 0 ? duration : 5.0);
  } else {
    insights.summary = MLXDescriptionService::fallbackInsights(url, clip.metadata);
  }
  // Tags are drawn from the chosen summary, so this must follow the branches above.
  insights.tags = MLXDescriptionService::heuristicTags(clip.metadata, insights.summary);

  const Logging& log = pipeline.logger();
  log.info([&] {
    return "Formatter produced " + std::to_string(insights.scenes.size()) + " scene(s) and summary\n\u21b3 Summary: " +
           insights.summary;
  });
  if (text::trimWhitespaceAndNewlines(insights.summary).empty()) {
    log.warning([&] {
      std::string shown = text::graphemePrefix(source, kLoggedSourceCharacters);
      // Both sizes are in bytes, so the ellipsis appears only when the prefix really cut something
      // off.
      if (shown.size() < source.size()) shown += "\u2026";
      return "[Description] Empty summary for chunk/clip\n[Description] Raw model output:\n[Description] " + shown;
    });
  }
  const std::string name = urlLastPathComponent(clip.url);
  observer.reportCurrentFile(name, stop);
  if (!clip.insights.previewImagePaths.empty()) {
    std::vector<fs::path> frames;
    // Stored paths come from other devices too: only files inside the previews folder are shown.
    for (const std::string& path : clip.insights.previewImagePaths) {
      if (std::optional<fs::path> file = fileInsideFolder(previewsFolder, path)) frames.push_back(std::move(*file));
    }
    if (!frames.empty()) observer.reportCurrentFrames(name, frames, stop);
  }
  return {clip.url, std::move(insights)};
}

}  // namespace

// The text is decoded as it stands first and repaired only if that fails, so a well-formed answer
// is never altered by the repair.
std::optional<LLMStructuredResponse> readStoredDescription(const std::string& source) {
  try {
    const std::string stripped = stripJSONFences(source);
    std::optional<LLMStructuredResponse> response =
        decodeStructuredResponse(stripped, LLMStructuredResponse::Keys::convertSnakeCase);
    if (!response) response = decodeStructuredResponse(repairJSON(stripped), LLMStructuredResponse::Keys::convertSnakeCase);
    return response;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Children only compute; this thread alone changes the working copies, writes the store and
// reports progress, so the map needs no lock.
std::vector<VideoAsset> VideoProcessingPipeline::runSceneStage(const std::vector<VideoAsset>& assets,
                                                               CatalogStore& store, const Options& options,
                                                               const ProgressObserverAdapter& observer,
                                                               std::int64_t totalClips, std::int64_t clipsDoneBefore,
                                                               double startPercent, double endPercent,
                                                               std::stop_token stop) const {
  OnDeviceDescribing* describer = onDeviceDescription();
  if (describer == nullptr) return assets;
  // Pointers into the caller's list, which stays unchanged throughout; each child gets its own
  // copy of the clip.
  std::vector<const VideoAsset*> eligible;
  for (const VideoAsset& asset : assets) {
    if (isEligible(asset)) eligible.push_back(&asset);
  }
  if (eligible.empty()) return assets;

  std::map<std::string, VideoAsset> byUrl;  // the first of two equal URLs counts
  for (const VideoAsset& asset : assets) byUrl.emplace(asset.url, asset);
  const fs::path previews = previewsFolder(options, store);
  // A total below 1 means the caller gave none, so the eligible clips are counted instead.
  const std::int64_t total = totalClips >= 1 ? totalClips : static_cast<std::int64_t>(eligible.size());

  {
    TaskGroup<SceneResult> group(stop, workers());
    for (const VideoAsset* clip : eligible) {
      if (stopped(options, stop)) break;
      // The clip, observer and previews path are copied, but the options are held by reference and
      // the pipeline and describer by pointer, so these must outlive the child.
      group.spawn([this, &options, clip = *clip, describer, observer, previews](std::stop_token child) {
        return extractScenesForClip(*this, options, clip, *describer, observer, previews, child);
      });
    }
    std::int64_t completed = 0;
    while (true) {
      std::optional<SceneResult> result;
      try {
        result = group.next();
      } catch (const CancellationError&) {
        break;  // the run stopped: the children left give nothing
      }
      if (!result) break;
      ++completed;
      auto entry = byUrl.find(result->first);
      // A clip without a result still counts as completed, so the progress moves on, but its
      // stored record is left alone. Only three fields are copied over; the clip's other insights
      // are kept.
      if (result->second && entry != byUrl.end()) {
        VideoAsset& clip = entry->second;
        clip.insights.summary = result->second->summary;
        clip.insights.tags = result->second->tags;
        clip.insights.scenes = result->second->scenes;
        // A failed write is logged and the loop goes on; the returned clip still carries its new
        // scenes.
        try {
          store.upsert(clip);
        } catch (const std::exception& error) {
          logger().error([&] { return std::string("[upsert] persist failed: ") + error.what(); });
        }
      }
      // With 4 clips done before, 1 completed here, a total of 10 and a range of 50 to 90, k is 5
      // and the report says 70.
      const std::int64_t k = clipsDoneBefore + completed;
      observer.reportProgress("Scene extraction (" + std::to_string(k) + "/" + std::to_string(total) + ")",
                              std::nullopt,
                              startPercent + static_cast<double>(k) / static_cast<double>(std::max<std::int64_t>(total, 1)) *
                                                 (endPercent - startPercent),
                              stop);
    }
  }
  std::vector<VideoAsset> out;
  out.reserve(assets.size());
  // Every URL was put in the map above, so the lookup cannot fail. The input's order and length
  // are kept, and clips sharing a URL all come back as the same record.
  for (const VideoAsset& asset : assets) out.push_back(byUrl.at(asset.url));
  return out;
}

}  // namespace vantorel::catalogkit
