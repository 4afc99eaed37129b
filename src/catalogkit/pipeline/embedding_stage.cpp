// Embeddings for the queue: each clip's summary and scenes, one request at a time, written to
// the catalog when a clip gained a vector.

#include <algorithm>
#include <exception>

#include "catalogkit/data/file_url.h"
#include "catalogkit/pipeline/description_batch.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;

// The dedicated embedding service is tried before the insight service. Each is found by a
// dynamic_cast, so a service counts only if it also implements DocumentEmbedding. A null result
// makes runEmbeddingStage hand the clips back untouched.
DocumentEmbedding* VideoProcessingPipeline::primaryEmbedding() const {
  if (auto* service = dynamic_cast<DocumentEmbedding*>(embeddingService().get())) return service;
  return dynamic_cast<DocumentEmbedding*>(insightService().get());
}

DocumentEmbedding* VideoProcessingPipeline::secondaryEmbedding() const {
  return dynamic_cast<DocumentEmbedding*>(secondaryEmbeddingService().get());
}

// Returns the given clips in the same order with vectors filled in. Fields that already hold a
// vector are left alone, so a repeated run asks only for what is still missing.
std::vector<VideoAsset> VideoProcessingPipeline::runEmbeddingStage(const std::vector<VideoAsset>& assets,
                                                                   CatalogStore& store, const Options& options,
                                                                   const ProgressObserverAdapter& observer,
                                                                   std::int64_t totalClips,
                                                                   std::int64_t clipsDoneBefore,
                                                                   double startPercent, double endPercent,
                                                                   std::stop_token stop) const {
  DocumentEmbedding* primary = primaryEmbedding();
  if (primary == nullptr) return assets;
  const bool cloud = primary->isCloudEmbedding();
  // Cloud vectors go to cloudEmbedding, which leaves the embedding field for a second model to
  // fill. For any other primary that field is already its own target, so no secondary is looked
  // up.
  DocumentEmbedding* secondary = cloud ? secondaryEmbedding() : nullptr;
  OnDeviceDescribing* describer = onDeviceDescription();
  // The two models are never resident together on the device.
  if (describer) {
    describer->unloadVisionModel();
    describer->warmUpEmbedder();
  }
  const fs::path previews = previewsFolder(options, store);
  // Falls back to this call's clip count when the caller gives no total. Inside the loop it is at
  // least 1, so the division for the percentage is defined.
  const std::int64_t total = totalClips >= 1 ? totalClips : static_cast<std::int64_t>(assets.size());
  std::vector<VideoAsset> working = assets;
  for (std::size_t i = 0; i < working.size(); ++i) {
    VideoAsset& asset = working[i];
    const std::string name = urlLastPathComponent(asset.url);
    if (!asset.insights.previewImagePaths.empty()) {
      std::vector<fs::path> frames;
      // Stored paths come from other devices too: only files inside the previews folder are shown.
      for (const std::string& path : asset.insights.previewImagePaths) {
        if (std::optional<fs::path> file = fileInsideFolder(previews, path)) frames.push_back(std::move(*file));
      }
      if (!frames.empty()) observer.reportCurrentFrames(name, frames, stop);
    }
    bool changed = false;
    const std::string summary = text::trimWhitespaceAndNewlines(asset.insights.summary);
    // A reference, so the field is chosen once and the assignment below lands in the clip itself.
    std::vector<float>& clipTarget = cloud ? asset.insights.cloudEmbedding : asset.insights.embedding;
    if (clipTarget.empty() && !summary.empty()) {
      std::vector<float> vector = primary->embedDocument(summary, stop);
      if (!vector.empty()) {
        clipTarget = std::move(vector);
        changed = true;
      }
    }
    for (VideoAsset::AIInsights::SceneSegment& scene : asset.insights.scenes) {
      // An absent vector and a present but empty one both count as missing.
      std::optional<std::vector<float>>& target = cloud ? scene.cloudEmbedding : scene.embedding;
      if (target && !target->empty()) continue;
      // The title "Beach" without a description gives "Beach —", and that is the text embedded.
      const std::string sceneText = text::trimWhitespaceAndNewlines(scene.title + " \u2014 " + scene.description);
      // A scene with neither title nor description leaves only the dash.
      if (text::trimWhitespaceAndNewlines(scene.title).empty() &&
          text::trimWhitespaceAndNewlines(scene.description).empty()) {
        continue;
      }
      std::vector<float> vector = primary->embedDocument(sceneText, stop);
      if (!vector.empty()) {
        target = std::move(vector);
        changed = true;
      }
    }
    // The second model embeds the summary alone; scenes get vectors from the primary only.
    if (secondary && asset.insights.embedding.empty() && !summary.empty()) {
      std::vector<float> vector = secondary->embedDocument(summary, stop);
      if (!vector.empty()) {
        asset.insights.embedding = std::move(vector);
        changed = true;
      }
    }
    if (changed) {
      try {
        // A failed write is only logged: the returned clip still carries its new vectors, and the
        // loop goes on.
        store.upsert(asset);
      } catch (const std::exception& error) {
        logger().error([&] { return std::string("[upsert] persist failed: ") + error.what(); });
      }
    }
    // Counts across calls: with 4 clips done before, 10 in total and a range of 80 to 90, the
    // first clip here is number 5 and reports 80 + 5/10 * 10 = 85 percent. The min holds the
    // result at endPercent should k pass the total.
    const std::int64_t k = clipsDoneBefore + static_cast<std::int64_t>(i) + 1;
    observer.reportProgress("Indexing (" + std::to_string(k) + "/" + std::to_string(total) + ")", name,
                            startPercent + static_cast<double>(std::min(k, total)) / static_cast<double>(total) *
                                               (endPercent - startPercent),
                            stop);
  }
  if (describer) describer->unloadEmbedder();
  return working;
}

}  // namespace vantorel::catalogkit
