// The beat sheet of a reply over the real matcher and export controller: its derived values and
// buttons as the selection and the files change, the drag start's placeholders in a temporary
// export folder, the black master per codec, the refine popover and the rows' taps and drags.
#include "app/chat/beat_sheet_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <fstream>

#include "app/chat/chat_folder_chooser.h"
#include "app/export/export_configuration.h"
#include "app/export/finished_export.h"
#include "app/shell/user_defaults.h"
#include "chat/chat_fixtures.h"
#include "media_fixtures.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/system/folder_bookmark.h"
#include "proxy/fake_folder_chooser.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::BeatRef;
using media::testing::TempDir;

struct RecordingReporter : ExportMessageReporting {
  void captureMessage(const std::string& message, const CrashScope&) override { messages.push_back(message); }
  std::vector<std::string> messages;
};

struct NoDialog : FolderDialog {
  std::optional<fs::path> chooseFolder(const QString&, const QString&) override { return std::nullopt; }
};

BeatRef ref(std::string beat, std::string target, std::string type, std::string desc = {}) {
  BeatRef r;
  r.beat = std::move(beat);
  r.ref = std::move(target);
  r.type = std::move(type);
  if (!desc.empty()) r.desc = std::move(desc);
  return r;
}

class BeatSheetModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "exports");
    useBookmark(dir_ / "exports");
    // The originals are there: an export looks for what to cut from before it cuts.
    fs::create_directories(cards_);
    for (const char* name : {"A001.MOV", "B002.MOV"}) std::ofstream(cards_ / name) << "movie";
    clipA_ = testing::clip((cards_ / "A001.MOV").string(), "11111111-1111-4111-8111-111111111111", 120);
    clipB_ = testing::clip((cards_ / "B002.MOV").string(), "22222222-2222-4222-8222-222222222222", 60);
    scenes_ = {testing::scene(clipA_, 10, 20, "Pier"), testing::scene(clipA_, 30, 42.5, "Bay"),
               testing::scene(clipA_, 60, 70, "Gulls")};
  }

  void useBookmark(const fs::path& folder) {
    const std::string data = system::FolderBookmark::make(folder)->encode();
    defaults_.setValue(SceneExportService::kFolderBookmarkKey,
                       QByteArray(data.data(), static_cast<qsizetype>(data.size())));
  }

  // Beats: 1 clip B002, 2-4 the three scenes, 5 a concept beat, 6 a clip no longer there.
  std::unique_ptr<BeatSheetModel> make(fs::path defaultRoot = {}) {
    BeatSheetModel::Inputs in;
    in.text = "Here is the plan.";
    in.assets = {clipA_, clipB_};
    in.sections = scenes_;
    in.beatRefs = {ref("Hook", "B002", "clip", "Open on the road"), ref("Pier", "A001:00:10-00:20", "scene", "Pier"),
                   ref("Bay", "A001:00:30-00:42", "scene", "Bay"), ref("Gulls", "A001:01:00-01:10", "scene", "Gulls"),
                   ref("Title card", "", "concept"), ref("Outro", "GONE_CLIP", "clip")};
    in.beatRefs[4].timeRange = "0:00-0:03";
    BeatSheetModel::Services services{&defaults_, &dialog_, &reporter_, std::move(defaultRoot),
                                      dir_ / "masters",  nullptr,   &pool_,
                                      chooser_};
    auto model = std::make_unique<BeatSheetModel>(std::move(in), ChatSelectionBinding::over(clips_, sceneIDs_),
                                                  std::move(services));
    model->setCutter([this](const catalogkit::VideoAsset&, const catalogkit::VideoAsset::AIInsights::SceneSegment&,
                            const fs::path& d, const ExportConfiguration&, const std::optional<fs::path>&) {
      ++cuts_;
      while (hold_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // As the real cut: a new file renamed over the place, so a placeholder's mark goes with it.
      const fs::path partial = d.string() + ".partial";
      std::ofstream(partial, std::ios::trunc) << "cut";
      fs::rename(partial, d);
    });
    return model;
  }

  bool idle(BeatSheetModel& m) {
    return QTest::qWaitFor(
        [&] { return m.exports().sceneExportTasks().empty() && !m.exports().dragExportService().isExporting(); },
        30000);
  }
  fs::path destination(BeatSheetModel& m, int row) { return *m.exports().beatExportURL(m.beats()[row]); }
  QVariant role(BeatSheetModel& m, int row, int r) { return m.data(m.index(row), r); }

  TempDir dir_;
  fs::path cards_ = dir_ / "cards" / "Day1";
  UserDefaults defaults_{QString::fromStdString((dir_ / "defaults.json").string())};
  NoDialog dialog_;
  ChatFolderChooser* chooser_ = nullptr;  // none: the modal dialog
  RecordingReporter reporter_;
  catalogkit::VideoAsset clipA_ = testing::clip("/x.mov", "33333333-3333-4333-8333-333333333333");
  catalogkit::VideoAsset clipB_ = clipA_;
  std::vector<catalogkit::SectionSearchResult> scenes_;
  std::set<Uuid> clips_;
  std::set<std::string> sceneIDs_;
  std::atomic<int> cuts_ = 0;
  std::atomic<bool> hold_ = false;
  // Last of the fixture's parts to be made, first to go: its jobs end before the folder does.
  WorkerPool pool_{2};
};

