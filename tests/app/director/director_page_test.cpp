// The director page over the real view model, session, catalog tools and a scripted engine: a
// turn's beat sheet resolves its rows to the catalog's clip and scene and marks a clip that is
// not there, the refine notes go out as the next user message, and the conversation reopened
// from the history gives the same rows.

#include "app/chat/director_page_model.h"
#include "app/director/director_view_model.h"
#include "app/export/scene_export_service.h"
#include "platform/concurrency/worker_pool.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <fstream>
#include <thread>

#include "agentkit/scripted_engine.h"
#include "app/director/chat_history_manager.h"
#include "app/director/director_thumbnail_store.h"
#include "app/shell/app_state.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/store_test_support.h"
#include "app/proxy/fake_folder_chooser.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agent::EngineDelta;
using agent::testing::ScriptedEngine;
using catalogkit::VideoAsset;

const catalogkit::CatalogStore::Options kOptions{.vectorExtensionFolder = VANTOREL_SQLITE_VECTOR_FOLDER};

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct NoResearch final : agent::ResearchClient {
  agent::ResearchResult research(const std::string&, const std::optional<std::string>&, std::stop_token) override {
    return {};
  }
};

class DirectorPageTest : public ::testing::Test {
 protected:
  fs::path db() const { return tmp.file("catalog.sqlite3"); }

  DirectorViewModel::Environment environment() {
    DirectorViewModel::Environment env;
    env.session.logger = log;
    env.session.storeOptions = kOptions;
    env.session.makeLocalEngine = [this](const std::string&) {
      engine = std::make_shared<ScriptedEngine>(scripts);
      return engine;
    };
    env.session.warmUp = [](agent::InferenceEngine&, const std::vector<agent::AgentToolSpec>&) {};
    env.session.queryEmbedder = [](const std::string&, std::stop_token) { return std::vector<float>{1, 0, 0, 0}; };
    env.defaults = &defaults;
    env.chatHistory = &history;
    env.thumbnails = &thumbnails;
    return env;
  }

  VideoAsset clip(const std::string& name, std::vector<VideoAsset::AIInsights::SceneSegment> scenes = {}) {
    VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
    insights.summary = "Surfer riding a wave";
    insights.embedding = {1, 0, 0, 0};
    insights.scenes = std::move(scenes);
    VideoAsset::MediaMetadata metadata;
    metadata.duration = 60.0;
    const fs::path file = tmp.file(name);
    std::ofstream(file) << "x";
    return VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath(file.string()), name, std::nullopt, metadata, insights,
                      VideoAsset::Category::aRoll, *dates::parseIso8601("2026-03-10T12:00:00Z"));
  }

  catalogkit::testing::TempFolder tmp;
  std::shared_ptr<catalogkit::testing::CapturingLogger> log = std::make_shared<catalogkit::testing::CapturingLogger>();
  UserDefaults defaults{QString::fromStdString(tmp.file("defaults.json").string())};
  ChatHistoryManager history{defaults, kOptions};
  DirectorThumbnailStore thumbnails{DirectorThumbnailStore::Dependencies{}};
  std::vector<ScriptedEngine::Script> scripts;
  std::shared_ptr<ScriptedEngine> engine;
};

struct NoDialog : FolderDialog {
  std::optional<fs::path> chooseFolder(const QString&, const QString&) override { return std::nullopt; }
};

QStringList badges(BeatSheetModel& sheet) {
  QStringList out;
  for (int i = 0; i < sheet.rowCount(); ++i) {
    out << sheet.data(sheet.index(i), BeatSheetModel::BadgeRole).toString() + " " +
               sheet.data(sheet.index(i), BeatSheetModel::FileStemRole).toString();
  }
  return out;
}

