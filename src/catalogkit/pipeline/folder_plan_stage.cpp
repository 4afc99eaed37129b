/*
 * Gives clips without a suggested folder their folder components and, where it is still empty, a
 * catalog path, then writes them to the catalog. The planner is prepared once per call; when it is
 * absent or fails, the clip's category becomes its folder, so a planning error does not end the
 * run. A stop ends the loop early, and the clips not reached come back as they were given.
 */
#include <exception>

#include "catalogkit/data/file_url.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/cancellation_error.h"

namespace vantorel::catalogkit {

namespace {

// {"Trips", "Coast"} gives "Trips/Coast"; an empty list gives an empty path.
std::string joined(const std::vector<std::string>& components) {
  std::string path;
  for (const std::string& c : components) path += (path.empty() ? "" : "/") + c;
  return path;
}

}  // namespace

std::vector<VideoAsset> VideoProcessingPipeline::runFolderPlanStage(
    const std::vector<VideoAsset>& assets, CatalogStore& store, const ProgressObserverAdapter& observer,
    std::int64_t totalClips, std::int64_t clipsDoneBefore, double startPercent, double endPercent,
    std::stop_token stop) const {
  std::vector<VideoAsset> working = assets;
  bool available = folderPlanner() != nullptr;
  if (available) {
    try {
      folderPlanner()->prepare([](double) {}, stop);
    } catch (const std::exception& error) {
      logger().warning([&] { return std::string("[Queue/folder] planner prep failed: ") + error.what(); });
      available = false;
    }
  }
  const std::int64_t total = totalClips >= 1 ? totalClips : static_cast<std::int64_t>(assets.size());
  for (std::size_t i = 0; i < working.size(); ++i) {
    VideoAsset& asset = working[i];
    // A clip that already has folders is passed over without a write or a progress report; its
    // position still counts in k.
    if (asset.insights.suggestedFolderComponents) continue;
    // A stopped run places nothing more: a fallback folder would stand for good.
    if (stop.stop_requested()) break;
    const std::string name = urlLastPathComponent(asset.url);
    std::optional<FolderPlan> plan;
    if (available) {
      try {
        plan = folderPlanner()->plan(asset.insights.summary, asset.metadata, name, stop);
      } catch (const CancellationError&) {
        // Leaves this clip without a folder, so that a later run can still plan it; other errors
        // fall through to the category.
        break;
      } catch (const std::exception&) {
        plan.reset();
      }
    }
    // A plan whose components are all dropped counts as no plan. The names are non-empty only when
    // a plan exists, which makes plan->explanation valid below.
    const std::vector<std::string> names = plan ? folderNames(plan->components) : std::vector<std::string>{};
    if (!names.empty()) {
      asset.insights.suggestedFolderComponents = names;
      asset.insights.folderRationale = plan->explanation;
    } else {
      asset.insights.suggestedFolderComponents = std::vector<std::string>{std::string(toRaw(asset.category))};
    }
    // A path set earlier stands, even where the new suggestion differs from it.
    if (!asset.catalogRelativePath || asset.catalogRelativePath->empty()) {
      asset.catalogRelativePath = joined(*asset.insights.suggestedFolderComponents);
    }
    try {
      store.upsert(asset);
    } catch (const std::exception& error) {
      logger().error([&] { return std::string("[upsert] persist failed: ") + error.what(); });
    }
    const std::int64_t k = clipsDoneBefore + static_cast<std::int64_t>(i) + 1;
    observer.reportProgress("Organizing (" + std::to_string(k) + "/" + std::to_string(total) + ")", name,
                            startPercent + static_cast<double>(k) / static_cast<double>(std::max<std::int64_t>(total, 1)) *
                                               (endPercent - startPercent),
                            stop);
  }
  return working;
}

}  // namespace vantorel::catalogkit