TEST_F(BeatSheetModelTest, RowsShowTheirMediaAndACitationThatResolvesToNothingAsMissing) {
  auto m = make();
  ASSERT_EQ(m->rowCount(), 6);
  EXPECT_EQ(role(*m, 0, BeatSheetModel::BadgeRole).toString(), "CLIP");
  EXPECT_EQ(role(*m, 0, BeatSheetModel::FileStemRole).toString(), "B002");
  EXPECT_EQ(role(*m, 1, BeatSheetModel::BadgeRole).toString(), "SCENE");
  EXPECT_EQ(role(*m, 1, BeatSheetModel::TimeTextRole).toString(), "00:10 \u2192 00:20");
  EXPECT_EQ(role(*m, 1, BeatSheetModel::ScoreTextRole).toString(), "50%");
  EXPECT_EQ(role(*m, 4, BeatSheetModel::BadgeRole).toString(), "");
  EXPECT_EQ(role(*m, 4, BeatSheetModel::TimeRangeBadgeRole).toString(), "0:00-0:03");
  EXPECT_EQ(role(*m, 5, BeatSheetModel::BadgeRole).toString(), "MISSING");
  EXPECT_EQ(role(*m, 5, BeatSheetModel::FileStemRole).toString(), "GONE_CLIP");
  EXPECT_EQ(role(*m, 0, BeatSheetModel::NumberTextRole).toString(), "01");
}

TEST_F(BeatSheetModelTest, DerivedValuesAndButtonsFollowTheSelectionAndTheFiles) {
  auto m = make();
  EXPECT_EQ(m->exportText(), "Export scenes");
  EXPECT_FALSE(m->exportEnabled());
  EXPECT_DOUBLE_EQ(m->exportOpacity(), 0.38);
  EXPECT_EQ(m->exportHelp(), "Select scenes to export");
  EXPECT_TRUE(m->selectAllEnabled());
  EXPECT_FALSE(m->uncheckAllEnabled());
  EXPECT_TRUE(m->dragFiles().empty());

  // Only the concept beat: Uncheck all stays off.
  m->toggle(4);
  EXPECT_EQ(m->selectedConceptBeatKeys().size(), 1u);
  EXPECT_FALSE(m->uncheckAllEnabled());

  // One scene, not cut.
  m->toggle(2);
  EXPECT_EQ(m->exportText(), "Export 1 scene \u00b7 00:12");
  EXPECT_TRUE(m->exportEnabled());
  EXPECT_EQ(m->exportHelp(), "Export the selected scenes to your export folder");
  EXPECT_TRUE(m->chipBlocked());
  EXPECT_EQ(m->chipHelp(), "1 selected scene hasn't been cut yet");
  EXPECT_EQ(m->durationLine(), "00:12 \u2014 combined length of the selected scenes");
  m->chipClicked();
  EXPECT_TRUE(m->showUncutSheet());
  EXPECT_EQ(m->uncutSheetCount(), 1);
  EXPECT_TRUE(m->uncutSheetOffersUnselect());
  m->dismissUncutSheet();

  // Three scenes, all cut: nothing to export, the chip drags the three files.
  m->selectAll();
  for (int row : {1, 2, 3}) {
    fs::create_directories(destination(*m, row).parent_path());
    std::ofstream(destination(*m, row)) << "cut";
  }
  EXPECT_EQ(m->exportText(), "Export 3 scenes \u00b7 00:32");
  EXPECT_FALSE(m->exportEnabled());
  EXPECT_DOUBLE_EQ(m->exportOpacity(), 0.38);
  EXPECT_EQ(m->exportHelp(), "All selected scenes are already exported");
  EXPECT_FALSE(m->chipBlocked());
  EXPECT_EQ(m->dragFiles().size(), 4u);  // the clip and the three cuts
  EXPECT_EQ(m->chipText(), "Drag 4 to NLE");
  EXPECT_FALSE(m->selectAllEnabled());
  EXPECT_TRUE(role(*m, 1, BeatSheetModel::CutRole).toBool());

  // A placeholder is no cut.
  ASSERT_TRUE(markPlaceholder(destination(*m, 2)));
  EXPECT_TRUE(m->chipBlocked());
  EXPECT_TRUE(m->exportEnabled());

  m->uncheckAll();
  EXPECT_TRUE(clips_.empty());
  EXPECT_TRUE(sceneIDs_.empty());
  EXPECT_TRUE(m->selectedConceptBeatKeys().empty());
}

