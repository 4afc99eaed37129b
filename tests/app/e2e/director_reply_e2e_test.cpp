// A director reply carried through the whole application: a folder of three clips analysed on tiny
// random checkpoints, a question to the director whose on-device engine (the real one, its envelope
// parser and the real catalog tools) runs over scripted model output naming the folder's clips, one
// scene of the reply exported through the page's own folder dialog (Qt Quick's, driven by clicks)
// into a folder chosen there, and the library after the turn. The top bar's folder chooser is the
// only fake; the director's model writes what the test scripts. One child of this program on a
// prepared home, writing a screenshot per step.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/director/director_view_model.h"
#include "app/export/scene_export_service.h"
#include "app/export/scene_results_grid_model.h"
#include "app/library/library_grid_model.h"
#include "app/library/library_page.h"
#include "app/mainwindow/content_view.h"
#include "app/shell/app_state.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/agenttools/local_engine.h"
#include "catalogkit/agenttools/local_model_runtime.h"
#include "catalogkit/data/file_url.h"
#include "e2e/app_session.h"
#include "media_fixtures.h"
#include "platform/foundation/user_folders.h"
#include "player/wait_for.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using testing::FootageClip;
using testing::isRole;
using testing::Session;
using testing::TinyHub;
using testing::waitStep;

constexpr double kFrameSeconds = 1.0 / 25;
constexpr int kExportLimitMs = 120000;
// A turn of three scripted steps over the real tools: the catalog reads and the grammar-free
// generations take seconds; the bound is for a turn that never ends.
constexpr int kTurnLimitMs = 120000;

const std::vector<FootageClip> kFootage = {
    {"testsrc", "beach_day.mp4"}, {"smptebars", "city_night.mov"}, {"testsrc2", "interview_take2.mp4"}};

fs::path homePath() { return qEnvironmentVariable("HOME").toStdString(); }

// The director's model: per step, the one envelope a model writes under the step's grammar,
// streamed in small pieces. It lists the folder's clips, then asks for the beach clip's scenes,
// then answers naming them, each step chosen by the tool result the step was given. A tool the step
// does not offer is a reply no grammar would let through: the generation fails.
class ScriptedDirectorModel final : public catalogkit::LocalModelRuntime {
 public:
  static constexpr const char* kList = R"({"thought":"First the clips of the folder.","tool":"search_footage",)"
                                       R"("args":{"query":"","filters":{"min_duration":1}}})";
  static constexpr const char* kScenes =
      R"({"thought":"The beach clip fits; its scenes.","tool":"get_scenes","args":{"clip_refs":["beach_day"]}})";
  static constexpr const char* kAnswerText =
      "Your folder holds beach_day, city_night and interview_take2. The scenes of beach_day are below: tick one to "
      "export it.";
  static inline const std::string kAnswer = std::string(R"({"thought":"Answer with the clips and scenes.",)") +
                                            R"("tool":"respond_to_user","args":{"text":")" + kAnswerText + R"("}})";

  catalogkit::LocalGenerationResult generate(const catalogkit::LocalGenerationRequest& request,
                                             const std::function<void(std::string_view)>& onText,
                                             std::stop_token) override {
    const std::string& last = request.messages.back().content;
    const std::string reply = last.find("TOOL RESULT (get_scenes)") != std::string::npos       ? kAnswer
                              : last.find("TOOL RESULT (search_footage)") != std::string::npos ? kScenes
                                                                                               : kList;
    const std::string tool = reply == kAnswer ? "respond_to_user" : reply == kScenes ? "get_scenes" : "search_footage";
    {
      std::lock_guard lock(mutex_);
      steps_.push_back({tool, last});
    }
    if (!request.schema || request.schema->find("\"" + tool + "\"") == std::string::npos) {
      throw std::runtime_error("the step does not offer " + tool);
    }
    std::int64_t pieces = 0;
    for (std::size_t at = 0; at < reply.size(); at += 9, ++pieces) onText(std::string_view(reply).substr(at, 9));
    return {static_cast<std::int64_t>(last.size() / 4), pieces};
  }
  void prewarm(const std::string&) override {}

  struct Step {
    std::string tool;
    std::string given;  // the last message of the prompt
  };
  std::vector<Step> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Step> steps_;
};

QString idOf(const catalogkit::VideoAsset& clip) { return QString::fromStdString(clip.id().toString()); }
std::string name(const catalogkit::VideoAsset& clip) { return catalogkit::urlLastPathComponent(clip.url); }

