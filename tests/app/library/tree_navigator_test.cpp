// The tree page's logic: its statistics, bars and top categories, the visible rows and their
// clicks, the expansion state, the thumbnails decoded off the GUI thread, and the figures
// following a re-planned tree.
#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/library/library_view_model.h"
#include "app/library/thumbnail_cache.h"
#include "app/library/tree_expanded_state.h"
#include "app/library/tree_navigator_model.h"
#include "app/library/tree_row_model.h"
#include "app/library/tree_stats.h"
#include "app/shell/app_state.h"
#include "app/shell/card_image_cache.h"
#include "app/shell/image_load_service.h"
#include "library_fixtures.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::VideoAsset;
using testing::clip;

// A node without a clip is a folder. The last value is 0 here and 1 in clipNode, and it is not
// added up from the children, so use trees built by the view model to check the counts of filled
// folders.
FolderNode folder(std::string id, std::string title, std::vector<FolderNode> children = {}) {
  return FolderNode{std::move(id), std::move(title), std::move(children), std::nullopt, 0};
}

// The id doubles as the title and as the file name under /f/. Children are allowed so that tests
// can build a clip that has some, a shape the code must treat as a plain clip.
FolderNode clipNode(std::string id, std::vector<FolderNode> children = {}) {
  return FolderNode{id, id, std::move(children), clip({.file = "/f/" + id}), 1};
}

// Starts from the real root, so that its own fields stay as the application sets them, and
// replaces just the children.
FolderNode rootOf(std::vector<FolderNode> children) {
  FolderNode root = FolderNode::root();
  root.children = std::move(children);
  return root;
}

TEST(TreeStats, ComputeStatsOverTypicalTrees) {
  const struct {
    const char* name;
    FolderNode root;
    // In order: the distinct titles among the top nodes, the folders at any depth, and the mean
    // depth of the clips rounded to a whole number. Two top folders called Trip and one called
    // Studio thus give 2 and 3, and with no clips the depth is 0.
    TreeStats expected;
  } rows[] = {
      {"empty", FolderNode::root(), {0, 0, 0}},
      {"three top folders, two titles", rootOf({folder("a", "Trip"), folder("b", "Trip"), folder("c", "Studio")}), {2, 3, 0}},
      {"depths 2, 2, 3", rootOf({folder("a", "A", {clipNode("1"), clipNode("2"), folder("a/b", "B", {clipNode("3")})})}), {1, 2, 2}},
      {"depths 2, 3 (mean 2.5 rounds up)", rootOf({folder("a", "A", {clipNode("1"), folder("a/b", "B", {clipNode("2")})})}), {1, 2, 3}},
      {"an empty folder is one subcategory, no depth", rootOf({folder("a", "A", {clipNode("1")}), folder("e", "Empty")}), {2, 2, 2}},
      {"a clip's children are not visited", rootOf({clipNode("c", {folder("x", "X", {clipNode("y")})})}), {1, 0, 1}},
      {"a clip at the top has depth 1", rootOf({clipNode("c"), folder("a", "A", {folder("a/b", "B", {folder("a/b/c", "C", {clipNode("d")})})})}), {2, 3, 3}},
  };
  for (const auto& row : rows) {
    // In the last row the top nodes c and A give 2 categories, and A, B and C give 3 folders. Clip
    // c has depth 1 and d has depth 4, so the mean of 2.5 rounds up to 3.
    const TreeStats stats = computeStats(row.root);
    EXPECT_EQ(stats.categories, row.expected.categories) << row.name;
    EXPECT_EQ(stats.subcategories, row.expected.subcategories) << row.name;
    EXPECT_EQ(stats.avgDepth, row.expected.avgDepth) << row.name;
  }
}

