// The whole application as a person uses it, on a home past its first run with tiny random
// checkpoints in its model cache: a folder of three clips chosen and analysed, the library
// searched, a question to the director, a scene of a clip exported as H.264, then as H.265 once
// Settings say so, SIGTERM and a restart that keeps the library, the folder and the codec, and
// Reset Database. Each start is a child of this program on one home; the folder choosers are the
// only fakes. Asserts only what holds whatever the random checkpoints answer, and writes a
// screenshot per step.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/detail/detail_overlay_host.h"
#include "app/export/export_configuration.h"
#include "app/library/library_grid_model.h"
#include "app/library/library_page.h"
#include "app/mainwindow/content_view.h"
#include "app/shell/app_delegate.h"
#include "app/shell/app_state.h"
#include "app/shell/termination_signals.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/data/file_url.h"
#include "e2e/app_session.h"
#include "media_fixtures.h"
#include "player/wait_for.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using testing::FootageClip;
using testing::isRole;
using testing::Session;
using testing::TinyHub;
using testing::waitStep;

constexpr const char* kReadyForTerm = "ready-for-sigterm";
// The pipeline's ordered shutdown under the sanitizers on a loaded machine can outlast the
// product's few seconds; the test holds that it finishes, not how fast.
constexpr std::chrono::seconds kQuitFallback{90};
// How long a director turn runs before the test stops it.
constexpr int kTurnLimitMs = 20000;
constexpr int kExportLimitMs = 60000;
constexpr double kFrameSeconds = 1.0 / 25;

const std::vector<FootageClip> kFootage = {
    {"testsrc", "beach_day.mp4"}, {"smptebars", "city_night.mov"}, {"testsrc2", "interview_take2.mp4"}};

fs::path homePath() { return qEnvironmentVariable("HOME").toStdString(); }
fs::path footagePath() { return homePath() / "Footage"; }

// The scene-export folder question of the clip overlay, answered at once with `folder`.
class FakeExportChooser final : public QObject {
  Q_OBJECT

 public:
  QString folder;
  int opened = 0;
  Q_INVOKABLE void open(const QVariant&, const QVariant&, const QVariant&) {
    ++opened;
    QMetaObject::invokeMethod(this, [this] { emit chosen(QVariant(QStringList{folder})); }, Qt::QueuedConnection);
  }

 signals:
  void chosen(QVariant folders);
  void cancelled();
};

QString idOf(const catalogkit::VideoAsset& clip) { return QString::fromStdString(clip.id().toString()); }

std::set<QString> catalogIds(Session& s) {
  std::set<QString> ids;
  for (const auto& clip : s.state().assets()) ids.insert(idOf(clip));
  return ids;
}

std::optional<QString> idOfFile(Session& s, const std::string& name) {
  for (const auto& clip : s.state().assets()) {
    if (catalogkit::urlLastPathComponent(clip.url) == name) return idOf(clip);
  }
  return std::nullopt;
}

// Every item under `from` whose objectName starts with `prefix`, visible or not.
void collect(QQuickItem* from, const QString& prefix, std::vector<QQuickItem*>& out) {
  if (!from) return;
  if (from->objectName().startsWith(prefix)) out.push_back(from);
  for (QQuickItem* child : from->childItems()) collect(child, prefix, out);
}

bool visibleOnScreen(QQuickItem* item) { return item->isVisible() && item->width() > 0 && item->height() > 0; }

// Scrolls the flickable so that the item sits in its upper part, as a person scrolls to it.
void scrollTo(Session& s, const QString& flickable, const QString& item) {
  QQuickItem* view = s.screen.require(flickable);
  QQuickItem* target = s.screen.require(item);
  if (!view || !target) return;
  const double contentY = view->property("contentY").toDouble();
  const double y = target->mapToItem(view, QPointF(0, 0)).y() + contentY;
  const double maxY = std::max(0.0, view->property("contentHeight").toDouble() - view->height());
  view->setProperty("contentY", std::clamp(y - 120, 0.0, maxY));
}

void settle(int ms = 400) { QTest::qWait(ms); }