// The catalogue's clips by file name.
std::map<std::string, const catalogkit::VideoAsset*> clipsByName(Session& s) {
  std::map<std::string, const catalogkit::VideoAsset*> out;
  for (const auto& clip : s.state().assets()) out[name(clip)] = &clip;
  return out;
}

// Every visible item under `from` that `matches`, in tree order.
void collect(QQuickItem* from, const std::function<bool(QQuickItem*)>& matches, std::vector<QQuickItem*>& out) {
  if (!from || !from->isVisible()) return;
  if (matches(from)) out.push_back(from);
  for (QQuickItem* child : from->childItems()) collect(child, matches, out);
}

QQuickItem* findVisible(Session& s, const std::function<bool(QQuickItem*)>& matches) {
  std::vector<QQuickItem*> found;
  collect(s.screen.window()->contentItem(), matches, found);
  return found.empty() ? nullptr : found.front();
}

bool named(QQuickItem* item, const QString& prefix) { return item->objectName().startsWith(prefix); }

void clickCentre(Session& s, QQuickItem* item) {
  const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  QTest::mouseClick(s.screen.window(), Qt::LeftButton, Qt::NoModifier, at);
}

void type(Session& s, const char* text) {
  for (const char* c = text; *c; ++c) QTest::keyClick(s.screen.window(), *c);
}

void settle() { QTest::qWait(400); }

// Scrolls the chat so that the item's top sits near the top of the list, as a person scrolls to it.
void scrollIntoView(Session& s, QQuickItem* item) {
  QQuickItem* list = s.screen.require("directorMessages");
  if (!list || !item) return;
  const double contentY = list->property("contentY").toDouble();
  const double originY = list->property("originY").toDouble();
  const double maxY = originY + std::max(0.0, list->property("contentHeight").toDouble() - list->height());
  const double target = contentY + item->mapToItem(list, QPointF(0, 0)).y() - 40;
  list->setProperty("contentY", std::clamp(target, originY, maxY));
  s.screen.nextFrame();
}

// The reply's scene grid model, once its grid is shown.
SceneResultsGridModel* sceneGrid(Session& s) {
  QQuickItem* grid = findVisible(s, [](QQuickItem* item) { return item->objectName() == "sceneResultsGrid"; });
  return grid ? qobject_cast<SceneResultsGridModel*>(grid->property("model").value<QObject*>()) : nullptr;
}

QQuickItem* dialogRow(Session& s, const QString& name) {
  return findVisible(s, [&](QQuickItem* item) {
    return named(item, "folderDialogDelegate") && item->property("fileName").toString() == name;
  });
}

QQuickItem* dialogButton(Session& s, const QString& text) {
  return findVisible(s, [&](QQuickItem* item) {
    return item->inherits("QQuickAbstractButton") && item->property("text").toString().remove('&') == text &&
           item->width() > 0;
  });
}

bool dialogShown(Session& s) {
  QQuickItem* list = s.screen.item("folderDialogListView");
  return list && list->isVisible() && list->width() > 0;
}

// The movie files under the folder, at any depth: the export keeps the clip's library folders.
std::vector<fs::path> moviesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file() && !entry.path().filename().string().starts_with(".")) files.push_back(entry.path());
  }
  return files;
}