TEST(TreeStats, BarsClampAndPercentagesDivideByAtLeastOne) {
  // NaN needs a row of its own: comparisons with it are false, so a plain clamp can let it
  // through, and a bar cannot be drawn with that width.
  const std::pair<double, double> bars[] = {{-0.5, 0}, {0, 0}, {0.5, 0.5}, {1, 1}, {1.7, 1}, {std::nan(""), 0}};
  for (const auto& [percentage, fraction] : bars) EXPECT_EQ(categoryBarFraction(percentage), fraction) << percentage;
  EXPECT_EQ(categoryPercentage(10, 40), 0.25);
  EXPECT_EQ(categoryPercentage(0, 0), 0.0);
  // With a count of 0 the share is 3 / 1 = 3, which is finite but above 1. Keeping a bar within
  // its track is the work of categoryBarFraction.
  EXPECT_EQ(categoryPercentage(3, 0), 3.0) << "the divisor is max(count, 1)";
}

// Trip/Day 1/Morning (two clips), Trip/Day 2, Studio, and a clip without a catalog path that
// lands in its category's folder.
std::vector<VideoAsset> fixtureClips() {
  return {clip({.file = "/f/a.mov", .catalogPath = "Trip/Day 1/Morning", .category = VideoAsset::Category::aRoll, .summary = "Boats at dawn", .duration = 65}),
          clip({.file = "/f/b.mov", .catalogPath = "Trip/Day 1/Morning", .category = VideoAsset::Category::aRoll, .duration = 3725}),
          clip({.file = "/f/c.mov", .catalogPath = "Trip/Day 2", .category = VideoAsset::Category::interview}),
          clip({.file = "/f/d.mov", .catalogPath = "Studio", .category = VideoAsset::Category::bRoll})};
}

// rows_ is built on expanded_ and thumbnails_, so both are declared before it and outlive it.
class TreeRows : public ::testing::Test {
 protected:
  TreeRows() : thumbnails_(noImages()), rows_(expanded_, thumbnails_, providers()) {
    viewModel_.rebuildFolderTree(fixtureClips(), "/previews");
    rows_.setTree(viewModel_.sharedFolderTree());
  }

  // The first function is the lookup and the second the load. Both answer with no image, the load
  // within the same call, so the row tests neither touch the disk nor wait for a decode.
  static ThumbnailCache::Dependencies noImages() {
    return {[](const fs::path&) { return std::optional<QImage>(); },
            [](const fs::path&, std::function<void(std::optional<QImage>)> done) { done(std::nullopt); }};
  }
  // Durations go through the real formatter. The other two texts are fixed, so the fixture's clips
  // need no files on disk.
  static TreeRowModel::Providers providers() {
    return {[](const VideoAsset& c) { return clipDurationText(c.metadata.duration); },
            [](const VideoAsset&) { return std::string("12.3 MB"); },
            [](const VideoAsset&) { return std::string("2024-05-01"); }};
  }

  std::vector<std::pair<std::string, int>> visible() const {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& row : rows_.rows()) out.emplace_back(row.node->id, row.depth);
    return out;
  }
  // Searches the visible rows, so a clip in a closed folder is not found. The test then fails
  // through ADD_FAILURE even where the empty value returned would satisfy an EXPECT_FALSE.
  QVariant role(const std::string& id, int role) const {
    for (int i = 0; i < rows_.rowCount(); ++i) {
      if (rows_.rows()[static_cast<std::size_t>(i)].node->id == id) return rows_.data(rows_.index(i), role);
    }
    ADD_FAILURE() << "no row " << id;
    return {};
  }

  LibraryViewModel viewModel_;
  TreeExpandedState expanded_;
  ThumbnailCache thumbnails_;
  TreeRowModel rows_;
};

using Rows = std::vector<std::pair<std::string, int>>;