// Keys typed into the focused field, one by one.
void type(Session& s, const char* text) {
  for (const char* c = text; *c; ++c) QTest::keyClick(s.screen.window(), *c);
}

void open(Session& s, const char* sidebarEntry) {
  // On the settings page its section menu lies over the sidebar: Back uncovers it.
  if (s.shown("settingsMenuBack")) {
    s.screen.clickWhenStill("settingsMenuBack");
    ASSERT_TRUE(waitStep([&] { return !s.shown("settingsSectionMenu"); }));
  }
  ASSERT_TRUE(waitStep([&] { return s.shown(sidebarEntry); })) << sidebarEntry;
  s.screen.clickWhenStill(sidebarEntry);
}

// The export codec as the settings page's picker shows it.
QString shownCodec(Session& s) {
  QQuickItem* picker = s.screen.item("codecPicker");
  return picker ? picker->property("currentText").toString() : QString();
}

// Settings, then the section of that name from the section menu.
void openSettingsSection(Session& s, const QString& section) {
  ASSERT_NO_FATAL_FAILURE(open(s, "sidebarEntry_settings"));
  ASSERT_EQ(s.state().currentView(), ViewType::settings);
  const QString row = "settingsMenuRow_" + section;
  ASSERT_TRUE(waitStep([&] { return s.shown(row); })) << row.toStdString();
  s.screen.clickWhenStill(row);
  ASSERT_TRUE(waitStep([&] { return s.state().property("settingsSection").toString() == section; })) << section.toStdString();
}


// The files under the folder, at any depth: an export keeps the clip's library folders.
std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  return files;
}

// The clip's overlay opened by a double click on its library card.
QObject* openOverlay(Session& s, const QString& clipId) {
  const QString card = "libraryCard_" + clipId;
  EXPECT_TRUE(waitStep([&] { return s.shown(card); })) << card.toStdString();
  s.screen.settledCentreOf(card);
  s.screen.doubleClick(card);
  EXPECT_TRUE(waitStep([&] { return s.view().detailHost().pane() != nullptr && s.shown("videoPreviewView"); }));
  return s.view().detailHost().pane();
}

// The first scene ticked in the overlay's breakdown and exported through the export bar into
// `folder`; the file written, once the sheet says done.
fs::path exportFirstScene(Session& s, FakeExportChooser& chooser, const fs::path& folder, const QString& shot,
                          double& sceneSeconds) {
  auto* pane = s.view().detailHost().pane();
  if (!pane) {
    ADD_FAILURE() << "no overlay";
    return {};
  }
  EXPECT_TRUE(waitStep([&] { return pane->sceneCount() > 0 && s.shown("sceneRowCheckbox_0"); }))
      << "scenes: " << pane->sceneCount();
  const QVariantMap scene = pane->segments().value(0).toMap();
  sceneSeconds = scene["end"].toDouble() - scene["start"].toDouble();
  // The window's pane asks its own folder dialog; the test's stands in for it.
  pane->setChooser(&chooser);
  chooser.folder = QString::fromStdString(folder.string());
  fs::create_directories(folder);

  scrollTo(s, "previewScroller", "sceneRowCheckbox_0");
  s.screen.clickWhenStill("sceneRowCheckbox_0");
  EXPECT_TRUE(waitStep([&] { return pane->selectedCount() == 1; }));
  EXPECT_TRUE(waitStep([&] { return s.shown("sceneExportButton"); }));
  settle();
  s.screen.screenshot(shot + "_ticked");
  s.screen.clickWhenStill("sceneExportButton");
  EXPECT_TRUE(waitStep([&] { return chooser.opened > 0; })) << "no folder question";
  EXPECT_TRUE(waitStep([&] { return pane->sheetState() == "done" || pane->sheetState().startsWith("failed"); },
                      kExportLimitMs))
      << pane->sheetState().toStdString();
  EXPECT_EQ(pane->sheetState(), "done") << pane->sheetMessage().toStdString();
  settle();
  s.screen.screenshot(shot + "_exported");
  const auto files = filesIn(folder);
  EXPECT_EQ(files.size(), 1u);
  if (pane->sheetState() == "done") s.screen.clickWhenStill("exportSheetDone");
  EXPECT_TRUE(waitStep([&] { return pane->sheetState().isEmpty(); })) << pane->sheetState().toStdString();
  return files.empty() ? fs::path() : files.front();
}