TEST_F(BeatSheetModelTest, WithoutAnyExportFolderNothingClaimsToBeExported) {
  defaults_.remove(SceneExportService::kFolderBookmarkKey);
  std::ofstream(dir_ / "not-a-folder") << "x";  // the app's own folder cannot be made under a file
  auto m = make(dir_ / "not-a-folder");
  ASSERT_FALSE(m->folderAvailable());
  m->selectAll();
  EXPECT_FALSE(m->exportEnabled());
  EXPECT_DOUBLE_EQ(m->exportOpacity(), 0.38);
  EXPECT_EQ(m->exportHelp(), "No export folder available.");
  ASSERT_EQ(m->dragFiles().size(), 1u);  // the selected clip only
  EXPECT_EQ(m->dragFiles()[0], cards_ / "B002.MOV");
  m->prepareDragFiles();
  ASSERT_EQ(reporter_.messages.size(), 1u);
  EXPECT_EQ(reporter_.messages[0], "drag start: no export folder (bookmark unset and container unavailable)");
  EXPECT_EQ(cuts_, 0);
}

// The page's chooser is not modal: the export waits for its answer, keeps the folder chosen and
// asks no more once one is stored; a cancel, or an answer after the reply is gone, does nothing.
TEST_F(BeatSheetModelTest, ExportWithoutAStoredFolderAsksThePagesChooserAndKeepsItsAnswer) {
  defaults_.remove(SceneExportService::kFolderBookmarkKey);
  app::testing::FakeFolderChooser fake;
  ChatFolderChooser chooser;
  chooser.setChooser(&fake);
  chooser_ = &chooser;
  auto m = make(dir_ / "own");
  m->toggle(1);
  m->toggle(2);
  ASSERT_TRUE(m->exportEnabled());

  m->exportScenes();
  ASSERT_EQ(fake.opened, 1);
  EXPECT_EQ(fake.prompt, "Use This Folder");
  EXPECT_EQ(fake.message, "Choose where exported scenes are stored (changeable in Settings)");
  fake.cancel();
  EXPECT_FALSE(defaults_.dataValue(SceneExportService::kFolderBookmarkKey).has_value());
  EXPECT_TRUE(m->sheetState().isEmpty());
  EXPECT_EQ(cuts_, 0);

  const fs::path picked = dir_ / "picked";
  fs::create_directories(picked);
  m->exportScenes();
  ASSERT_EQ(fake.opened, 2);
  fake.choose({QString::fromStdString(picked.string())});
  ASSERT_TRUE(idle(*m));
  EXPECT_EQ(cuts_, 2);
  EXPECT_EQ(SceneExportService::resolveBookmark(*defaults_.dataValue(SceneExportService::kFolderBookmarkKey)),
            picked);
  for (int row : {1, 2}) {
    const fs::path cut = destination(*m, row);
    EXPECT_EQ(cut.string().rfind(picked.string(), 0), 0u) << cut;
    EXPECT_TRUE(isFinishedExport(cut)) << cut;
  }
  m->exportScenes();  // stored now: no question
  EXPECT_EQ(fake.opened, 2);
  ASSERT_TRUE(idle(*m));

  defaults_.remove(SceneExportService::kFolderBookmarkKey);
  m->exportScenes();
  ASSERT_EQ(fake.opened, 3);
  m.reset();
  fake.choose({QString::fromStdString(picked.string())});
  EXPECT_FALSE(defaults_.dataValue(SceneExportService::kFolderBookmarkKey).has_value());
  EXPECT_EQ(cuts_, 2);
}

TEST_F(BeatSheetModelTest, DragStartPlacesMarkedPlaceholdersAndStartsOneCutPerScene) {
  auto m = make();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m->placeholderMasterURL().has_value(); }, 60000));
  fs::remove(*m->placeholderMasterURL());  // no master: empty placeholders
  m->toggle(1);
  m->toggle(2);
  // Beat 2's place already holds a finished file: left as it is, no cut.
  fs::create_directories(destination(*m, 1).parent_path());
  std::ofstream(destination(*m, 1)) << "mine";
  hold_ = true;
  m->prepareDragFiles();
  m->prepareDragFiles();  // a second drag joins the running cut
  const fs::path placeholder = destination(*m, 2);
  ASSERT_TRUE(fs::exists(placeholder));
  EXPECT_EQ(fs::file_size(placeholder), 0u);
  EXPECT_FALSE(isFinishedExport(placeholder));
  EXPECT_FALSE(fs::exists(destination(*m, 3)));  // not selected
  {
    std::ifstream in(destination(*m, 1));
    std::string text;
    in >> text;
    EXPECT_EQ(text, "mine");
  }
  EXPECT_TRUE(m->chipBlocked());
  hold_ = false;
  ASSERT_TRUE(idle(*m));
  EXPECT_EQ(cuts_, 1);
  EXPECT_TRUE(isFinishedExport(placeholder));
  EXPECT_FALSE(m->chipBlocked());
  EXPECT_TRUE(reporter_.messages.empty());
}