TEST_F(TreeRows, OpenFoldersListTheirChildrenDepthFirstAndCollapsingKeepsDescendants) {
  struct Step {
    const char* toggle;
    Rows rows;
  };
  const Rows open = {{"Trip", 0}, {"Trip/Day 1", 1}, {"Trip/Day 1/Morning", 2}, {"/f/a.mov", 3}, {"/f/b.mov", 3},
                     {"Trip/Day 2", 1}, {"Studio", 0}};
  const std::vector<Step> steps = {
      {nullptr, {{"Trip", 0}, {"Studio", 0}}},
      {"Trip", {{"Trip", 0}, {"Trip/Day 1", 1}, {"Trip/Day 2", 1}, {"Studio", 0}}},
      {"Trip/Day 1", {{"Trip", 0}, {"Trip/Day 1", 1}, {"Trip/Day 1/Morning", 2}, {"Trip/Day 2", 1}, {"Studio", 0}}},
      {"Trip/Day 1/Morning", open},
      {"Trip", {{"Trip", 0}, {"Studio", 0}}},
      {"Trip", open},  // reopened: the descendants open as before
  };
  // One model runs through the steps, each starting from the rows the last one left. Closing Trip
  // hides its descendants without clearing their flags, which is why the last step brings back all
  // seven rows at once.
  for (const Step& step : steps) {
    if (step.toggle) rows_.toggle(step.toggle);
    EXPECT_EQ(visible(), step.rows) << (step.toggle ? step.toggle : "start");
  }
  // The last step left the tree open down to Morning, which these lookups need.
  EXPECT_EQ(role("/f/a.mov", TreeRowModel::NameRole).toString(), QString("a.mov"));
  EXPECT_EQ(role("/f/a.mov", TreeRowModel::SummaryRole).toString(), QString("Boats at dawn"));
  EXPECT_EQ(role("/f/a.mov", TreeRowModel::DurationTextRole).toString(), QString("01:05"));
  // 3725 s is 1 h (3600), 2 min (120) and 5 s. The hours appear here, while the 65 s clip above
  // shows minutes and seconds alone.
  EXPECT_EQ(role("/f/b.mov", TreeRowModel::DurationTextRole).toString(), QString("01:02:05"));
  EXPECT_EQ(role("/f/a.mov", TreeRowModel::SizeTextRole).toString(), QString("12.3 MB"));
  // The count takes in every level: a.mov and b.mov in Morning and c.mov in Day 2.
  EXPECT_EQ(role("Trip", TreeRowModel::CountTextRole).toString(), QString("(3)"));
  EXPECT_TRUE(role("Trip", TreeRowModel::IsExpandedRole).toBool());
  EXPECT_FALSE(role("/f/a.mov", TreeRowModel::HasChildrenRole).toBool());
}

TEST_F(TreeRows, AToggleIsAnInsertionOrARemovalOfTheFoldersRun) {
  QSignalSpy inserted(&rows_, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&rows_, &QAbstractItemModel::rowsRemoved);
  // The fixture has already set the tree, so a reset from that is not counted here.
  QSignalSpy reset(&rows_, &QAbstractItemModel::modelReset);
  rows_.toggle("Trip");
  ASSERT_EQ(inserted.count(), 1);
  // The arguments are parent, first row and last row. Trip is row 0 and its two closed children
  // take rows 1 and 2.
  EXPECT_EQ(inserted[0][1].toInt(), 1);
  EXPECT_EQ(inserted[0][2].toInt(), 2);
  rows_.toggle("Trip");
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(reset.count(), 0) << "the other rows keep their delegates";
}

TEST_F(TreeRows, EmptyFoldersAndClipsWithChildren) {
  auto root = std::make_shared<FolderNode>(rootOf({folder("Empty", "Empty"), clipNode("c", {folder("c/x", "X", {clipNode("y")})})}));
  // Replaces the fixture's tree, so the two nodes built here are the whole list.
  rows_.setTree(root);
  EXPECT_EQ(role("Empty", TreeRowModel::CountTextRole).toString(), QString("(0)"));
  EXPECT_FALSE(role("Empty", TreeRowModel::HasChildrenRole).toBool());
  // Watches the expansion state and not the rows: opening an empty folder would change no row and
  // could go unnoticed there.
  QSignalSpy changes(&expanded_, &TreeExpandedState::expandedChanged);
  rows_.toggle("Empty");
  rows_.toggle("c");
  rows_.click("Empty");
  // A click acts after a delay, so the wait has to outlast it before the absence of a change means
  // anything.
  QTest::qWait(rows_.clickDelayMs() + 50);
  EXPECT_EQ(changes.count(), 0) << "nothing to open";
  // Expanded or not, a node with a clip is a clip row and lists no children.
  expanded_.toggle("c");
  // The flag for c was set on the state directly, past the row model that had refused it. The rows
  // must still ignore it.
  EXPECT_EQ(visible(), (Rows{{"Empty", 0}, {"c", 0}}));
  EXPECT_TRUE(role("c", TreeRowModel::IsClipRole).toBool());
  EXPECT_EQ(role("c", TreeRowModel::CountTextRole).toString(), QString());
}

