// The beat sheet's scene cuts: the place of each beat's cut, the files a drag of the selection
// carries, the export of the selected scenes with its sheet over a counting cutter (one cut per
// scene, a running cut joined, a failure reported once and redacted, Cancel before the next
// scene), and two real cuts of an ffmpeg-made clip.
#include "app/chat/beat_export_controller.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QTest>
#include <atomic>
#include <fstream>

#include "app/chat/export_texts.h"
#include "app/export/finished_export.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/data/file_url.h"
#include "media_fixtures.h"
#include "platform/foundation/dates.h"
#include "platform/system/folder_bookmark.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::SectionSearchResult;
using catalogkit::VideoAsset;
using media::testing::TempDir;

// The two vectors grow together, so levels[i] belongs to messages[i]. A scope without a level is
// stored as an empty string.
struct RecordingReporter : ExportMessageReporting {
  void captureMessage(const std::string& message, const CrashScope& scope) override {
    messages.push_back(message);
    levels.push_back(scope.level.value_or(""));
  }
  std::vector<std::string> messages, levels;
};

// Acts as a user who declines the folder. The counter lets a test tell a declined question from
// one that was never asked.
struct NoDialog : FolderDialog {
  int shown = 0;
  std::optional<fs::path> chooseFolder(const QString&, const QString&) override {
    ++shown;
    return std::nullopt;
  }
};

// Each call draws a new id, so a second clip with the same path is still a different clip. The
// fixed date keeps runs alike.
VideoAsset clipAt(const std::string& url, std::string relativePath = "A001.MOV") {
  return VideoAsset(Uuid::random(), url, std::move(relativePath), std::nullopt, {}, {}, VideoAsset::Category::bRoll,
                    dates::fromMillis(1714564800000));
}

// The key is built from the clip's id and the segment. Whenever a test replaces clip_, it has to
// build the scene again, or the scene would still belong to the old clip.
SectionSearchResult sceneOf(const VideoAsset& clip, double start, double end, std::string title) {
  VideoAsset::AIInsights::SceneSegment s;
  s.start = start;
  s.end = end;
  s.title = std::move(title);
  return SectionSearchResult(SectionSearchResult::makeKey(clip.id(), s), clip, s, 0.9);
}

ParsedBeat beat(std::string ref, std::string desc, std::string type = "scene") {
  ParsedBeat b;
  b.beatRef.ref = std::move(ref);
  b.beatRef.type = std::move(type);
  b.beatDesc = std::move(desc);
  return b;
}

// The lookups and the cutter capture this fixture, so a controller must not outlive it. Each test
// keeps its controller in a local variable, which is destroyed before the members are.
class BeatExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "exports");
    const std::string data = system::FolderBookmark::make(dir_ / "exports")->encode();
    // The length is passed explicitly, so a zero byte in the encoded bookmark would not cut it
    // short.
    defaults_.setValue(SceneExportService::kFolderBookmarkKey,
                       QByteArray(data.data(), static_cast<qsizetype>(data.size())));
    // The original is there: an export looks for what to cut from before it cuts.
    fs::create_directories(original_.parent_path());
    // The content is not a real movie. That is enough here, because the cutter set in make() never
    // reads it.
    std::ofstream(original_) << "movie";
    clip_ = clipAt(catalogkit::fileUrlFromPath(original_));
    scenes_ = {sceneOf(clip_, 83, 105.6, "Sunrise"), sceneOf(clip_, 120, 130, "Pier")};
  }

  // Refs "s0", "s1" name the scenes; "c0" names the clip.
  std::unique_ptr<BeatExportController> make(fs::path defaultRoot = {}) {
    auto controller = std::make_unique<BeatExportController>(
        defaults_, dialog_, &reporter_, std::move(defaultRoot),
        [this](std::string_view ref) -> const SectionSearchResult* {
          if (ref == "s0") return &scenes_[0];
          if (ref == "s1") return &scenes_[1];
          return nullptr;
        },
        [this](std::string_view ref) -> const VideoAsset* { return ref == "c0" ? &clip_ : nullptr; });
    // Stands in for the real cut. It counts first and then waits, so a test can hold a cut and
    // still see that it has begun. A failure is thrown before the file is written and so leaves
    // nothing at the destination.
    controller->setCutter([this](const VideoAsset&, const VideoAsset::AIInsights::SceneSegment&, const fs::path& d,
                                 const ExportConfiguration&, const std::optional<fs::path>&) {
      ++cuts_;
      while (hold_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!failWith_.empty()) throw SceneExportService::ExportError(failWith_);
      std::ofstream(d) << "cut";
    });
    return controller;
  }
  // qWaitFor keeps the Qt event loop running while it waits, so work posted to the test's thread
  // can finish. Both conditions are needed, as a scene's task and the batch around it are tracked
  // separately.
  bool idle(BeatExportController& c) {
    return QTest::qWaitFor([&] { return c.sceneExportTasks().empty() && !c.dragExportService().isExporting(); },
                           20000);
  }
  std::set<std::string> keys() const { return {scenes_[0].key(), scenes_[1].key()}; }

  TempDir dir_;
  UserDefaults defaults_{QString::fromStdString((dir_ / "defaults.json").string())};
  NoDialog dialog_;
  RecordingReporter reporter_;
  fs::path original_ = dir_ / "Card" / "Day1" / "A001.MOV";
  VideoAsset clip_ = clipAt("file:///x.mov");
  std::vector<SectionSearchResult> scenes_;
  // Atomic because the cutter changes the count and polls hold_ while the test's thread reads and
  // writes them. failWith_ is a plain string, so it must be set before an export starts.
  std::atomic<int> cuts_ = 0;
  std::atomic<bool> hold_ = false;
  std::string failWith_;
};