void closeOverlay(Session& s) {
  s.screen.clickWhenStill("previewClose");
  EXPECT_TRUE(waitStep([&] { return s.view().detailHost().pane() == nullptr; }));
}

// The first start: from the scanner page to the second export, then waiting for SIGTERM, which
// takes the application's own quit path.
TEST(WholeApplicationChild, FirstStart) {
  if (!isRole("first")) GTEST_SKIP() << "a child of the whole-application test";
  std::optional<AppDelegateQuitReason> left;
  // The application's own quit path, except that leaving ends this test rather than the event loop.
  AppDelegateEnvironment environment;
  environment.fallback = kQuitFallback;
  environment.leave = [&](AppDelegateQuitReason reason) {
    UserDefaults::standard().sync();
    left = reason;
  };
  AppDelegate delegate(environment);
  delegate.willFinishLaunching();
  TerminationSignals termination;
  delegate.attachTerminationSignals(termination);

  Session s;
  delegate.attachWindow(s.screen.window());
  ASSERT_NO_FATAL_FAILURE(s.showMain());

  // 1. An empty library starts on the scanner page.
  ASSERT_TRUE(waitStep([&] { return s.shown("page_scanner") && s.shown("analyzeFolderButton"); }));
  EXPECT_EQ(s.state().currentView(), ViewType::scanner);
  EXPECT_TRUE(s.state().assets().empty());
  settle();
  s.screen.screenshot("e2e_01_scanner_page");

  testing::mark("scanner page");
  // 2. Analyze Folder, the folder chosen, Start.
  ASSERT_NO_FATAL_FAILURE(s.chooseAndStart(footagePath()));
  s.screen.screenshot("e2e_02_started");

  // 3. The run's stages on the theatre.
  std::vector<QString> theatreLabels;
  bool theatreShot = false;
  QPointer<QQuickItem> theatre;
  std::string lastStage;
  QObject::connect(s.app->state(), &AppState::stageLabelChanged, [&] {
    const std::vector<std::string> stages = testing::stagesIn({s.state().stageLabel()});
    if (!stages.empty() && stages.front() != lastStage) testing::mark((lastStage = stages.front()).c_str());
  });
  ASSERT_TRUE(testing::waitWhileProgressing(
      [&] {
        // Found once: a search of the whole window at every turn would slow the run itself.
        if (!theatre) theatre = s.screen.item("scanningView");
        if (theatre && theatre->isVisible()) {
          const QString label = theatre->property("stageLabel").toString();
          if (!label.isEmpty() && (theatreLabels.empty() || theatreLabels.back() != label)) {
            theatreLabels.push_back(label);
          }
          if (!theatreShot && label.startsWith("AI description (") && label != testing::kHandOverLabel) {
            theatreShot = true;
            s.screen.screenshot("e2e_03_theatre_stage");
          }
        }
        return !s.view().processingTask();
      },
      [&] { return testing::runProgress(s); }, testing::kRunStallMs))
      << s.statuses.join(" | ").toStdString();
  EXPECT_FALSE(s.state().errorMessage()) << s.state().errorMessage()->toStdString();
  EXPECT_EQ(s.state().scanStatus(), "3 clips ready");
  const std::vector<std::string> stages = testing::stagesIn(s.labels);
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front(), "AI description");
  EXPECT_EQ(stages.back(), "Complete");
  s.expectEachClipDescribedAtMostOnce(3);
  // Every stage the theatre showed is one the run reported.
  const std::vector<std::string> shownStages = testing::stagesIn(theatreLabels);
  EXPECT_FALSE(shownStages.empty()) << "no stage on the theatre";
  EXPECT_TRUE(theatreShot) << "no description stage on the theatre";
  for (const std::string& stage : shownStages) {
    EXPECT_NE(std::find(stages.begin(), stages.end(), stage), stages.end()) << stage << " shown, never reported";
  }

  testing::mark("run ended");
  // 4. Three cards in the library.
  ASSERT_EQ(s.state().assets().size(), 3u);
  const std::set<QString> ids = catalogIds(s);
  ASSERT_TRUE(waitStep([&] { return s.shown("mainLibraryPage"); }));
  EXPECT_EQ(s.state().currentView(), ViewType::descriptions);
  EXPECT_TRUE(waitStep([&] {
    return std::all_of(ids.begin(), ids.end(), [&](const QString& id) { return s.shown("libraryCard_" + id); });
  }));
  settle();
  s.screen.screenshot("e2e_04_library_of_three");

  // 5. "beach" in the search bar leaves one card: the beach clip's.
  const std::optional<QString> beach = idOfFile(s, "beach_day.mp4");
  ASSERT_TRUE(beach);
  s.screen.clickWhenStill("librarySearchField");
  type(s, "beach");
  LibraryGridModel& grid = *s.view().libraryPage().grid();
  EXPECT_TRUE(waitStep([&] { return grid.rowCount() == 1; })) << grid.rowCount();
  EXPECT_TRUE(waitStep([&] {
    return std::all_of(ids.begin(), ids.end(),
                       [&](const QString& id) { return s.shown("libraryCard_" + id) == (id == *beach); });
  }));
  settle();
  s.screen.screenshot("e2e_05_search_beach");

  testing::mark("searched");
  // 6. A question to the director: the turn ends within its bound, every clip shown is one of
  // the catalogue's, and no error shows.
  ASSERT_NO_FATAL_FAILURE(open(s, "sidebarEntry_search"));
  ASSERT_TRUE(waitStep([&] { return s.shown("chatInputField"); }));
  s.screen.clickWhenStill("chatInputField");
  type(s, "Find the clips that show the sea");
  ASSERT_TRUE(waitStep([&] { return s.shown("sendButton"); }));
  s.screen.clickWhenStill("sendButton");
  QObject* director = s.view().property("director").value<QObject*>();
  ASSERT_TRUE(director);
  EXPECT_TRUE(waitStep([&] { return director->property("isTyping").toBool() || s.shown("stopButton"); }, 30000))
      << "the turn never started";
  settle(200);
  s.screen.screenshot("e2e_06_director_thinking");
  testing::mark("turn started");
  const auto turnEnded = [&] { return !director->property("isTyping").toBool() && !s.shown("stopButton"); };
  // The tiny checkpoint's turn runs its steps to their token limits, longer than this program
  // may take: past a while the window's Stop ends it, which must leave the same structure.
  if (!waitStep(turnEnded, kTurnLimitMs)) {
    testing::mark("turn stopped from the window");
    ASSERT_TRUE(s.shown("stopButton"));
    s.screen.clickWhenStill("stopButton");
  }
  EXPECT_TRUE(waitStep(turnEnded, 30000)) << "the turn did not end";
  EXPECT_TRUE(waitStep([&] {
    std::vector<QQuickItem*> rows;
    collect(s.screen.item("directorMessages"), "messageRow", rows);
    return rows.size() >= 2;
  })) << "no answer row";
  settle();
  std::vector<QQuickItem*> cards;
  collect(s.screen.item("directorMessages"), "card_", cards);
  for (QQuickItem* card : cards) {
    if (!visibleOnScreen(card)) continue;
    const QString id = card->objectName().mid(5);
    EXPECT_TRUE(ids.count(id)) << "a clip not in the catalogue: " << id.toStdString();
  }
  EXPECT_FALSE(s.shown("errorRow")) << (s.state().errorMessage() ? *s.state().errorMessage() : QString()).toStdString();
  s.screen.screenshot("e2e_07_director_answered");

  testing::mark("director answered");
  // 7. A double click on the beach card opens its overlay.
  ASSERT_NO_FATAL_FAILURE(open(s, "sidebarEntry_descriptions"));
  ASSERT_TRUE(openOverlay(s, *beach));
  settle();
  s.screen.screenshot("e2e_08_overlay");

  // 8. One scene ticked and exported: H.264 of the scene's length within a frame.
  FakeExportChooser chooser;
  double sceneSeconds = 0;
  const fs::path h264 = exportFirstScene(s, chooser, homePath() / "Exports" / "first", "e2e_09_h264", sceneSeconds);
  ASSERT_FALSE(h264.empty());
  const testing::ProbedVideo first = testing::probeVideo(h264).value_or(testing::ProbedVideo{});
  EXPECT_EQ(first.codec, "h264") << h264;
  EXPECT_GT(sceneSeconds, 0);
  EXPECT_LE(std::abs(first.seconds - sceneSeconds), kFrameSeconds + 1e-6)
      << first.seconds << " s for a scene of " << sceneSeconds << " s";
  closeOverlay(s);

  testing::mark("h264 exported");
  // 9. H.265 chosen in Settings: the next export is HEVC, in the same run.
  ASSERT_NO_FATAL_FAILURE(openSettingsSection(s, "export"));
  ASSERT_TRUE(waitStep([&] { return s.shown("codecPicker"); }));
  EXPECT_EQ(shownCodec(s), "H.264");
  s.screen.clickWhenStill("codecPicker");
  ASSERT_TRUE(waitStep([&] { return s.shown("codec_h265"); }));
  settle();
  s.screen.screenshot("e2e_10_codec_menu");
  s.screen.clickWhenStill("codec_h265");
  EXPECT_TRUE(waitStep([&] { return ExportConfiguration::current().codec == ExportConfiguration::Codec::h265; }));
  EXPECT_TRUE(waitStep([&] { return !s.shown("codecMenu"); }));
  settle();
  s.screen.screenshot("e2e_11_h265_chosen");

  ASSERT_NO_FATAL_FAILURE(open(s, "sidebarEntry_descriptions"));
  ASSERT_TRUE(openOverlay(s, *beach));
  FakeExportChooser secondChooser;
  const fs::path hevc =
      exportFirstScene(s, secondChooser, homePath() / "Exports" / "second", "e2e_12_hevc", sceneSeconds);
  ASSERT_FALSE(hevc.empty());
  const testing::ProbedVideo second = testing::probeVideo(hevc).value_or(testing::ProbedVideo{});
  EXPECT_EQ(second.codec, "hevc") << hevc;
  EXPECT_LE(std::abs(second.seconds - sceneSeconds), kFrameSeconds + 1e-6) << second.seconds;
  closeOverlay(s);

  testing::mark("hevc exported");
  // SIGTERM from the parent ends the run through the application's quit path; the parent sends it
  // on reading this line, so the wait is for its signal and the quit path's work.
  testing::mark(kReadyForTerm);
  ASSERT_TRUE(waitStep([&] { return left.has_value(); }, testing::kChildQuietMs)) << "no SIGTERM";
  EXPECT_EQ(*left, AppDelegateQuitReason::finished);
}