TEST_F(TreeRows, ASingleClickTogglesAfterTheDoubleClickIntervalADoubleClickNever) {
  QSignalSpy changes(&expanded_, &TreeExpandedState::expandedChanged);
  std::vector<std::string> opened;
  QObject::connect(&rows_, &TreeRowModel::assetSelected, [&](const VideoAsset& c) { opened.push_back(c.url); });
  // With a delay of 0 the check that nothing happens before the interval would prove nothing.
  ASSERT_GT(rows_.clickDelayMs(), 0);

  rows_.click("Trip");
  EXPECT_EQ(changes.count(), 0) << "not before the interval";
  // The 10 s are a ceiling for a slow machine; the poll ends as soon as the toggle comes.
  EXPECT_TRUE(QTest::qWaitFor([&] { return changes.count() == 1; }, 10000));
  EXPECT_TRUE(expanded_.contains("Trip"));

  // A double click on a folder: the first click's toggle is dropped.
  rows_.click("Trip/Day 1");
  // No events are processed between the two calls, so the double click surely comes before the
  // first click's delay has run out.
  rows_.doubleClick("Trip/Day 1");
  QTest::qWait(rows_.clickDelayMs() + 50);
  // Still the one change from Trip, as the pending toggle of Day 1 was dropped and not merely
  // postponed.
  EXPECT_EQ(changes.count(), 1);
  EXPECT_FALSE(expanded_.contains("Trip/Day 1"));
  EXPECT_TRUE(opened.empty());

  // On a clip a single click does nothing and a double click opens it once.
  rows_.toggle("Trip/Day 1");
  rows_.toggle("Trip/Day 1/Morning");
  // The two toggles above each sent a notification, so the clip's clicks are measured from here.
  const int before = static_cast<int>(changes.count());
  rows_.click("/f/a.mov");
  rows_.doubleClick("/f/a.mov");
  QTest::qWait(rows_.clickDelayMs() + 50);
  EXPECT_EQ(changes.count(), before);
  // The signal carries the clip, whose url is a file URL and not the plain path that serves as the
  // row's id.
  EXPECT_EQ(opened, std::vector<std::string>{catalogkit::fileUrlFromPath("/f/a.mov")});
}

TEST(TreeExpandedState, EachToggleIsOneNotificationAndTwiceRestores) {
  TreeExpandedState state;
  QSignalSpy changes(&state, &TreeExpandedState::expandedChanged);
  state.toggle("a");
  EXPECT_TRUE(state.contains("a"));
  EXPECT_EQ(changes.count(), 1);
  state.toggle("a");
  // Closing removes the id from the set and does not leave it there marked as closed.
  EXPECT_TRUE(state.expanded().empty());
  EXPECT_EQ(changes.count(), 2);
}

// Writes a 1280 x 720 JPEG.
void writePicture(const fs::path& file) {
  fs::create_directories(file.parent_path());
  QImage image(1280, 720, QImage::Format_RGB32);
  image.fill(QColor(40, 120, 200));
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "JPG", 85));
}

