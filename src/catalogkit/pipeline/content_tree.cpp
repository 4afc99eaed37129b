// The content tree of a direct run and of single catalogued clips: folder components from the
// planner or the clip's category, and the catalog path derived from them.

#include <exception>

#include "catalogkit/data/file_url.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"
#include "catalogkit/store/catalog_store.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;

namespace {

// Joins with single slashes: "Travel" and "Rome" give "Travel/Rome", and no components give an
// empty path, which stands for the root.
std::string joined(const std::vector<std::string>& components) {
  std::string path;
  for (const std::string& c : components) path += (path.empty() ? "" : "/") + c;
  return path;
}

// Splits at slashes and drops empty pieces, so "a//b/" gives "a" and "b". When no slash is left,
// the end is clamped to the path's length; the last piece is then taken and start moves past the
// length, which ends the loop.
std::vector<std::string> parts(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

fs::path clipFile(const VideoAsset& clip) { return pathFromFileUrl(clip.url).value_or(fs::path(clip.url)); }

// The plan's components that can be folders; none when a plan named only impossible ones, so
// that the clip falls back to its category instead of landing at the root.
std::optional<std::vector<std::string>> usableComponents(const FolderPlan& plan) {
  std::vector<std::string> names = folderNames(plan.components);
  // An absent result and an empty list mean different things to the callers: absent sends the clip
  // to its category folder, while an empty list, from a plan that named no components at all, is
  // accepted as a placement at the root.
  if (names.empty() && !plan.components.empty()) return std::nullopt;
  return names;
}

}  // namespace

// A stored path outranks the suggested components; these count only when the stored path is
// missing, empty, or nothing but a file name. For a clip a.mov, the stored "Travel/Rome/a.mov"
// becomes "Travel/Rome", and the stored "a.mov" yields the components' path.
std::string VideoProcessingPipeline::placedCatalogPath(const std::optional<std::string>& stored,
                                                       const std::vector<std::string>& components,
                                                       const fs::path& clip) {
  const std::string fallback = joined(folderNames(components));
  if (!stored || stored->empty()) return fallback;
  std::vector<std::string> folders = parts(*stored);
  const std::string extension = clip.extension().string();
  // Only the extension is compared, not the whole name, so a last part that holds an earlier name
  // of the file is dropped as well.
  if (!folders.empty() && !extension.empty() && fs::path(folders.back()).extension().string() == extension) {
    folders.pop_back();
  }
  return folders.empty() ? fallback : joined(folders);
}

// Works on the clips in place, one after the other: settle the folder components, derive the
// catalog path from them, then store the clip. Planner trouble is logged and answered with the
// category folder, and a failed write costs only that clip its later log lines.
void VideoProcessingPipeline::planFolder(std::vector<VideoAsset>& clips, CatalogStore& store,
                                         const std::set<Uuid>& newClipIds, bool logAssetMetadataJSON,
                                         const std::optional<std::shared_future<void>>& plannerWarmUp,
                                         std::stop_token stop) const {
  const Logging& log = logger();
  FolderPlanning* planner = folderPlanner().get();
  bool ready = false;
  try {
    if (plannerWarmUp) {
      // Waits for the preparation started elsewhere and rethrows its error here, so a failed
      // warm-up ends in the same warning as a failed prepare call.
      plannerWarmUp->get();
    } else if (planner) {
      planner->prepare({}, stop);
    }
    ready = planner != nullptr;
  } catch (const std::exception& error) {
    log.warning([&] { return std::string("[Content tree] folder planner preparation failed: ") + error.what(); });
  }

  for (VideoAsset& clip : clips) {
    const std::string name = urlLastPathComponent(clip.url);
    VideoAsset::AIInsights& insights = clip.insights;
    // Components already present are kept and the planner is not asked. An empty list counts as
    // present too.
    if (!insights.suggestedFolderComponents) {
      bool planned = false;
      if (ready) {
        try {
          if (std::optional<FolderPlan> plan = planner->plan(insights.summary, clip.metadata, name, stop)) {
            if (std::optional<std::vector<std::string>> components = usableComponents(*plan)) {
              insights.suggestedFolderComponents = *components;
              insights.folderRationale = plan->explanation;
              if (!components->empty()) {
                // The first folder also decides the category when its text can be read as one;
                // otherwise the clip keeps the category it had.
                if (std::optional<VideoAsset::Category> category = categoryFromFreeText(components->front())) {
                  clip.category = *category;
                }
              }
              log.info([&] { return "[Content tree] planned " + joined(*components) + " for " + name; });
              planned = true;
            }
          }
        } catch (const std::exception& error) {
          log.warning([&] { return "[Content tree] folder planning failed for " + name + ": " + error.what(); });
        }
      }
      // Reached with no planner ready, no plan, a plan without usable names, or a planning error.
      // From here on the components are set, which the dereference below relies on.
      if (!planned) {
        const std::string category(toRaw(clip.category));
        insights.suggestedFolderComponents = std::vector<std::string>{category};
        log.info([&] { return "[Content tree] planner unavailable; fallback " + category + " for " + name; });
      }
    }

    const std::string path = placedCatalogPath(clip.catalogRelativePath, *insights.suggestedFolderComponents, clipFile(clip));
    if (clip.catalogRelativePath && !clip.catalogRelativePath->empty()) {
      if (path != *clip.catalogRelativePath) {
        clip.catalogRelativePath = path;
        log.info([&] { return "[Content tree] catalog path updated to " + path + " for " + name; });
      }
    } else {
      clip.catalogRelativePath = path;
      log.info([&] { return "[Content tree] catalog path " + path + " for " + name; });
    }

    try {
      store.upsert(clip);
    } catch (const std::exception& error) {
      log.warning([&] { return "Failed to persist asset " + name + ": " + error.what(); });
      continue;
    }
    // Clips outside newClipIds are stored like the others but not logged as indexed.
    if (!newClipIds.contains(clip.id())) continue;
    log.info([&] { return "Indexed " + name + " as " + std::string(toRaw(clip.category)); });
    if (logAssetMetadataJSON) {
      // A report that cannot be encoded (a number JSON has no form for) is left out.
      if (std::optional<std::string> report = processedAssetReport(clip)) {
        log.info([&] { return "[AssetMetadata] " + *report; });
      }
    }
  }
}

// Does for a single clip what planFolder does for a list, but on a copy: the original stays
// untouched and the updated clip is returned. The clip's category is left alone here, whatever the
// first planned folder is called.
VideoAsset VideoProcessingPipeline::backfillContentTree(const VideoAsset& original, const fs::path& catalog,
                                                        std::stop_token stop) const {
  const Logging& log = logger();
  VideoAsset clip = original;
  const std::string name = urlLastPathComponent(clip.url);
  FolderPlanning* planner = folderPlanner().get();
  bool ready = false;
  try {
    if (planner) {
      planner->prepare({}, stop);
      ready = true;
    }
  } catch (const std::exception&) {
    // Only the fallback below tells of it.
  }
  VideoAsset::AIInsights& insights = clip.insights;
  const std::vector<std::string> byCategory{std::string(toRaw(clip.category))};
  if (!ready) {
    log.info([&] { return "[Content tree] planner not ready during backfill; falling back to category for " + name; });
    // Without a ready planner, an earlier suggestion still wins over the category.
    if (!insights.suggestedFolderComponents) insights.suggestedFolderComponents = byCategory;
  } else if (!insights.suggestedFolderComponents) {
    std::optional<std::vector<std::string>> components;
    std::optional<std::string> explanation;
    try {
      if (std::optional<FolderPlan> plan = planner->plan(insights.summary, clip.metadata, name, stop)) {
        components = usableComponents(*plan);
        explanation = plan->explanation;
      }
    } catch (const std::exception&) {
      // Clearing the components leads to the category fallback below, which also serves an absent
      // or unusable plan.
      components.reset();
    }
    if (components) {
      insights.suggestedFolderComponents = *components;
      insights.folderRationale = explanation;
      log.info([&] { return "[Content tree] backfill planned " + joined(*components) + " for " + name; });
    } else {
      insights.suggestedFolderComponents = byCategory;
      log.info([&] { return "[Content tree] backfill fallback to category for " + name; });
    }
  }
  const std::string path = placedCatalogPath(clip.catalogRelativePath, *insights.suggestedFolderComponents, clipFile(clip));
  if (!clip.catalogRelativePath || *clip.catalogRelativePath != path) {
    clip.catalogRelativePath = path;
    log.info([&] { return "[Content tree] backfill catalog path " + path + " for " + name; });
  }
  // Opens the catalog for this one write, which happens even when the path did not change. Errors
  // from opening or writing go to the caller, unlike in planFolder, where they are logged.
  CatalogStore store(catalog, sharedLogger());
  store.upsert(clip);
  return clip;
}

}  // namespace vantorel::catalogkit
