// Before a queue run's stages: stored frame references whose files have gone are dropped, the
// chunk frames of long clips are extracted ahead of their description, and the first clip's
// frames are shown.

#include <chrono>
#include <exception>
#include <utility>

#include "catalogkit/data/file_url.h"
#include "catalogkit/pipeline/description_batch.h"
#include "catalogkit/pipeline/queue_run.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/task_group.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;

namespace {

// One path that fileInsideFolder rejects fails the whole list. An empty list passes, so a chunk
// without paths does not cause a clearing below.
bool allInside(const fs::path& folder, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (!fileInsideFolder(folder, path)) return false;
  }
  return true;
}

// Lists are cleared whole, not pruned: a single missing frame drops all previews, or the frames of
// all chunks. An emptied chunk map is what lets pregenerateChunkFrames pick the clip up again. It
// rereads the clip from the store, so the change counts there only once the upsert has succeeded.
void dropMissingFrames(QueueRun& run, const std::vector<ProcessingTask>& rows) {
  for (const ProcessingTask& row : rows) {
    std::optional<VideoAsset> clip = run.storedClip(row.filePath());
    if (!clip) continue;
    VideoAsset::AIInsights& insights = clip->insights;
    bool changed = false;
    if (!insights.previewImagePaths.empty() && !allInside(run.previewsFolder, insights.previewImagePaths)) {
      insights.previewImagePaths.clear();
      changed = true;
    }
    if (!insights.chunkFramePaths.empty()) {
      for (const auto& [chunk, paths] : insights.chunkFramePaths) {
        if (!allInside(run.previewsFolder, paths)) {
          // Clearing the map invalidates the iterator and the references of this loop, so the
          // break has to follow before another step is taken.
          insights.chunkFramePaths.clear();
          changed = true;
          break;
        }
      }
    }
    if (!changed) continue;
    try {
      run.store.upsert(*clip);
    } catch (const std::exception& error) {
      run.logger().error([&] { return std::string("[upsert] hygiene persist failed: ") + error.what(); });
    }
  }
}

// A minimal record for a file the catalog returned no clip for: the row's id and path, the probed
// duration and empty insights. The caller fills in relativePath.
VideoAsset stubClip(const ProcessingTask& row, double duration) {
  VideoAsset::MediaMetadata metadata;
  metadata.duration = duration;
  return VideoAsset(row.videoID(), fileUrlFromPath(row.filePath()), taskFileName(row.filePath()), std::nullopt,
                    std::move(metadata), VideoAsset::AIInsights::empty(), VideoAsset::Category::misc,
                    std::chrono::time_point_cast<TimePoint::duration>(std::chrono::system_clock::now()));
}

struct WorkItem {
  ProcessingTask row;
  VideoAsset clip;
};