// The start after SIGTERM: the three clips, the chosen folder and H.265 kept; then Reset
// Database leaves an empty library on the scanner page.
TEST(WholeApplicationChild, SecondStart) {
  if (!isRole("second")) GTEST_SKIP() << "a child of the whole-application test";
  Session s;
  ASSERT_NO_FATAL_FAILURE(s.showMain());
  ASSERT_TRUE(waitStep([&] { return s.state().assets().size() == 3; }, 60000)) << s.state().assets().size();
  for (const FootageClip& clip : kFootage) EXPECT_TRUE(idOfFile(s, clip.name)) << clip.name;
  ASSERT_TRUE(waitStep([&] { return s.view().selectedFolder().has_value(); }));
  EXPECT_EQ(*s.view().selectedFolder(), footagePath());
  EXPECT_EQ(s.view().selectedFolderPath(), QString::fromStdString(footagePath().string()));
  EXPECT_EQ(ExportConfiguration::current().codec, ExportConfiguration::Codec::h265);
  if (s.state().currentView() != ViewType::descriptions) {
    ASSERT_NO_FATAL_FAILURE(open(s, "sidebarEntry_descriptions"));
  }
  const std::set<QString> ids = catalogIds(s);
  EXPECT_TRUE(waitStep([&] {
    return std::all_of(ids.begin(), ids.end(), [&](const QString& id) { return s.shown("libraryCard_" + id); });
  }));
  settle();
  s.screen.screenshot("e2e_13_restart_library");

  ASSERT_NO_FATAL_FAILURE(openSettingsSection(s, "export"));
  ASSERT_TRUE(waitStep([&] { return s.shown("codecPicker"); }));
  EXPECT_EQ(shownCodec(s), "H.265 (HEVC)");
  settle();
  s.screen.screenshot("e2e_14_restart_h265");

  ASSERT_NO_FATAL_FAILURE(openSettingsSection(s, "library"));
  ASSERT_TRUE(waitStep([&] { return s.screen.item("resetDatabaseButton") != nullptr; }));
  QQuickItem* scroller = s.screen.item("resetDatabaseButton");
  while (scroller && !scroller->inherits("QQuickFlickable")) scroller = scroller->parentItem();
  if (scroller) {
    const QString name = scroller->objectName();
    scroller->setObjectName("e2eSettingsScroller");
    scrollTo(s, "e2eSettingsScroller", "resetDatabaseButton");
    scroller->setObjectName(name);
  }
  ASSERT_TRUE(waitStep([&] { return s.shown("resetDatabaseButton"); }));
  s.screen.clickWhenStill("resetDatabaseButton");
  ASSERT_TRUE(waitStep([&] { return s.shown("confirmResetButton"); }));
  settle();
  s.screen.screenshot("e2e_15_reset_confirmation");
  s.screen.clickWhenStill("confirmResetButton");
  ASSERT_TRUE(waitStep([&] { return s.state().currentView() == ViewType::scanner && s.state().assets().empty(); },
                      60000))
      << s.state().assets().size();
  EXPECT_TRUE(waitStep([&] { return s.shown("page_scanner"); }));
  EXPECT_EQ(s.view().libraryPage().grid()->rowCount(), 0);
  EXPECT_FALSE(s.shown("errorRow"));
  settle(1000);  // the sidebar's highlight moves back to the scanner entry
  s.screen.screenshot("e2e_16_reset_scanner_page");
}