// A lookup asks images_ first; a miss goes to service_, which decodes the file with the function
// given here and shares images_ as its cache. That function reads guiThread_ and sets
// decodedOnGuiThread_, so both are declared before service_ and outlive it. The flag is atomic
// because the decode may run on another thread.
class TreeThumbnails : public ::testing::Test {
 protected:
  TreeThumbnails()
      : previews_(fs::path(dir_.path().toStdString()) / "Previews"),
        service_({.cache = &images_, .decode = [this](const fs::path& file) {
                    // guiThread_ is the thread that built the fixture, which is the one that runs
                    // the test.
                    if (std::this_thread::get_id() == guiThread_) decodedOnGuiThread_ = true;
                    // Scales the 1280-pixel-wide picture down to 400, the width checked further
                    // on.
                    return loadThumbnail(file, 400);
                  }}),
        thumbnails_({[this](const fs::path& file) { return images_.lookup(file); },
                     [this](const fs::path& file, std::function<void(std::optional<QImage>)> done) {
                       service_.load(file, std::move(done));
                     }}) {}

  // Folder A holds one clip with a preview and one without, so a single tree covers both a decode
  // and the case with nothing to decode.
  FolderNode treeWith(const std::string& preview) {
    return rootOf({folder("A", "A", {FolderNode{"clip", "clip.mov", {}, clip({.previews = {preview}}), 1},
                                     FolderNode{"bare", "bare.mov", {}, clip({}), 1}})});
  }

  QTemporaryDir dir_;
  fs::path previews_;
  std::thread::id guiThread_ = std::this_thread::get_id();
  std::atomic<bool> decodedOnGuiThread_ = false;
  CardImageCache images_;
  ImageLoadService service_;
  ThumbnailCache thumbnails_;
};

TEST_F(TreeThumbnails, AMissDecodesOffTheGuiThreadAndTheRowHearsWhenItLands) {
  writePicture(previews_ / "clip" / "0.jpg");
  const FolderNode root = treeWith("clip/0.jpg");
  thumbnails_.rebuild(root, previews_);
  EXPECT_FALSE(thumbnails_.image("bare")) << "no previews, no entry";
  EXPECT_FALSE(thumbnails_.image("A"));

  QSignalSpy loaded(&thumbnails_, &ThumbnailCache::imageLoaded);
  // The miss returns no image and starts the decode. The second call must not start another, which
  // the single signal counted below confirms.
  EXPECT_FALSE(thumbnails_.image("clip")) << "a miss answers at once";
  EXPECT_FALSE(thumbnails_.image("clip")) << "and joins the decode under way";
  ASSERT_TRUE(loaded.wait(10000));
  EXPECT_EQ(loaded.count(), 1);
  EXPECT_EQ(loaded[0][0].toString(), QString("clip"));
  EXPECT_FALSE(decodedOnGuiThread_);
  // The same call now answers from the cache.
  const std::optional<QImage> image = thumbnails_.image("clip");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 400);
  EXPECT_EQ(images_.count(), 1u) << "one shared entry";

  // The row model turns the arrival into a change of the clip's thumbnail.
  LibraryViewModel viewModel;
  TreeExpandedState expanded;
  TreeRowModel rows(expanded, thumbnails_, {});
  auto shared = std::make_shared<FolderNode>(root);
  thumbnails_.rebuild(*shared, previews_);
  // Drops the decoded picture, so that the row model meets a miss again and not the image from the
  // first half.
  images_.clear();
  rows.setTree(shared);
  rows.toggle("A");
  ASSERT_EQ(rows.rowCount(), 3);
  // The row reports no thumbnail while the decode is under way. The spy is set up before events
  // are processed again, so the arrival is not missed.
  EXPECT_FALSE(rows.data(rows.index(1), TreeRowModel::HasThumbnailRole).toBool());
  QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
  ASSERT_TRUE(changed.wait(10000));
  // A is row 0, clip is row 1 and bare is row 2, so the change names the clip's row and no other.
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
  EXPECT_TRUE(rows.data(rows.index(1), TreeRowModel::HasThumbnailRole).toBool());
  EXPECT_FALSE(rows.data(rows.index(1), TreeRowModel::ThumbnailRole).value<QImage>().isNull());
}