TEST(WholeApplicationChild, ADirectorReplysSceneExportedAndTheLibraryAfterIt) {
  if (!isRole("director-reply")) GTEST_SKIP() << "a child of the director-reply whole-application test";
  auto model = std::make_shared<ScriptedDirectorModel>();
  Session s([model](const std::string& modelID) -> std::shared_ptr<agent::InferenceEngine> {
    return std::make_shared<catalogkit::LocalEngine>(modelID, "main", 2048, model);
  });
  ASSERT_NO_FATAL_FAILURE(s.showMain());

  // 1. The folder analysed: three described clips.
  ASSERT_NO_FATAL_FAILURE(s.chooseAndStart(homePath() / "Footage"));
  ASSERT_TRUE(testing::waitWhileProgressing([&] { return !s.view().processingTask(); },
                                            [&] { return testing::runProgress(s); }, testing::kRunStallMs))
      << s.statuses.join(" | ").toStdString();
  ASSERT_EQ(s.state().scanStatus(), "3 clips ready");
  ASSERT_EQ(s.state().assets().size(), 3u);
  const auto byName = clipsByName(s);
  ASSERT_EQ(byName.size(), 3u);
  ASSERT_TRUE(byName.count("beach_day.mp4"));
  const catalogkit::VideoAsset beach = *byName.at("beach_day.mp4");
  std::map<QString, catalogkit::VideoAsset> catalogue;
  for (const auto& clip : s.state().assets()) catalogue.emplace(idOf(clip), clip);
  testing::mark("folder analysed");

  // 2. The question; the model's three steps, each given the real tool's answer.
  ASSERT_TRUE(waitStep([&] { return s.shown("sidebarEntry_search"); }));
  s.screen.clickWhenStill("sidebarEntry_search");
  ASSERT_TRUE(waitStep([&] { return s.shown("chatInputField"); }));
  s.screen.clickWhenStill("chatInputField");
  type(s, "Which beach scenes can I use?");
  ASSERT_TRUE(waitStep([&] { return s.shown("sendButton"); }));
  s.screen.clickWhenStill("sendButton");
  QObject* director = s.view().property("director").value<QObject*>();
  ASSERT_TRUE(director);
  ASSERT_TRUE(
      waitStep([&] { return model->steps().size() >= 3 && !director->property("isTyping").toBool(); }, kTurnLimitMs))
      << model->steps().size() << " steps";
  const auto steps = model->steps();
  ASSERT_EQ(steps.size(), 3u) << "the answer did not end the turn";
  EXPECT_NE(steps[1].given.find("3 clips matching the filters:"), std::string::npos) << steps[1].given;
  EXPECT_NE(steps[2].given.find("Scenes in beach_day:"), std::string::npos) << steps[2].given;
  // Kept behind the step's reasoning, as the chat stores a reply.
  const std::string answer = s.view().director().conversation().searchMessages().back().text;
  EXPECT_TRUE(answer.ends_with(ScriptedDirectorModel::kAnswerText)) << answer;
  EXPECT_FALSE(s.shown("errorRow")) << (s.state().errorMessage() ? *s.state().errorMessage() : QString()).toStdString();
  testing::mark("director answered");

  // 3. The reply shows the three clips' cards, each once and each the catalogue's, and the beach
  // clip's scenes.
  QQuickItem* messages = s.screen.require("directorMessages");
  std::vector<QQuickItem*> cards;
  ASSERT_TRUE(waitStep([&] {
    cards.clear();
    collect(
        messages, [](QQuickItem* item) { return named(item, "card_"); }, cards);
    return cards.size() >= 3;
  })) << cards.size()
      << " clip cards in the reply";
  std::multiset<QString> cardIds;
  for (QQuickItem* card : cards) cardIds.insert(card->objectName().mid(5));
  for (const auto& [id, clip] : catalogue) {
    EXPECT_EQ(cardIds.count(id), 1u) << name(clip) << " shown " << cardIds.count(id) << " times";
  }
  EXPECT_EQ(cardIds.size(), 3u);
  SceneResultsGridModel* grid = nullptr;
  ASSERT_TRUE(waitStep([&] { return (grid = sceneGrid(s)) != nullptr; })) << "no scene grid in the reply";
  ASSERT_GT(grid->rowCount(), 0) << "no scenes of the beach clip in the reply";
  ASSERT_TRUE(waitStep([&] { return s.shown("sceneCard_0"); }));
  scrollIntoView(s, s.screen.item("messageSceneResults"));
  settle();
  s.screen.screenshot("director_reply_01_answer");

  // 4. One scene ticked and exported: the page's dialog asks, in the application's export folder.
  s.screen.clickWhenStill("sceneCard_0");
  ASSERT_TRUE(waitStep([&] { return grid->selectedScenes().size() == 1; })) << "the tick did not select the scene";
  const auto selected = grid->selectedScenes();
  const double sceneSeconds = selected.front().segment().end - selected.front().segment().start;
  EXPECT_EQ(selected.front().asset().id(), beach.id()) << "a scene of another clip";
  ASSERT_TRUE(waitStep([&] { return s.shown("sceneExportButton"); }));
  settle();
  s.screen.screenshot("director_reply_02_ticked");
  s.screen.clickWhenStill("sceneExportButton");
  ASSERT_TRUE(waitStep([&] { return dialogShown(s); })) << "the folder dialog did not open";
  const auto start = SceneExportService::exportFolder({}, userDataFolder());
  ASSERT_TRUE(start);
  const fs::path cuts = *start / "Beach Cuts";
  fs::create_directories(cuts);
  QQuickItem* row = nullptr;
  ASSERT_TRUE(waitStep([&] { return (row = dialogRow(s, "Beach Cuts")) != nullptr; }))
      << "no Beach Cuts row in the dialog of " << *start;
  EXPECT_TRUE(findVisible(s, [](QQuickItem* item) {
    return item->property("text").toString() == QString::fromUtf8(SceneExportService::kFolderMessage);
  })) << "the dialog does not say what it asks";
  clickCentre(s, row);
  settle();
  s.screen.screenshot("director_reply_03_folder_dialog");
  QQuickItem* accept = dialogButton(s, QString::fromUtf8(SceneExportService::kFolderPrompt));
  ASSERT_TRUE(accept) << "no Use This Folder button";
  clickCentre(s, accept);
  ASSERT_TRUE(waitStep([&] { return !dialogShown(s); }));

  // 5. The scene's file in the folder chosen, as long as the scene within a frame.
  ASSERT_TRUE(
      waitStep([&] { return grid->sheetState() == "done" || grid->sheetState().startsWith("failed"); }, kExportLimitMs))
      << grid->sheetState().toStdString();
  EXPECT_EQ(grid->sheetState(), "done");
  settle();
  s.screen.screenshot("director_reply_04_exported");
  const std::vector<fs::path> movies = moviesIn(cuts);
  ASSERT_EQ(movies.size(), 1u) << "files in " << cuts << ": " << movies.size();
  const testing::ProbedVideo cut = testing::probeVideo(movies.front()).value_or(testing::ProbedVideo{});
  EXPECT_FALSE(cut.codec.isEmpty()) << "no video stream in " << movies.front();
  EXPECT_GT(sceneSeconds, 0);
  EXPECT_LE(std::abs(cut.seconds - sceneSeconds), kFrameSeconds + 1e-6)
      << cut.seconds << " s for a scene of " << sceneSeconds << " s";
  if (grid->sheetState() == "done") {
    QQuickItem* done = findVisible(s, [](QQuickItem* item) { return item->objectName() == "exportSheetDone"; });
    ASSERT_TRUE(done) << "no Done on the export sheet";
    clickCentre(s, done);
    EXPECT_TRUE(waitStep([&] { return grid->sheetState().isEmpty(); })) << grid->sheetState().toStdString();
  }
  testing::mark("scene exported");

  // 6. The library after the turn and the export: the three clips, each once, each described as the
  // run stored it, with nothing marked failed or missing.
  s.screen.clickWhenStill("sidebarEntry_descriptions");
  ASSERT_TRUE(waitStep([&] { return s.shown("mainLibraryPage"); }));
  EXPECT_TRUE(waitStep([&] {
    return std::all_of(catalogue.begin(), catalogue.end(),
                       [&](const auto& entry) { return s.shown("libraryCard_" + entry.first); });
  })) << "not every clip's card is shown";
  EXPECT_EQ(s.state().assets().size(), 3u);
  LibraryGridModel& library = *s.view().libraryPage().grid();
  std::multiset<QString> rows;
  for (int i = 0; i < library.rowCount(); ++i) {
    rows.insert(library.data(library.index(i), LibraryGridModel::ClipIdRole).toString());
  }
  EXPECT_EQ(rows.size(), 3u);
  for (const auto& [id, clip] : catalogue) {
    EXPECT_EQ(rows.count(id), 1u) << name(clip) << " in " << rows.count(id) << " rows";
    QQuickItem* card = s.screen.item("libraryCard_" + id);
    if (!card) continue;
    EXPECT_EQ(card->property("fileName").toString().toStdString(), name(clip));
    EXPECT_EQ(card->property("summary").toString().toStdString(), clip.insights.summary) << name(clip);
    EXPECT_TRUE(card->property("failureReason").toString().isEmpty()) << name(clip);
    for (const char* badge : {"failedBadge", "missingBadge"}) {
      auto* shown = card->findChild<QQuickItem*>(badge);
      EXPECT_FALSE(shown && shown->isVisible()) << name(clip) << " shows its " << badge;
    }
  }
  settle();
  s.screen.screenshot("director_reply_05_library");
}

TEST(WholeApplicationWithAScriptedDirector, AReplysSceneIsExportedThroughTheFolderDialogAndTheLibraryKeepsItsCards) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
  TinyHub served;
  QTemporaryDir home;
  testing::makeHomeFolders(home.path());
  {
    UserDefaults defaults(home.filePath("config/Vantorel/Vantorel.json"));
    testing::prepareHome(home.path().toStdString(), defaults, served, kFootage);
  }
  auto child = testing::startChild(home.path(), "director-reply",
                                   "WholeApplicationChild.ADirectorReplysSceneExportedAndTheLibraryAfterIt");
  QByteArray out;
  EXPECT_TRUE(testing::endedPassing(*child, out));
}

}  // namespace
}  // namespace vantorel::app