TEST_F(BeatExportTest, TheCutOfABeatFollowsTheOnePathRule) {
  const fs::path root = dir_ / "exports";
  auto controller = make();
  // The path is the original's parent folder, its stem, then the description with underscores and
  // the time range. Times are cut to whole seconds: 83 is 01m23s and 105.6 is 01m45s.
  EXPECT_EQ(controller->beatExportURL(beat("s0", "Sunrise over the bay")),
            root / "Day1" / "A001" / "Sunrise_over_the_bay_01m23s-01m45s.mp4");
  // Without a description the name comes from the file, extension included (A001.MOV gives
  // A001_mov), not from the scene's title.
  EXPECT_EQ(controller->beatExportURL(beat("s0", "")), root / "Day1" / "A001" / "A001_mov_01m23s-01m45s.mp4");
  EXPECT_EQ(controller->beatExportURL(beat("nothing", "x")), std::nullopt);

  // The codec is read from the defaults on each call, so the same controller moves from .mp4 to
  // .mov without being rebuilt.
  defaults_.setValue(ExportConfiguration::kCodecKey, QStringLiteral("prores_422"));
  EXPECT_EQ(controller->beatExportURL(beat("s0", "")), root / "Day1" / "A001" / "A001_mov_01m23s-01m45s.mov");
  defaults_.setValue(ExportConfiguration::kCodecKey, QStringLiteral("h264"));

  // A clip only in the sync store: its relative path, else Synced/clip-<uuid>.
  clip_ = clipAt("remote:clip", "");
  scenes_[0] = sceneOf(clip_, 83, 105.6, "Sunrise");
  EXPECT_EQ(controller->beatExportURL(beat("s0", "Bay")),
            root / "Synced" / ("clip-" + clip_.id().toLowerString()) / "Bay_01m23s-01m45s.mp4");
  // A relative path from another device stays inside the folder.
  clip_ = clipAt("remote:clip", "../../../etc/passwd.mov");
  scenes_[0] = sceneOf(clip_, 83, 105.6, "Sunrise");
  const auto contained = controller->beatExportURL(beat("s0", "Bay"));
  ASSERT_TRUE(contained);
  // A path that left the root would be relative to it with a leading "..", and rfind at position 0
  // tests exactly that prefix.
  EXPECT_EQ(fs::relative(*contained, root).string().rfind("..", 0), std::string::npos) << contained->string();
}

TEST_F(BeatExportTest, DragFilesAndTheUncutCheckCountEachSceneAndFileOnce) {
  auto controller = make();
  const std::set<std::string> selected = {scenes_[0].key()};
  std::set<std::string> seen;
  // The call adds the scene's key to seen, which is why beat B on the same scene is refused next.
  // A caller counting uncut scenes has to pass one set through the whole loop.
  EXPECT_TRUE(controller->isUncutSelectedScene(beat("s0", "A"), seen, selected));
  EXPECT_FALSE(controller->isUncutSelectedScene(beat("s0", "B"), seen, selected)) << "seen already";
  EXPECT_FALSE(controller->isUncutSelectedScene(beat("s1", "C"), seen, selected)) << "not selected";

  // Three beats, two naming the same selected clip: its file once; the scene's cut place, cut or not.
  std::set<std::string> paths;
  const std::set<Uuid> clips = {clip_.id()};
  // paths works the same way for files: the first call records the clip's file and the second
  // finds it there and gives nullopt.
  EXPECT_EQ(controller->beatDragURL(beat("c0", "x", "clip"), paths, clips, selected), original_);
  EXPECT_EQ(controller->beatDragURL(beat("c0", "y", "clip"), paths, clips, selected), std::nullopt);
  EXPECT_EQ(controller->beatDragURL(beat("s0", "Sunrise"), paths, clips, selected),
            controller->beatExportURL(beat("s0", "Sunrise")));
}