TEST_F(TreeThumbnails, ADeletedPreviewGivesNothingOnEveryCallAndCachesNothing) {
  writePicture(previews_ / "clip" / "0.jpg");
  thumbnails_.rebuild(treeWith("clip/0.jpg"), previews_);
  // Removed after the rebuild, so the cache still knows a path for the clip and the decode is what
  // fails.
  fs::remove(previews_ / "clip" / "0.jpg");
  QSignalSpy loaded(&thumbnails_, &ThumbnailCache::imageLoaded);
  for (int call = 0; call < 3; ++call) {
    EXPECT_FALSE(thumbnails_.image("clip")) << call;
    // A failure sends no imageLoaded, so the test waits for the loading mark to go. If the mark
    // stayed after a failure, the next round would join a decode that had already ended.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !thumbnails_.isLoading("clip"); }, 10000));
    EXPECT_EQ(images_.count(), 0u) << call;
  }
  EXPECT_EQ(loaded.count(), 0);
}

TEST(TreeThumbnailCache, TheLaterOfTwoNodesWithOneIdWins) {
  // Built without dependencies, as this test reads the paths and asks for no image.
  ThumbnailCache thumbnails;
  const FolderNode root = rootOf({FolderNode{"x", "x", {}, clip({.previews = {"first.jpg"}}), 1},
                                  FolderNode{"x", "x", {}, clip({.previews = {"second.jpg"}}), 1}});
  thumbnails.rebuild(root, "/previews");
  // Both nodes have the id x, so they share one entry, and the later path replaces the earlier
  // one.
  ASSERT_EQ(thumbnails.previewURLs().size(), 1u);
  EXPECT_EQ(thumbnails.previewURLs().at("x"), fs::path("/previews/second.jpg"));
}

// navigator_ is a pointer so that a test can replace it as a newly opened page would. Declared
// last, it goes before the state and view model it is attached to.
class TreeNavigator : public ::testing::Test {
 protected:
  // Call it once per test: a second call would add a second connection, and the tree would then be
  // rebuilt twice for each change.
  void show(std::vector<VideoAsset> clips) {
    state_.setAssets(std::move(clips));
    // The first tree is built by hand, since the connection below is made after the clips were
    // set.
    viewModel_.rebuildFolderTree(state_.assets(), "/previews");
    navigator_ = std::make_unique<TreeNavigatorModel>();
    // Connected before attach on purpose. Qt calls direct slots in the order they were connected,
    // so the tree is new before any slot that attach adds for the same signal reads it.
    QObject::connect(&state_, &AppState::assetsChanged, &viewModel_,
                     [this] { viewModel_.rebuildFolderTree(state_.assets(), "/previews"); });
    navigator_->attach(state_, viewModel_);
  }

  AppState state_;
  LibraryViewModel viewModel_;
  std::unique_ptr<TreeNavigatorModel> navigator_;
};

TEST_F(TreeNavigator, TheFiguresFollowAReplannedTreeWithTheSameClipCount) {
  show(fixtureClips());
  // Trip and Studio are the top titles, and with Day 1, Morning and Day 2 there are five folders.
  // The clips lie at depths 4, 4, 3 and 2, a mean of 3.25, which rounds to 3.
  EXPECT_EQ(navigator_->cachedStats(), (TreeStats{2, 5, 3}));
  EXPECT_EQ(navigator_->countText(), QString("4 videos organized"));

  // The planner moves every clip into one folder: same count, new tree.
  std::vector<VideoAsset> replanned;
  for (VideoAsset c : state_.assets()) {
    c.catalogRelativePath = "Selects";
    replanned.push_back(std::move(c));
  }
  QSignalSpy counts(navigator_.get(), &TreeNavigatorModel::assetCountChanged);
  state_.setAssets(replanned);
  // Four clips before and four after, so the count is not announced. The figures must therefore
  // follow the tree and not this signal.
  EXPECT_EQ(counts.count(), 0);
  // One folder, Selects, with its clips at depth 2.
  EXPECT_EQ(navigator_->cachedStats(), (TreeStats{1, 1, 2}));
  EXPECT_EQ(navigator_->rows()->rowCount(), 1);

  state_.setAssets({});
  EXPECT_EQ(navigator_->cachedStats(), (TreeStats{0, 0, 0}));
  EXPECT_EQ(navigator_->countText(), QString("0 videos organized"));
  EXPECT_TRUE(navigator_->topCategories().isEmpty());
}

