#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "catalogkit/pipeline/batch_admission.h"
#include "catalogkit/pipeline/pipeline_records.h"
#include "catalogkit/pipeline/progress_observer.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"

namespace vantorel::catalogkit {

class CatalogStore;

// What every child of one description batch shares.
struct DescriptionBatchContext {
  const VideoProcessingPipeline& pipeline;
  OnDeviceDescribing& describer;
  VideoProcessingPipeline::Options options;
  std::filesystem::path libraryRoot;
  std::optional<std::filesystem::path> previewsFolder;
  std::map<std::string, std::vector<std::string>> relativePreviewPaths;  // clip path -> preview paths
  BatchScheduler& scheduler;
  AsyncSemaphore& permits;  // bounds input preparation
  ProgressObserverAdapter observer;
};

// The stored texts of clips that cannot be described.
inline constexpr std::string_view kNoVideoTrackText =
    "No video track found \u2014 file may be corrupted or in an unsupported format.";
inline constexpr std::string_view kBlankVideoText =
    "Blank or static video \u2014 no visual content detected. Consider removing this clip.";

struct DescriptionJobOutcome {
  std::filesystem::path url;
  std::optional<ProcessingResult> result;  // absent: the clip produced nothing
};

// One clip to a complete catalog record: pause and cancel honoured, admitted by size class,
// described by the chunked route or from a prepared input, previews filled. Throws
// CancellationError when the run stops, and the chunked or combined route's failures.
DescriptionJobOutcome processDescriptionJob(const DescriptionBatchContext& context, const VideoJob& job,
                                            const VideoAsset& jobAsset, std::stop_token stop);

// The stored chunk frames of the clip as files of the previews folder: a chunk only when every
// one of its files exists inside the folder; none when no chunk is left or there is no folder.
std::optional<std::map<std::string, std::vector<std::filesystem::path>>> existingChunkFrames(
    const std::optional<std::filesystem::path>& previewsFolder, const VideoAsset& jobAsset);
// The stored preview images as files of the previews folder, when every one exists inside it.
std::optional<std::vector<std::filesystem::path>> existingPreviewURLs(
    const VideoAsset& jobAsset, const std::optional<std::filesystem::path>& previewsFolder);
// A stored path below `folder` as an existing file of it, by the platform's rule for joining a
// stored path (no link on the way may leave the folder, even to come back in). Stored paths
// arrive by sync from other devices.
std::optional<std::filesystem::path> fileInsideFolder(const std::filesystem::path& folder, const std::string& relative);

// The options' pre-generated previews as paths below the previews folder; paths outside it
// are dropped, and clips left with none.
std::map<std::string, std::vector<std::string>> mapPreviewBatchesToRelativePaths(
    const VideoProcessingPipeline::Options& options, const std::optional<std::filesystem::path>& previewsFolder);

struct DescriptionBatchInputs {
  std::vector<VideoAsset> clips;
  std::vector<VideoJob> jobs;  // one per clip, same order
  std::int64_t clipsTotal = 0;   // below 1: the batch's clip count
  std::int64_t unitsTotal = 0;   // below 1: the sum of the batch's units
  std::int64_t clipsOffset = 0;
  std::int64_t unitsOffset = 0;
  std::map<std::filesystem::path, std::int64_t> unitsPerClip;  // missing: 1
};

struct DescriptionBatchResult {
  std::vector<VideoAsset> clips;  // in finishing order
  std::vector<PersistFailure> persistFailures;
};

// Every clip at once on the pipeline's pool, held back only by the admission objects; each new
// record written to the catalog as it arrives, progress reported after every clip. A child's
// error ends the batch once every child has stopped; records written before stay.
DescriptionBatchResult processDescriptionBatch(const DescriptionBatchContext& context,
                                               const DescriptionBatchInputs& inputs, CatalogStore& store,
                                               std::stop_token stop);

}  // namespace vantorel::catalogkit