// Collects the clips longer than one chunk that have no chunk frames yet, then extracts and stores
// frames one clip at a time. Clips in the catalog are judged on their stored duration, the others
// on a probe of the file.
void pregenerateChunkFrames(QueueRun& run, const std::vector<ProcessingTask>& rows, OnDeviceDescribing& describer) {
  const OnDeviceDescribing::Settings settings = describer.descriptionSettings();
  const bool chunking = settings.enableChunking;
  std::vector<WorkItem> work;
  std::vector<ProcessingTask> missing;
  for (const ProcessingTask& row : rows) {
    std::optional<VideoAsset> clip;
    // A read error leaves the clip empty, so the row is handled like a file that is not in the
    // catalog and gets probed.
    try {
      clip = run.store.assetForFilePath(row.filePath());
    } catch (const std::exception&) {
    }
    if (!clip) {
      // The comparison is strict: with a chunk duration of 60, a clip of 60 seconds is left out
      // and one of 60.5 is taken. A stored clip without a duration is neither taken nor probed.
      missing.push_back(row);
    } else if (clip->metadata.duration && clip->insights.chunkFramePaths.empty() && chunking &&
               *clip->metadata.duration > settings.chunkDuration) {
      work.push_back({row, std::move(*clip)});
    }
  }

  if (!missing.empty()) {
    // Only the durations are read, on the pipeline's pool, all at once.
    TaskGroup<std::optional<WorkItem>> probes(run.stop, run.pipeline.workers());
    for (const ProcessingTask& row : missing) {
      // The row and settings are captured by value because the probe runs on a pool worker. The
      // run itself stays out of the lambda, since it may be used on its own thread only.
      probes.spawn([row, chunking, chunkDuration = settings.chunkDuration]() -> std::optional<WorkItem> {
        const std::optional<double> duration = clipDuration(fs::path(row.filePath()));
        if (!duration || !(*duration > 0) || !chunking || !(*duration > chunkDuration)) return std::nullopt;
        return WorkItem{row, stubClip(row, *duration)};
      });
    }
    // The outer optional ends the loop; an empty inner one only means that this file needs no
    // chunk frames or gave no duration. The relative path is filled in here, back on the run's
    // thread.
    while (std::optional<std::optional<WorkItem>> probed = probes.next()) {
      if (!*probed) continue;
      (*probed)->clip.relativePath = run.relativePath((*probed)->row.filePath());
      work.push_back(std::move(**probed));
    }
  }
  if (work.empty()) return;

  const std::size_t n = work.size();
  run.report("Pre-generating chunk frames (0/" + std::to_string(n) + ")", std::nullopt, 1);
  for (std::size_t i = 0; i < n; ++i) {
    // Passing the gate before each clip lets a stop take effect between extractions, with the
    // frames of earlier clips already stored.
    run.gate();
    VideoAsset& clip = work[i].clip;
    const std::string name = urlLastPathComponent(clip.url);
    run.report("Pre-generating chunk frames (" + std::to_string(i) + "/" + std::to_string(n) + ")", name,
               static_cast<double>(i) / static_cast<double>(n) * 100.0);
    const fs::path file = pathFromFileUrl(clip.url).value_or(fs::path(work[i].row.filePath()));
    std::map<std::string, std::vector<std::string>> frames;
    try {
      frames = describer.extractFrames(file, clip.metadata, run.previewsFolder);
    } catch (const std::exception&) {
    }
    // A failed extraction also arrives here with no frames, so it skips this clip and the others
    // still get their turn.
    if (frames.empty()) continue;
    // Read again after the extraction, so that the frames are added to the record as the catalog
    // holds it now, not to the copy taken before the work began. If none is found, the clip from
    // the work list is stored instead.
    std::optional<VideoAsset> stored = run.storedClip(file.string());
    const bool isStub = !stored;
    VideoAsset& target = stored ? *stored : clip;
    target.insights.chunkFramePaths = std::move(frames);
    try {
      run.store.upsert(target);
    } catch (const std::exception& error) {
      run.logger().error([&] {
        return std::string(isStub ? "[upsert] chunk-frame stub persist failed: "
                                  : "[upsert] chunk-frame paths persist failed: ") +
               error.what();
      });
    }
  }
}

// Looks only at the first row and at its chunk "0", read from the store so that frames just
// extracted are included. Here unusable paths are skipped one by one, and the rest are still
// shown.
void showFirstClipFrames(QueueRun& run, const std::vector<ProcessingTask>& rows) {
  if (rows.empty()) return;
  const std::optional<VideoAsset> clip = run.storedClip(rows.front().filePath());
  if (!clip) return;
  const auto first = clip->insights.chunkFramePaths.find("0");
  if (first == clip->insights.chunkFramePaths.end()) return;
  std::vector<fs::path> frames;
  for (const std::string& path : first->second) {
    if (std::optional<fs::path> file = fileInsideFolder(run.previewsFolder, path)) frames.push_back(std::move(*file));
  }
  if (frames.empty()) return;
  run.observer.reportCurrentFrames(urlLastPathComponent(clip->url), frames, run.stop);
}

}  // namespace

// The order matters: stale references go first so that extraction sees those clips as lacking
// frames, and the display comes last so that it finds the new ones.
void prepareQueueFrames(QueueRun& run, const std::vector<ProcessingTask>& pendingDescriptions) {
  if (pendingDescriptions.empty()) return;
  dropMissingFrames(run, pendingDescriptions);
  OnDeviceDescribing* describer = run.pipeline.onDeviceDescription();
  // Only the on-device describer extracts chunk frames; a describer elsewhere makes its own.
  if (describer == nullptr) return;
  pregenerateChunkFrames(run, pendingDescriptions, *describer);
  showFirstClipFrames(run, pendingDescriptions);
}

}  // namespace vantorel::catalogkit