TEST_F(BeatExportTest, TwoBeatsOnOneSceneAreOneCutAndTheHintIsShownOncePerBatch) {
  auto controller = make();
  const std::vector<ParsedBeat> beats = {beat("s0", "Sunrise"), beat("s0", "Sunrise")};
  // keys() selects both scenes, but a scene is cut only if a beat names it, so s1 is left alone
  // here.
  controller->exportSelectedScenes(beats, keys());
  EXPECT_EQ(controller->sheetStateIdentity(), "exporting");
  ASSERT_TRUE(idle(*controller));
  EXPECT_EQ(cuts_, 1);
  EXPECT_EQ(controller->sheetStateIdentity(), "done");
  // The sheet counts scenes and not beats: two beats on s0 give 1.
  EXPECT_EQ(controller->sheetState()->count, 1);
  EXPECT_DOUBLE_EQ(controller->dragExportService().progress(), 1.0);
  EXPECT_EQ(controller->dragExportService().fallbackNotices(), std::vector<std::string>{kPlaceholderHint});
  EXPECT_EQ(controller->dragExportService().completedURLs(),
            std::vector<fs::path>{*controller->beatExportURL(beat("s0", "Sunrise"))});

  // Everything cut: nothing happens, no sheet.
  controller->setSheetState(std::nullopt);
  controller->exportSelectedScenes(beats, keys());
  EXPECT_EQ(controller->sheetStateIdentity(), "");
  EXPECT_EQ(cuts_, 1);

  // The next batch starts without the last one's notices.
  controller->exportSelectedScenes({beat("s1", "Pier")}, keys());
  ASSERT_TRUE(idle(*controller));
  EXPECT_EQ(controller->dragExportService().fallbackNotices(), std::vector<std::string>{kPlaceholderHint});
}

TEST_F(BeatExportTest, ARunningCutIsJoinedAndItsBookkeepingClearsWhenItEnds) {
  auto controller = make();
  // Holding the cutter before the first call guarantees that the cut is still running when the
  // second call and the batch arrive.
  hold_ = true;
  auto first = controller->ensureSceneExport(beat("s0", "Sunrise"));
  ASSERT_TRUE(first);
  EXPECT_TRUE(controller->exportingSceneIDs().contains(scenes_[0].key()));
  // Joining means getting the same task back, so both callers wait for one result.
  EXPECT_EQ(controller->ensureSceneExport(beat("s0", "Sunrise")), first);
  // A batch over the scene waits for the running cut instead of cutting again.
  controller->exportSelectedScenes({beat("s0", "Sunrise")}, keys());
  // The release must come before idle(), which would otherwise wait its full 20 seconds and fail.
  hold_ = false;
  ASSERT_TRUE(idle(*controller));
  EXPECT_EQ(cuts_, 1);
  EXPECT_EQ(controller->sheetStateIdentity(), "done");
  EXPECT_TRUE(controller->exportingSceneIDs().empty());
  // A null task means there is nothing to wait for, as the finished file is already in place.
  EXPECT_EQ(controller->ensureSceneExport(beat("s0", "Sunrise")), nullptr) << "finished";
}

TEST_F(BeatExportTest, AFailureShowsTheRawTextAndSendsOneRedactedReport) {
  auto controller = make();
  failWith_ = "Cannot write /home/me/Movies/trip/out.mp4: disk full";
  controller->exportSelectedScenes({beat("s0", "Sunrise"), beat("s1", "Pier")}, keys());
  ASSERT_TRUE(idle(*controller));
  EXPECT_EQ(cuts_, 1) << "the batch stops at the failure";
  // The identity carries the failure text itself, path included. That text is for the user's own
  // sheet; the report checked below must not contain the path.
  EXPECT_EQ(controller->sheetStateIdentity(), QString::fromStdString("failed_" + failWith_));
  ASSERT_EQ(reporter_.messages.size(), 1u);
  EXPECT_EQ(reporter_.messages[0].find("/home"), std::string::npos) << reporter_.messages[0];
  EXPECT_EQ(reporter_.messages[0].rfind("drop export failed: ", 0), 0u) << reporter_.messages[0];
  EXPECT_EQ(reporter_.levels[0], "warning");
  EXPECT_TRUE(controller->exportingSceneIDs().empty());
  EXPECT_FALSE(controller->dragExportService().isExporting());
}