// The count reads as the library's: failed clips apart, one clip in the singular.
TEST_F(TreeNavigator, TheCountLeavesFailedClipsApartAndHasASingular) {
  show(fixtureClips());
  // Failures are keyed by the clip's id, so the ids are taken from the clips the state holds.
  const Uuid failed = state_.assets().front().id();
  const Uuid other = state_.assets()[1].id();
  QSignalSpy counts(navigator_.get(), &TreeNavigatorModel::assetCountChanged);
  const struct {
    AppState::ClipFailures failures;
    const char* text;
  } cases[] = {
      {{{failed, "No video track found"}}, "3 videos organized \u00b7 1 failed"},
      {{{failed, "x"}, {other, "y"}}, "2 videos organized \u00b7 2 failed"},
      {{}, "4 videos organized"},
  };
  // Each case replaces the failures of the one before. The last is empty and brings the count back
  // to 4, which also leaves no failure over for the singular check.
  for (const auto& c : cases) {
    state_.setClipFailures(c.failures);
    EXPECT_EQ(navigator_->countText(), QString::fromUtf8(c.text));
  }
  EXPECT_EQ(counts.count(), 3) << "each change of the failures is told";
  // The first clip is copied into the new list before the old one is replaced.
  state_.setAssets({state_.assets().front()});
  EXPECT_EQ(navigator_->countText(), QString("1 video organized"));
}

TEST_F(TreeNavigator, TopCategoriesShowTheFirstThreeAsShares) {
  std::vector<VideoAsset> clips;
  const std::pair<VideoAsset::Category, int> counts[] = {{VideoAsset::Category::aRoll, 10}, {VideoAsset::Category::bRoll, 14},
                                                         {VideoAsset::Category::interview, 8}, {VideoAsset::Category::establishing, 5},
                                                         {VideoAsset::Category::misc, 3}};
  for (const auto& [category, count] : counts) {
    // The running size numbers the files across categories, so no two of the 40 clips share a
    // path.
    for (int i = 0; i < count; ++i) clips.push_back(clip({.file = "/f/" + std::to_string(clips.size()), .category = category}));
  }
  show(clips);  // 40 clips
  const QVariantList top = navigator_->topCategories();
  ASSERT_EQ(top.size(), 3);
  // A-Roll was added first but has 10 clips to B-Roll's 14, so the order follows size and not
  // entry: 14, 10 and 8 of 40. The shares divide by all the clips, not by the top three, and so
  // add up to 0.8 and not 1.
  const std::pair<const char*, double> expected[] = {{"B-Roll", 14.0 / 40}, {"A-Roll", 0.25}, {"Interview", 0.2}};
  for (int i = 0; i < 3; ++i) {
    const QVariantMap entry = top[i].toMap();
    EXPECT_EQ(entry["name"].toString(), QString(expected[i].first));
    EXPECT_DOUBLE_EQ(entry["percentage"].toDouble(), expected[i].second);
    EXPECT_FALSE(entry["gradient"].value<ThemeGradient>().stops.isEmpty());
  }
}

TEST_F(TreeNavigator, EachPageStartsWithEveryFolderClosed) {
  show(fixtureClips());
  navigator_->rows()->toggle("Trip");
  // Trip, its two closed sub-folders and Studio.
  EXPECT_EQ(navigator_->rows()->rowCount(), 4);
  // The state and view model stay the same, so an open folder remembered in either of them would
  // show here as more than two rows.
  navigator_ = std::make_unique<TreeNavigatorModel>();
  navigator_->attach(state_, viewModel_);
  EXPECT_EQ(navigator_->rows()->rowCount(), 2);
}

}  // namespace
}  // namespace vantorel::app