TEST_F(DirectorPageTest, AScriptedBeatSheetResolvesItsRowsRefinesAndReopensTheSame) {
  auto scene = [](double start, double end, std::string title) {
    VideoAsset::AIInsights::SceneSegment s;
    s.start = start;
    s.end = end;
    s.title = std::move(title);
    s.description = "d";
    return s;
  };
  const VideoAsset surf = clip("SurfHere.mov", {scene(0, 10, "Paddle out"), scene(10, 20, "Ride")});
  {
    catalogkit::CatalogStore store(db(), std::make_shared<catalogkit::testing::CapturingLogger>(), kOptions);
    store.upsert(surf);
  }
  scripts = {
      {{EngineDelta{EngineDelta::Reasoning{"Looking at "}}, EngineDelta{EngineDelta::Reasoning{"clips"}},
        agent::testing::toolCallDeltas("c1", "search_footage", R"({"query":"surf"})")[0],
        agent::testing::toolCallDeltas("c1", "search_footage", R"({"query":"surf"})")[1],
        agent::testing::toolCallDeltas("c1", "search_footage", R"({"query":"surf"})")[2]},
       nullptr,
       std::nullopt,
       nullptr},
      {agent::testing::toolCallDeltas("c2", "get_scenes", R"({"clip_refs":["SurfHere"]})"), nullptr, std::nullopt, nullptr},
      {{agent::testing::textDelta("Here is "), agent::testing::textDelta("your surf.")}, nullptr, std::nullopt, nullptr},
  };
  const std::string sheet =
      R"({"brief":"Surf teaser","platform":"web","target_duration_seconds":20,"beats":[{"label":"Hook","description":"Paddle out","scene_ref":"SurfHere:00:00-00:10"},{"label":"Payoff","description":"The ride","clip_ref":"SurfHere"}]})";
  for (const auto& delta : agent::testing::toolCallDeltas("c3", "deliver_beatsheet", sheet)) scripts[2].deltas.push_back(delta);
  DirectorViewModel model(nullptr, db(), environment());
  model.configureSession(db());
  ASSERT_TRUE(model.agentSession());
  AppState state;
  state.setAssets({surf});

  NoDialog dialog;
  MessageRowModel::Context context;
  context.previewsRoot = tmp.file("Previews");
  context.allAssets = [&state]() -> const std::vector<VideoAsset>& { return state.assets(); };
  context.proxyClipIDs = [] { return std::set<Uuid>{}; };
  context.services.defaults = &defaults;
  context.services.dialog = &dialog;
  context.services.defaultRoot = tmp.file("root");
  context.services.placeholderFolder = tmp.file("masters");
  context.services.store = &thumbnails;
  WorkerPool pool(2);
  context.services.pool = &pool;
  DirectorPageModel page(model, state, context);
  EXPECT_TRUE(page.showsEmptyState());

  state.setSearchQuery(QStringLiteral("Find my surf footage"));
  page.sendSearchQuery();
  EXPECT_TRUE(state.searchQuery().isEmpty());
  ASSERT_TRUE(waitFor([&] { return !model.isTyping(); }));
  EXPECT_FALSE(page.showsEmptyState());
  const std::vector<SearchMessage> live = model.conversation().searchMessages();
  ASSERT_EQ(live.size(), 4u);

  // The reasoning's bubble shows the clips found; the answer the beat sheet.
  MessageRowModel* reasoning = page.rowModel(QString::fromStdString(live[2].id.toString()));
  ASSERT_TRUE(reasoning);
  EXPECT_TRUE(reasoning->hasReasoning());
  EXPECT_TRUE(reasoning->showClipResults());
  MessageRowModel* answer = page.rowModel(QString::fromStdString(live[3].id.toString()));
  ASSERT_TRUE(answer && answer->beatSheetModel());
  EXPECT_FALSE(answer->showClipResults());
  const QStringList liveRows = badges(*answer->beatSheetModel());
  ASSERT_EQ(liveRows.size(), 2);
  EXPECT_EQ(liveRows[1], "CLIP SurfHere");

  // No folder stored: the export button asks the page's chooser, not the modal dialog.
  app::testing::FakeFolderChooser chooser;
  QSignalSpy chooserChanged(&page, &DirectorPageModel::chooserChanged);
  page.setChooser(&chooser);
  EXPECT_EQ(chooserChanged.count(), 1);
  EXPECT_EQ(page.chooser(), &chooser);
  answer->beatSheetModel()->toggle(0);
  answer->beatSheetModel()->exportScenes();
  EXPECT_EQ(chooser.opened, 1);
  EXPECT_EQ(chooser.prompt, SceneExportService::kFolderPrompt);
  chooser.cancel();
  answer->beatSheetModel()->toggle(0);

  // Refine: the notes, trimmed, behind the fixed opening.
  answer->beatSheetModel()->setRefineText("  faster  \n");
  answer->beatSheetModel()->submitRefine();
  ASSERT_TRUE(waitFor([&] { return !model.isTyping(); }));
  const auto& after = model.conversation().searchMessages();
  ASSERT_GT(after.size(), 4u);
  EXPECT_EQ(after[4].role, SearchMessage::Role::user);
  EXPECT_EQ(after[4].text, "Refine the beat sheet: faster");

  ASSERT_TRUE(waitFor([&] { return !model.pagedConversations().isEmpty(); }));
  const QString conversation = model.pagedConversations().front().toMap().value("id").toString();
  page.newChat();
  EXPECT_TRUE(page.showsEmptyState());
  model.selectConversation(conversation, &state, page.previewsRootText());
  ASSERT_TRUE(waitFor([&] { return model.currentConversationId() == conversation; }));
  const std::vector<SearchMessage> reopened = model.conversation().searchMessages();
  ASSERT_GE(reopened.size(), 2u);
  MessageRowModel* again = page.rowModel(QString::fromStdString(reopened[1].id.toString()));
  ASSERT_TRUE(again && again->beatSheetModel());
  const QStringList reopenedRows = badges(*again->beatSheetModel());
  ASSERT_EQ(reopenedRows.size(), 2);
  EXPECT_EQ(reopenedRows[0], "SCENE SurfHere");
  EXPECT_EQ(reopenedRows[1], liveRows[1]);

  // The clip gone from the library: its beat is marked missing, never matched to another clip.
  const VideoAsset other = clip("Other.mov");
  std::vector<VideoAsset> library = {other};
  MessageRowModel::Context without = context;
  without.allAssets = [&library]() -> const std::vector<VideoAsset>& { return library; };
  std::set<Uuid> clips;
  std::set<std::string> scenes;
  SearchMessage goneMessage = reopened[1];
  goneMessage.sections.reset();  // its scenes went with it
  MessageRowModel gone(goneMessage, std::nullopt, ChatSelectionBinding::over(clips, scenes), without);
  ASSERT_TRUE(gone.beatSheetModel());
  EXPECT_EQ(badges(*gone.beatSheetModel()), (QStringList{"MISSING SurfHere:00:00-00:10", "MISSING SurfHere"}));
}

}  // namespace
}  // namespace vantorel::app