TEST_F(BeatExportTest, CancelStopsTheBatchBeforeTheNextSceneAndNothingComesBack) {
  auto controller = make();
  hold_ = true;
  controller->exportSelectedScenes({beat("s0", "Sunrise"), beat("s1", "Pier")}, keys());
  // Waiting for the first cut puts the cancel in the middle of the batch. Without the wait, it
  // could arrive before any scene had started.
  ASSERT_TRUE(QTest::qWaitFor([&] { return cuts_ == 1; }, 10000));
  controller->dragExportService().cancelExport();  // the sheet's Cancel
  controller->setSheetState(std::nullopt);          // and its dismissal
  // Released only after the cancel and the dismissal, so the batch finds both already done when
  // the first cut returns.
  hold_ = false;
  ASSERT_TRUE(idle(*controller));
  // Gives late callbacks time to run. One that set the sheet again would show up in the identity
  // check below.
  QTest::qWait(100);
  EXPECT_EQ(cuts_, 1);
  EXPECT_EQ(controller->sheetStateIdentity(), "");
  EXPECT_FALSE(fs::exists(*controller->beatExportURL(beat("s1", "Pier"))));
}

TEST_F(BeatExportTest, NoFolderIsSaidOnTheSheetAndReported) {
  defaults_.setValue(SceneExportService::kFolderBookmarkKey, QByteArray());
  // The fallback root is an ordinary file, so no folder can be created there. With the bookmark
  // empty too, both sources of an export folder are gone.
  std::ofstream(dir_ / "not-a-folder") << "x";
  auto controller = make(dir_ / "not-a-folder");
  controller->exportSelectedScenes({beat("s0", "Sunrise")}, keys());
  EXPECT_EQ(controller->sheetStateIdentity(), QString("failed_") + kNoExportFolderMessage);
  ASSERT_EQ(reporter_.messages.size(), 1u);
  EXPECT_EQ(reporter_.messages[0], "drop export: no export folder (bookmark unset and container unavailable)");
  EXPECT_EQ(cuts_, 0);

  // The export button asks for a folder first; declining exports nothing.
  controller->requestSceneExport({beat("s0", "Sunrise")}, keys());
  EXPECT_EQ(dialog_.shown, 1);
  // Still one message, the one from the first export: declining the dialog is the user's choice
  // and is not reported.
  EXPECT_EQ(reporter_.messages.size(), 1u);
}

// ffprobe writes the duration as a JSON string, so it is read as text and then converted.
double durationOf(const fs::path& file) {
  const auto j = nlohmann::json::parse(media::testing::ffprobeJson(file));
  return std::stod(j["format"]["duration"].get<std::string>());
}

TEST_F(BeatExportTest, TwoRealCutsOfAnFfmpegClip) {
  fs::create_directories(dir_ / "Day1");
  const fs::path source = media::testing::makePatternClip(dir_ / "Day1" / "A001.mp4", 6.0);
  clip_ = clipAt(catalogkit::fileUrlFromPath(source), "Day1/A001.mp4");
  scenes_ = {sceneOf(clip_, 0, 2, "Open"), sceneOf(clip_, 3, 5.5, "Close")};
  // Built directly instead of through make(), because make() would install the counting cutter and
  // this test needs the real one.
  auto controller = std::make_unique<BeatExportController>(
      defaults_, dialog_, &reporter_, fs::path{},
      [this](std::string_view ref) -> const SectionSearchResult* {
        return ref == "s0" ? &scenes_[0] : ref == "s1" ? &scenes_[1] : nullptr;
      },
      [](std::string_view) -> const VideoAsset* { return nullptr; });
  controller->exportSelectedScenes({beat("s0", "Opening shot"), beat("s1", "")}, keys());
  // Real encoding is slow, so the limit is two minutes. The wait ends as soon as the batch stops,
  // whether it succeeded or failed, and the next check tells which.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->dragExportService().isExporting(); }, 120000));
  ASSERT_EQ(controller->sheetStateIdentity(), "done") << controller->sheetStateIdentity().toStdString();
  const fs::path first = dir_ / "exports" / "Day1" / "A001" / "Opening_shot_00m00s-00m02s.mp4";
  // The name cuts 5.5 down to 00m05s, but the file itself runs the full 2.5 seconds from 3 to 5.5,
  // as its duration shows.
  const fs::path second = dir_ / "exports" / "Day1" / "A001" / "A001_mp4_00m03s-00m05s.mp4";
  ASSERT_TRUE(isFinishedExport(first));
  ASSERT_TRUE(isFinishedExport(second));
  EXPECT_NEAR(durationOf(first), 2.0, 0.1);
  EXPECT_NEAR(durationOf(second), 2.5, 0.1);
}

}  // namespace
}  // namespace vantorel::app