TEST(WholeApplication, AFolderAnalysedSearchedAskedAndExportedIsKeptAcrossSigtermAndEmptiedByAReset) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
  // The director runs at the medium tier on random weights that favour ending: its free text
  // (the thinking) stops at once and its tool envelopes close every string, object and list as
  // soon as they may (the byte tokens of a quote, a closing brace and a closing bracket). A plain
  // random checkpoint writes its whole token budget at every step, minutes on this build. The
  // clips are described by the fast tier's plain random checkpoint, which yields their scenes.
  constexpr int kQuote = 7, kClosingBrace = 98, kClosingBracket = 66;
  lm::testing::TinyVlmOptions director;
  director.favouredTokens = {lm::testing::TinyVlmTokens::eos, kQuote, kClosingBrace, kClosingBracket};
  TinyHub served({}, director);
  QTemporaryDir home;
  testing::makeHomeFolders(home.path());
  {
    UserDefaults defaults(home.filePath("config/Vantorel/Vantorel.json"));
    testing::prepareHome(home.path().toStdString(), defaults, served, kFootage);
    defaults.setValue("settings.model.directorTier", "medium");
    defaults.sync();
  }

  {
    auto first = testing::startChild(home.path(), "first", "WholeApplicationChild.FirstStart");
    QByteArray out;
    // The child's own step limits end it when a step fails; the watch only ends a child that hangs.
    ASSERT_TRUE(testing::watchChild(*first, out, [](const QByteArray& o) { return o.contains(kReadyForTerm); }))
        << "the first start wrote nothing for " << testing::kChildQuietMs << " ms";
    ASSERT_EQ(first->state(), QProcess::Running) << out.toStdString();
    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    // The quit path ends the process by its fallback (kQuitFallback) at the latest.
    EXPECT_TRUE(testing::endedPassing(*first, out)) << "after SIGTERM";
  }
  auto second = testing::startChild(home.path(), "second", "WholeApplicationChild.SecondStart");
  QByteArray out;
  EXPECT_TRUE(testing::endedPassing(*second, out)) << "the second start";
}

}  // namespace
}  // namespace vantorel::app

#include "whole_app_e2e_test.moc"
