// Preview preparation before a run: stored previews reused, chunk frames of long catalogued
// clips extracted, a few seed frames of the first clip that needs work shown at once.

#include <algorithm>
#include <exception>
#include <set>

#include "catalogkit/pipeline/description_batch.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/cancellation_error.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;

namespace {

// A read error counts as "not in the catalogue". The callers then treat the clip as one that needs
// work instead of ending the whole preparation.
std::optional<VideoAsset> lookUp(const CatalogStore& store, const fs::path& clip) {
  try {
    return store.assetForFilePath(clip.string());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Keeps the stored order and drops each path that fileInsideFolder does not resolve, so the result
// can be shorter than the stored list, or empty.
std::vector<fs::path> existingPreviews(const fs::path& folder, const VideoAsset& clip) {
  std::vector<fs::path> files;
  for (const std::string& path : clip.insights.previewImagePaths) {
    if (std::optional<fs::path> file = fileInsideFolder(folder, path)) files.push_back(std::move(*file));
  }
  return files;
}

// One unresolved path is enough to reject the frames of every chunk, since extraction replaces the
// whole map and not single chunks. A clip with no chunk map has no valid frames.
bool hasValidChunkFrames(const fs::path& folder, const VideoAsset& clip) {
  if (clip.insights.chunkFramePaths.empty()) return false;
  for (const auto& [chunk, paths] : clip.insights.chunkFramePaths) {
    for (const std::string& path : paths) {
      if (!fileInsideFolder(folder, path)) return false;
    }
  }
  return true;
}

}  // namespace

// Works in two passes: the first finds the clips whose stored previews can be reused, the second
// walks all clips in order and adds one batch for each. A cached clip's batch holds its stored
// previews. Of the others, only the first that yields seed frames gets a non-empty batch; the rest
// carry an empty list.
std::vector<PreviewBatch> VideoProcessingPipeline::generatePreviews(
    const std::vector<fs::path>& clips, const fs::path& catalog, const Options& options,
    const std::weak_ptr<PipelineProgressReporting>& observerRef, std::stop_token stop) const {
  const std::int64_t frameCount = options.previewFrameCount;
  // With no frames wanted the result is empty, not one empty batch per clip, and neither the
  // folder nor the store is touched.
  if (frameCount < 1) return {};
  const fs::path folder = options.previewsRoot.value_or(catalog.parent_path() / "Previews");
  if (!fs::exists(folder)) fs::create_directories(folder);
  logger().info([&] { return "[Previews] Preview output directory: " + folder.string(); });
  CatalogStore store(catalog, sharedLogger());
  const ProgressObserverAdapter observer(observerRef, mainExecutor());
  const fs::path seedFolder = folder / "filmstrip-seed";

  OnDeviceDescribing* describer = onDeviceDescription();
  const std::optional<OnDeviceDescribing::Settings> settings =
      describer ? std::optional(describer->descriptionSettings()) : std::nullopt;
  // True only with a describer, chunking switched on and a known duration strictly above the chunk
  // length: with chunkDuration 60, a clip of 60 is not long and one of 60.5 is. An unknown
  // duration counts as short.
  auto isLong = [&](const VideoAsset& clip) {
    return settings && settings->enableChunking && clip.metadata.duration &&
           *clip.metadata.duration > settings->chunkDuration;
  };

  // Stays empty under forceReprocess, which sends every clip down the extraction path. Otherwise a
  // clip needs at least one usable preview, and a long one valid chunk frames too.
  std::set<fs::path> cached;
  if (!options.forceReprocess) {
    for (const fs::path& clip : clips) {
      const std::optional<VideoAsset> stored = lookUp(store, clip);
      if (!stored || stored->insights.previewImagePaths.empty()) continue;
      if (existingPreviews(folder, *stored).empty()) continue;
      if (isLong(*stored) && !hasValidChunkFrames(folder, *stored)) continue;
      cached.insert(clip);
    }
  }
  const auto total = static_cast<std::int64_t>(clips.size());
  const std::int64_t needing = total - static_cast<std::int64_t>(cached.size());
  // The progress scale counts planned frames. With 10 clips, 4 of them cached, and 12 frames each,
  // needing is 6 and totalFrames 72.
  const std::int64_t totalFrames = frameCount * needing;
  logger().info([&] {
    return "[Previews] " + std::to_string(total) + " total, " + std::to_string(cached.size()) + " cached, " +
           std::to_string(needing) + " need extraction (~" + std::to_string(totalFrames) + " frames)";
  });

  std::vector<PreviewBatch> batches;
  std::int64_t framesDone = 0;
  bool seeded = false;
  for (const fs::path& clip : clips) {
    // The safe point of each clip. With a control the loop can be held or cancelled here; without
    // one only the stop token can end it.
    if (options.control) {
      options.control->gate(stop);
    } else {
      throwIfCancelled(stop);
    }
    const std::string name = clip.filename().string();
    if (cached.count(clip)) {
      // The row and its files are read again, as they may have changed since the first pass. If no
      // preview is left, the clip leaves the cached set and goes on as one that needs work.
      if (const std::optional<VideoAsset> stored = lookUp(store, clip)) {
        std::vector<fs::path> previews = existingPreviews(folder, *stored);
        if (!previews.empty()) {
          logger().info([&] {
            return "[Previews] Cache hit for " + name + ": " + std::to_string(previews.size()) + " preview(s) from DB";
          });
          batches.push_back({clip, std::move(previews)});
          continue;
        }
      }
      cached.erase(clip);
    }

    // With 24 of 72 frames done this gives 33.3. The test avoids dividing by zero when the first
    // pass found every clip cached but one has since lost its previews.
    const double percent =
        totalFrames < 1 ? 0 : static_cast<double>(framesDone) / static_cast<double>(totalFrames) * 100.0;
    observer.reportProgress(
        "Generating previews (" + std::to_string(framesDone) + "/" + std::to_string(totalFrames) + " frames)", name,
        percent, stop);
    observer.reportCurrentFile(name, stop);
    observer.reportStatus("Generating previews for " + name, stop);

    if (describer) {
      // Chunk frames need the stored duration, so a clip without a catalogue row skips this step.
      std::optional<VideoAsset> stored = lookUp(store, clip);
      if (stored && isLong(*stored)) {
        // Reached for a clip whose previews are gone or under forceReprocess; valid chunk frames
        // are kept in both cases.
        if (hasValidChunkFrames(folder, *stored)) {
          logger().info([&] {
            return "[Previews] Chunk frames already valid for " + name + ": " +
                   std::to_string(stored->insights.chunkFramePaths.size()) +
                   " chunk(s) \u2014 skipping re-extraction";
          });
        } else {
          logger().info([&] { return "[Previews] Pre-generating chunk frames for " + name; });
          std::map<std::string, std::vector<std::string>> frames;
          // A failed extraction leaves the map empty, and the stored row is then not touched.
          try {
            frames = describer->extractFrames(clip, stored->metadata, folder);
          } catch (const std::exception&) {
          }
          if (!frames.empty()) {
            // Counted before the map is moved into the row, because the log line below still needs
            // the number.
            const std::size_t chunks = frames.size();
            stored->insights.chunkFramePaths = std::move(frames);
            try {
              store.upsert(*stored);
            } catch (const std::exception& error) {
              logger().error([&] { return std::string("[upsert] persist failed: ") + error.what(); });
            }
            logger().info([&] {
              return "[Previews] Stored chunk frames for " + name + ": " + std::to_string(chunks) + " chunk(s)";
            });
          }
        }
      }
    }

    std::vector<fs::path> seed;
    if (!seeded) {
      try {
        // Takes at most three frames, so that something can be shown soon: a frameCount of 12 asks
        // for 3, a frameCount of 2 for 2.
        seed = frameSampler().sampleFrames(clip, clip.stem().string(),
                                           static_cast<int>(std::min<std::int64_t>(frameCount, 3)), seedFolder,
                                           options.previewMaxDimension, stop);
      } catch (const CancellationError&) {
        // A cancellation has to end the whole preparation, while any other sampling error only
        // costs this clip its seed.
        throw;
      } catch (const std::exception&) {
        seed.clear();
      }
      if (!seed.empty()) {
        observer.reportCurrentFrames(name, seed, stop);
        logger().info([&] {
          return "[Previews] Seeded projector with " + std::to_string(seed.size()) + " frame(s) from " + name;
        });
        // Set only once frames were shown, so after a clip that gives none the next one is tried.
        seeded = true;
      }
    }
    logger().info([&] { return "[Previews] Deferring filmstrip for " + name + " to VLM pass"; });
    batches.push_back({clip, std::move(seed)});
    // Adds the clip's full planned share, however few seed frames were taken, because totalFrames
    // is built from the same share.
    framesDone += frameCount;
  }
  // Clears the percentage and the current file so that the last clip's name does not linger after
  // this phase.
  observer.reportProgress("Preparing\u2026", std::nullopt, 0, stop);
  observer.reportCurrentFile(std::nullopt, stop);
  return batches;
}

}  // namespace vantorel::catalogkit