TEST_F(BeatSheetModelTest, AProResCodecGivesMovPlacesAndItsOwnMaster) {
  auto m = make();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m->placeholderMasterURL().has_value(); }, 60000));
  EXPECT_EQ(m->placeholderMasterURL()->filename(), "black_1s.mp4");
  defaults_.setValue(ExportConfiguration::kCodecKey, QStringLiteral("prores_422"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return m->placeholderMasterURL() && m->placeholderMasterURL()->filename() == "black_1s.mov"; }, 60000));
  m->toggle(1);
  m->toggle(3);
  for (const fs::path& f : m->dragFiles()) EXPECT_EQ(f.extension(), ".mov") << f;
  hold_ = true;
  m->prepareDragFiles();
  const fs::path placeholder = destination(*m, 1);
  EXPECT_EQ(placeholder.extension(), ".mov");
  EXPECT_EQ(fs::file_size(placeholder), fs::file_size(*m->placeholderMasterURL()));  // the master's copy
  EXPECT_FALSE(isFinishedExport(placeholder));
  hold_ = false;
  ASSERT_TRUE(idle(*m));
  EXPECT_EQ(cuts_, 2);
}

TEST_F(BeatSheetModelTest, RefineHandsOverTrimmedNotesAndCancelClears) {
  auto m = make();
  QSignalSpy refined(m.get(), &BeatSheetModel::refineRequested);
  struct Case {
    const char* notes;
    const char* sent;
  };
  for (const Case& c : std::vector<Case>{{"   slower pacing\n", "slower pacing"}, {" \n ", ""}, {"", ""}}) {
    m->openRefine();
    m->setRefineText(QString::fromUtf8(c.notes));
    m->submitRefine();  // the Return key and the button run this one function
    ASSERT_EQ(refined.size(), 1);
    EXPECT_EQ(refined.takeFirst().at(0).toString(), QString::fromUtf8(c.sent));
    EXPECT_FALSE(m->showRefinePopover());
    EXPECT_EQ(m->refineText(), "");
  }
  m->openRefine();
  m->setRefineText("keep me");
  m->setShowRefinePopover(false);  // a click outside keeps the text
  EXPECT_EQ(m->refineText(), "keep me");
  m->openRefine();
  m->cancelRefine();
  EXPECT_EQ(refined.size(), 0);
  EXPECT_EQ(m->refineText(), "");
  EXPECT_FALSE(m->showRefinePopover());
}

TEST_F(BeatSheetModelTest, RowTapsAndDragsFollowTheSelection) {
  auto m = make();
  QSignalSpy taps(m.get(), &BeatSheetModel::videoTapped);
  m->tap(2);
  ASSERT_EQ(taps.size(), 1);
  EXPECT_EQ(taps[0].at(0).toString().toLower().toStdString(), clipA_.id().toLowerString());
  EXPECT_DOUBLE_EQ(taps[0].at(1).toDouble(), 30);

  // An unselected scene without a cut refuses a drag and asks about that beat alone.
  EXPECT_TRUE(m->rowDragFile(2).isEmpty());
  EXPECT_TRUE(m->showUncutSheet());
  EXPECT_EQ(m->uncutSheetCount(), 1);
  EXPECT_FALSE(m->uncutSheetOffersUnselect());
  m->dismissUncutSheet();

  // The clip row drags its file; a selected clip row with one file toggles on a click.
  EXPECT_EQ(m->rowDragFile(0), QUrl::fromLocalFile(QString::fromStdString((cards_ / "B002.MOV").string())));
  m->rowClicked(0);
  EXPECT_TRUE(clips_.contains(clipB_.id()));
  m->rowClicked(0);
  EXPECT_FALSE(clips_.contains(clipB_.id()));

  // A selected scene not cut blocks every drag of the selection, and the sheet covers all uncut.
  m->toggle(1);
  m->toggle(2);
  EXPECT_TRUE(m->rowDragFile(1).isEmpty());
  EXPECT_EQ(m->uncutSheetCount(), 2);
  EXPECT_TRUE(m->uncutSheetOffersUnselect());
  m->unselectUncutScenes();
  EXPECT_TRUE(sceneIDs_.empty());
  EXPECT_FALSE(m->showUncutSheet());
}

}  // namespace
}  // namespace vantorel::app
