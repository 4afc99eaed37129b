/*
 * Checks how clips get a folder path in the content tree, both for whole lists through planFolder
 * and for one clip through backfillContentTree. A Tree joins a real pipeline and catalog file to a
 * ScriptedPlanner and a capturing logger. Clips start without folder components, so the pipeline
 * has to ask the planner or fall back, then derive the path, write the clip and log what it did.
 * The tests compare the filtered log lines exactly, which pins the order of those steps as well as
 * their outcome.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "catalogkit/data/file_url.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"
#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/clip_fixtures.h"
#include "catalogkit/store/store_test_support.h"

namespace vantorel::catalogkit {
namespace {

namespace fs = std::filesystem;
using testing::CapturingLogger;
using testing::makeClip;
using Category = VideoAsset::Category;

// Plans by the clip's file name; "throw" in the name throws, unknown names get no plan.
class ScriptedPlanner final : public FolderPlanning {
 public:
  // Counts before it may throw, so `prepared` is the number of attempts and is 1 after a failed
  // preparation too.
  void prepare(const Progress&, std::stop_token) override {
    ++prepared;
    if (prepareFails) throw std::runtime_error("model missing");
  }
  std::optional<FolderPlan> plan(const std::string&, const VideoAsset::MediaMetadata&, const std::string& name,
                                 std::stop_token) override {
    std::lock_guard lock(mutex);
    // Recorded ahead of the throw and the lookup, so `asked` also lists clips whose planning
    // failed or gave nothing.
    asked.push_back(name);
    if (name.find("throw") != std::string::npos) throw std::runtime_error("planner crashed");
    const auto found = plans.find(name);
    if (found == plans.end()) return std::nullopt;
    return found->second;
  }
  std::atomic<int> prepared{0};
  bool prepareFails = false;
  std::map<std::string, FolderPlan> plans;
  std::mutex mutex;
  std::vector<std::string> asked;
};

struct Tree {
  testing::TempFolder folder;
  // Has to follow folder, because its initializer uses it and members are initialized in
  // declaration order. Tests also open this path through connections of their own.
  fs::path catalog = folder.file("catalog.sqlite");
  std::shared_ptr<CapturingLogger> log = std::make_shared<CapturingLogger>();
  std::shared_ptr<ScriptedPlanner> planner = std::make_shared<ScriptedPlanner>();
  std::unique_ptr<VideoProcessingPipeline> pipeline;
  std::unique_ptr<CatalogStore> store;

  Tree() {
    VideoProcessingPipeline::Services services;
    services.logger = log;
    services.folderPlanner = planner;
    pipeline = std::make_unique<VideoProcessingPipeline>(std::move(services));
    store = std::make_unique<CatalogStore>(
        catalog, log, CatalogStore::Options{.vectorExtensionFolder = VANTOREL_SQLITE_VECTOR_FOLDER});
  }
  // A described B-Roll clip without components or catalog path.
  VideoAsset clip(const std::string& name) {
    VideoAsset c = makeClip((folder.path() / name).string(), "summary of " + name);
    // Absent components are what makes a clip eligible for planning; a present but empty list
    // would keep the planner from being asked.
    c.insights.suggestedFolderComponents.reset();
    return c;
  }
  // Keeps log order and drops lines with other prefixes, so a new message elsewhere in the
  // pipeline does not break the exact comparisons. A new kind of content tree message needs one of
  // these prefixes to be seen by the tests.
  std::vector<std::string> contentLines() const {
    std::vector<std::string> out;
    for (const std::string& t : log->texts()) {
      if (t.starts_with("[Content tree]") || t.starts_with("Indexed") || t.starts_with("Failed to persist") ||
          t.starts_with("[AssetMetadata]")) {
        out.push_back(t);
      }
    }
    return out;
  }
};

// Returns a future that is already finished, so the pipeline never waits on it. The shared state
// outlives the local promise, and a stored exception is rethrown from get(). Tests pass
// std::nullopt themselves when there is no warm-up to hand over.
std::optional<std::shared_future<void>> warmUp(bool fails) {
  std::promise<void> p;
  if (fails) {
    p.set_exception(std::make_exception_ptr(std::runtime_error("download failed")));
  } else {
    p.set_value();
  }
  return p.get_future().share();
}

TEST(ContentTreeTest, CatalogPathRule) {
  struct Row {
    std::optional<std::string> stored;
    std::vector<std::string> components;
    const char* file;
    std::string path;
  };
  // Each row gives stored path, components, clip file and expected path. A stored path is split at
  // slashes and empty parts vanish, so "/Trips//Beach/" gives Trips/Beach. A last part with
  // exactly the clip's extension counts as a file name and is dropped. If nothing is left, as with
  // "clip.mov" or "///", the components supply the path; if they are empty too, the path is empty.
  const Row rows[] = {
      {"Trips/Beach/clip.mov", {"B-Roll"}, "/f/clip.mov", "Trips/Beach"},
      {"Trips/Beach/clip.MOV", {"B-Roll"}, "/f/clip.mov", "Trips/Beach/clip.MOV"},  // extensions differ in case
      {"/Trips//Beach/", {"B-Roll"}, "/f/clip.mov", "Trips/Beach"},
      {"clip.mov", {"Interview", "Talking Head"}, "/f/clip.mov", "Interview/Talking Head"},
      {"other.mov", {"B-Roll"}, "/f/clip.mov", "B-Roll"},  // any file of that extension is a file name
      {"Trips/clip.mov", {"B-Roll"}, "/f/clip", "Trips/clip.mov"},  // a clip without extension keeps all parts
      {std::nullopt, {"Interview", "Talking Head"}, "/f/clip.mov", "Interview/Talking Head"},
      {"", {"B-Roll"}, "/f/clip.mov", "B-Roll"},
      {"///", {"B-Roll"}, "/f/clip.mov", "B-Roll"},
      {std::nullopt, {}, "/f/clip.mov", ""},
      // Components that cannot be folders never enter the path.
      {std::nullopt, {"", ".", "Trips", "..", "a/b", "Beach"}, "/f/clip.mov", "Trips/Beach"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored.value_or("(none)") + " " + row.file);
    EXPECT_EQ(VideoProcessingPipeline::placedCatalogPath(row.stored, row.components, row.file), row.path);
  }
}

TEST(ContentTreeTest, ANewClipIsPlannedPlacedStoredAndIndexedInThatOrder) {
  Tree tree;
  // The first component, "Interview", matches a category, so the plan is expected to change the
  // clip's category as well as its folder.
  tree.planner->plans["clip.mov"] = FolderPlan{{"Interview", "Talking Head"}, "a person speaks"};
  std::vector<VideoAsset> clips{tree.clip("clip.mov")};
  // The id set marks the clips that get an "Indexed" line once written. With the flag false, no
  // "[AssetMetadata]" report is expected.
  tree.pipeline->planFolder(clips, *tree.store, {clips[0].id()}, false, warmUp(false));
  EXPECT_EQ(tree.planner->prepared, 0);  // the run's warm-up stands for it
  EXPECT_EQ(clips[0].category, Category::interview);
  EXPECT_EQ(clips[0].catalogRelativePath, "Interview/Talking Head");
  EXPECT_EQ(clips[0].insights.folderRationale, "a person speaks");
  EXPECT_EQ(tree.contentLines(), (std::vector<std::string>{
                                     "[Content tree] planned Interview/Talking Head for clip.mov",
                                     "[Content tree] catalog path Interview/Talking Head for clip.mov",
                                     "Indexed clip.mov as Interview",
                                 }));
  // Read back from the catalog to show that the plan was applied before the write and not just to
  // the clip in the list.
  const std::optional<VideoAsset> stored = tree.store->assetForFilePath((tree.folder.path() / "clip.mov").string());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->catalogRelativePath, "Interview/Talking Head");
  EXPECT_EQ(stored->category, Category::interview);
}

TEST(ContentTreeTest, PlansFallbacksAndStoredPaths) {
  Tree tree;
  tree.planner->plans["auto.mov"] = FolderPlan{{"Automotive", "Cars"}, "cars"};
  // None of the three parts can be a folder name, so this plan has to end like no plan at all, in
  // the B-Roll fallback.
  tree.planner->plans["junk.mov"] = FolderPlan{{"..", "a/b", ""}, "nothing usable"};
  std::vector<VideoAsset> clips{tree.clip("auto.mov"), tree.clip("throw.mov"), tree.clip("none.mov"),
                                tree.clip("junk.mov"), tree.clip("kept.mov"), tree.clip("moved.mov"),
                                tree.clip("cached.mov")};
  clips[4].insights.suggestedFolderComponents = std::vector<std::string>{};  // present, though empty
  // No components but a stored path: the planner is asked, yet the path comes from
  // Trips/Beach/moved.mov with its file name dropped, not from the fallback component.
  clips[5].catalogRelativePath = "Trips/Beach/moved.mov";
  clips[6].insights.suggestedFolderComponents = std::vector<std::string>{"B-Roll"};
  clips[6].catalogRelativePath = "B-Roll";
  std::set<Uuid> fresh;
  // The bound i + 1 < size leaves out the last clip, cached.mov, which therefore stands for one
  // already in the catalog.
  for (std::size_t i = 0; i + 1 < clips.size(); ++i) fresh.insert(clips[i].id());
  // Without a warm-up future the pipeline prepares the planner itself, once for the whole list of
  // seven clips.
  tree.pipeline->planFolder(clips, *tree.store, fresh, false, std::nullopt);
  EXPECT_EQ(tree.planner->prepared, 1);
  // Present components, even empty ones, are never planned.
  EXPECT_EQ(tree.planner->asked,
            (std::vector<std::string>{"auto.mov", "throw.mov", "none.mov", "junk.mov", "moved.mov"}));
  EXPECT_EQ(clips[0].category, Category::bRoll);  // "Automotive" names no category
  EXPECT_EQ(clips[0].catalogRelativePath, "Automotive/Cars");
  EXPECT_EQ(clips[3].insights.suggestedFolderComponents, (std::vector<std::string>{"B-Roll"}));
  // The empty list is respected: the path is empty and no fallback folder is put in, which is why
  // its log line shows nothing between "path" and "for".
  EXPECT_EQ(clips[4].catalogRelativePath, "");
  EXPECT_EQ(clips[5].catalogRelativePath, "Trips/Beach");
  EXPECT_EQ(tree.contentLines(), (std::vector<std::string>{
                                     "[Content tree] planned Automotive/Cars for auto.mov",
                                     "[Content tree] catalog path Automotive/Cars for auto.mov",
                                     "Indexed auto.mov as B-Roll",
                                     "[Content tree] folder planning failed for throw.mov: planner crashed",
                                     "[Content tree] planner unavailable; fallback B-Roll for throw.mov",
                                     "[Content tree] catalog path B-Roll for throw.mov",
                                     "Indexed throw.mov as B-Roll",
                                     "[Content tree] planner unavailable; fallback B-Roll for none.mov",
                                     "[Content tree] catalog path B-Roll for none.mov",
                                     "Indexed none.mov as B-Roll",
                                     "[Content tree] planner unavailable; fallback B-Roll for junk.mov",
                                     "[Content tree] catalog path B-Roll for junk.mov",
                                     "Indexed junk.mov as B-Roll",
                                     "[Content tree] catalog path  for kept.mov",
                                     "Indexed kept.mov as B-Roll",
                                     "[Content tree] planner unavailable; fallback B-Roll for moved.mov",
                                     "[Content tree] catalog path updated to Trips/Beach for moved.mov",
                                     "Indexed moved.mov as B-Roll",
                                     // A clip from the catalog: written, nothing said of it.
                                 }));
  EXPECT_TRUE(tree.store->assetForFilePath((tree.folder.path() / "cached.mov").string()));
  const auto all = tree.log->lines();
  const auto warnings =
      std::count_if(all.begin(), all.end(), [](const auto& l) { return l.level == Logger::Level::warning; });
  // Four clips fall back here, so a total of one shows that a fallback alone is not logged as a
  // warning.
  EXPECT_EQ(warnings, 1);
}

TEST(ContentTreeTest, AFailedWarmUpFallsBackForEveryClipEvenAnEmptyList) {
  Tree tree;
  std::vector<VideoAsset> none;
  tree.pipeline->planFolder(none, *tree.store, {}, false, std::nullopt);
  EXPECT_EQ(tree.planner->prepared, 1);  // the warm-up happens without clips too

  std::vector<VideoAsset> clips{tree.clip("a.mov"), tree.clip("b.mov")};
  // The failure arrives through the future and not through prepare(). Its text appears in one line
  // for the run, and the planner is then not asked about either clip. The empty id set is why no
  // "Indexed" lines follow.
  tree.pipeline->planFolder(clips, *tree.store, {}, false, warmUp(true));
  EXPECT_TRUE(tree.planner->asked.empty());
  EXPECT_EQ(tree.contentLines(), (std::vector<std::string>{
                                     "[Content tree] folder planner preparation failed: download failed",
                                     "[Content tree] planner unavailable; fallback B-Roll for a.mov",
                                     "[Content tree] catalog path B-Roll for a.mov",
                                     "[Content tree] planner unavailable; fallback B-Roll for b.mov",
                                     "[Content tree] catalog path B-Roll for b.mov",
                                 }));
}

TEST(ContentTreeTest, AFailedWriteIsLoggedAndTheReportFollowsOnlyASuccessfulOne) {
  Tree tree;
  // The trigger becomes part of the catalog's schema, so it also acts on inserts made by the
  // pipeline's store. It matches by the end of the path and leaves the other clips alone.
  testing::RawConnection(tree.catalog)
      .exec("CREATE TRIGGER refuse BEFORE INSERT ON videos WHEN NEW.file_path LIKE '%refused.mov' "
            "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
  std::vector<VideoAsset> clips{tree.clip("refused.mov"), tree.clip("good.mov"), tree.clip("odd.mov")};
  clips[2].metadata.frameRate = std::nan("");  // JSON has no form for it
  const std::set<Uuid> fresh{clips[0].id(), clips[1].id(), clips[2].id()};
  tree.pipeline->planFolder(clips, *tree.store, fresh, true, warmUp(false));
  EXPECT_EQ(clips[0].catalogRelativePath, "B-Roll");  // the list keeps the placed clip
  std::vector<std::string> lines = tree.contentLines();
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_TRUE(lines[2].starts_with("Failed to persist asset refused.mov: ")) << lines[2];
  EXPECT_EQ(lines[5], "Indexed good.mov as B-Roll");
  ASSERT_TRUE(lines[6].starts_with("[AssetMetadata] {\n")) << lines[6];
  // Pretty, with sorted keys.
  const nlohmann::json report = nlohmann::json::parse(lines[6].substr(16));
  EXPECT_EQ(report.at("category"), "B-Roll");
  EXPECT_EQ(report.at("tagLine"), "harbour, dawn");
  // Key order is checked in the raw text, because the parsed nlohmann::json object sorts its keys
  // by itself and would hide a wrong order.
  EXPECT_LT(lines[6].find("\"category\""), lines[6].find("\"insights\""));
  EXPECT_LT(lines[6].find("\"metadata\""), lines[6].find("\"tagLine\""));
  // A number JSON has no form for is refused by the store too: nothing is indexed or reported.
  EXPECT_TRUE(lines[9].starts_with("Failed to persist asset odd.mov: ")) << lines[9];
}

TEST(ContentTreeTest, BackfillPlacesOneClipOverItsOwnConnection) {
  struct Row {
    const char* name;
    const char* file;
    std::optional<std::vector<std::string>> components;
    std::optional<std::string> stored;
    bool prepareFails;
    std::optional<std::string> path;
    std::vector<std::string> components_after;
    std::vector<std::string> lines;
    bool planned;
  };
  // Existing components keep the planner from being asked, but it is still prepared, which is why
  // a failed preparation is logged even when the path does not change. A path equal to the stored
  // one produces no path line, as "Trips" shows. With absent components, a planner that throws and
  // one that is not ready both end in B-Roll, with different messages.
  const Row rows[] = {
      {"components kept, file name dropped", "clip.mov", std::vector<std::string>{"B-Roll"}, "Trips/Beach/clip.mov",
       false, "Trips/Beach", {"B-Roll"}, {"[Content tree] backfill catalog path Trips/Beach for clip.mov"}, false},
      {"unchanged path, planner ready", "clip.mov", std::vector<std::string>{"B-Roll"}, "Trips", false, "Trips",
       {"B-Roll"}, {}, false},
      {"unchanged path, planner not ready", "clip.mov", std::vector<std::string>{"B-Roll"}, "Trips", true, "Trips",
       {"B-Roll"}, {"[Content tree] planner not ready during backfill; falling back to category for clip.mov"}, false},
      {"planned, category kept", "talk.mov", std::nullopt, std::nullopt, false, "Interview/Studio",
       {"Interview", "Studio"},
       {"[Content tree] backfill planned Interview/Studio for talk.mov",
        "[Content tree] backfill catalog path Interview/Studio for talk.mov"},
       true},
      {"planner throws", "throw.mov", std::nullopt, std::nullopt, false, "B-Roll", {"B-Roll"},
       {"[Content tree] backfill fallback to category for throw.mov",
        "[Content tree] backfill catalog path B-Roll for throw.mov"},
       true},
      {"not ready, no components", "x.mov", std::nullopt, std::nullopt, true, "B-Roll", {"B-Roll"},
       {"[Content tree] planner not ready during backfill; falling back to category for x.mov",
        "[Content tree] backfill catalog path B-Roll for x.mov"},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new Tree for each row keeps the log, the planner's counters and the catalog from carrying
    // over.
    Tree tree;
    tree.planner->prepareFails = row.prepareFails;
    tree.planner->plans["talk.mov"] = FolderPlan{{"Interview", "Studio"}, "a talk"};
    VideoAsset clip = tree.clip(row.file);
    clip.insights.suggestedFolderComponents = row.components;
    clip.catalogRelativePath = row.stored;
    const VideoAsset placed = tree.pipeline->backfillContentTree(clip, tree.catalog);
    // Preparation is attempted once in every row, including those that never ask for a plan.
    EXPECT_EQ(tree.planner->prepared, 1);
    EXPECT_EQ(tree.planner->asked.size(), row.planned ? 1u : 0u);
    EXPECT_EQ(placed.catalogRelativePath, row.path);
    EXPECT_EQ(placed.insights.suggestedFolderComponents, row.components_after);
    // Unlike planFolder, backfill leaves the category alone: talk.mov is placed under Interview
    // and stays B-Roll.
    EXPECT_EQ(placed.category, Category::bRoll);
    EXPECT_EQ(tree.contentLines(), row.lines);
    EXPECT_EQ(clip.catalogRelativePath, row.stored);  // the caller's clip is left as it was
    // Opens the catalog anew, so the check sees what was written to the file and not the state of
    // a store that was already open.
    const std::optional<VideoAsset> stored =
        CatalogStore(tree.catalog, tree.log).assetForFilePath((tree.folder.path() / row.file).string());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->catalogRelativePath, row.path);
  }
}

TEST(ContentTreeTest, BackfillThrowsWhenTheCatalogCannotBeOpenedAfterItsLines) {
  Tree tree;
  const VideoAsset clip = tree.clip("a.mov");
  const fs::path broken = tree.folder.file("broken.sqlite");
  // The temporary stream is closed at the end of this statement, so all 4096 bytes are on disk
  // before the backfill opens the file.
  std::ofstream(broken) << std::string(4096, 'x');  // not a database
  EXPECT_ANY_THROW(tree.pipeline->backfillContentTree(clip, broken));
  // Placement and its log line come before the catalog is opened, so the line is there although
  // the call fails.
  EXPECT_TRUE(tree.log->contains("[Content tree] backfill catalog path B-Roll for a.mov"));
}

}  // namespace
}  // namespace vantorel::catalogkit
