// The director page over the real view model, session, catalog tools and a scripted engine: a
// turn's beat sheet resolves its rows to the catalog's clip and scene and marks a clip that is
// not there, the refine notes go out as the next user message, and the conversation reopened
// from the history gives the same rows.

#include "app/chat/director_page_model.h"
#include "app/director/director_view_model.h"
#include "app/export/scene_drag_export_controller.h"
#include "app/export/scene_results_grid_model.h"
#include "app/export/scene_export_service.h"
#include "platform/concurrency/worker_pool.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <fstream>
#include <thread>

#include "agentkit/scripted_engine.h"
#include "app/director/chat_history_manager.h"
#include "app/director/director_thumbnail_store.h"
#include "app/shell/app_state.h"
#include "app/shell/notification_hub.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/store_test_support.h"
#include "director_fixture.h"
#include "app/chat/beat_sheet_rows.h"
#include "app/proxy/fake_folder_chooser.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agent::EngineDelta;
using agent::testing::ScriptedEngine;
using catalogkit::VideoAsset;
using director_testing::kOptions;
using director_testing::NoResearch;
using director_testing::waitFor;

struct NoDialog : FolderDialog {
  std::optional<fs::path> chooseFolder(const QString&, const QString&) override { return std::nullopt; }
};

class DirectorPageTest : public director_testing::DirectorFixture {
 protected:
  // A page's context over the fixture's stores, with the test's scroll timer.
  MessageRowModel::Context pageContext(DebounceTimer* timer) {
    MessageRowModel::Context context;
    context.previewsRoot = tmp.file("Previews");
    context.services.defaults = &defaults;
    context.services.dialog = &pageDialog;
    context.services.defaultRoot = tmp.file("root");
    context.services.store = &thumbnails;
    context.services.pool = &pagePool;
    context.scrollTimer = timer;
    return context;
  }

  NoDialog pageDialog;
  WorkerPool pagePool{2};
};

using testing::badges;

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
  // The greeting, the question and the reasoning's clips come first, as they did live.
  ASSERT_GE(reopened.size(), 4u);
  EXPECT_EQ(reopened[2].text, live[2].text);
  MessageRowModel* again = page.rowModel(QString::fromStdString(reopened[3].id.toString()));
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
  SearchMessage goneMessage = reopened[3];
  goneMessage.sections.reset();  // its scenes went with it
  MessageRowModel gone(goneMessage, std::nullopt, ChatSelectionBinding::over(clips, scenes), without);
  ASSERT_TRUE(gone.beatSheetModel());
  EXPECT_EQ(badges(*gone.beatSheetModel()), (QStringList{"MISSING SurfHere:00:00-00:10", "MISSING SurfHere"}));
}

// The page's delayed scroll held by the test: each start replaces the pending action, as the
// page's own single-shot timer does.
struct ManualTimer final : DebounceTimer {
  void start(std::chrono::milliseconds delay, std::function<void()> action) override {
    starts.push_back(delay);
    pending = std::move(action);
  }
  void stop() override { pending = nullptr; }
  bool fire() {
    if (!pending) return false;
    std::exchange(pending, nullptr)();
    return true;
  }
  std::vector<std::chrono::milliseconds> starts;
  std::function<void()> pending;
};

catalogkit::SectionSearchResult sectionOf(const VideoAsset& asset, double start) {
  VideoAsset::AIInsights::SceneSegment s;
  s.start = start;
  s.end = start + 5;
  s.description = "d";
  return catalogkit::SectionSearchResult("k" + std::to_string(static_cast<int>(start)), asset, s, 1.0);
}

TEST(DirectorPageScroll, TheOwnTimerRunsOnlyTheLastOfABurstAndNothingOnceStopped) {
  const auto timer = makeSingleShotDebounceTimer();
  std::vector<int> ran;
  for (int i = 1; i <= 3; ++i) timer->start(DirectorPageModel::kStreamScrollDelay, [&ran, i] { ran.push_back(i); });
  ASSERT_TRUE(waitFor([&] { return !ran.empty(); }, 10s));
  QTest::qWait(300);  // a replaced action that still fired would have by now
  EXPECT_EQ(ran, std::vector<int>{3});
  timer->start(DirectorPageModel::kTurnEndScrollDelay, [&ran] { ran.push_back(4); });
  timer->stop();
  QTest::qWait(300);
  EXPECT_EQ(ran, std::vector<int>{3});
}

TEST(DirectorPageRows, TheRowsMessageAndWhereTheScenesGo) {
  const VideoAsset asset(Uuid::random(), catalogkit::fileUrlFromPath("/footage/a.mov"), "a.mov", std::nullopt, {},
                         VideoAsset::AIInsights::empty(), VideoAsset::Category::bRoll, {});
  using Sections = std::optional<std::vector<catalogkit::SectionSearchResult>>;
  using Beats = std::optional<std::vector<catalogkit::BeatRef>>;
  const Sections two = std::vector{sectionOf(asset, 0), sectionOf(asset, 10)};
  const Beats one = std::vector{catalogkit::BeatRef{"Hook", "a:00:00-00:05", "scene", {}, {}, {}}};
  struct Case {
    const char* name;
    Sections sections;
    Beats beatRefs;
    std::size_t rowSections;  // the row's sectionResults, 0: none
    bool grid;
  };
  const Case cases[] = {
      {"beats and scenes: the row has them", two, one, 2, false},
      {"scenes, an empty beat list: the grid", two, Beats(std::vector<catalogkit::BeatRef>{}), 0, true},
      {"scenes, no beat list: the grid", two, std::nullopt, 0, true},
      {"an empty scene list: neither", Sections(std::vector<catalogkit::SectionSearchResult>{}), std::nullopt, 0, false},
      {"beats alone: neither", std::nullopt, one, 0, false},
  };
  NoDialog dialog;
  UserDefaults defaults{QString()};
  for (const Case& c : cases) {
    SearchMessage m;
    m.id = *Uuid::fromString("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    m.role = SearchMessage::Role::assistant;
    m.text = "Here";
    m.assets = std::vector{asset};
    m.sections = c.sections;
    m.beatRefs = c.beatRefs;
    const RowMessage row = rowMessage(m);
    EXPECT_EQ(row.id, "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D") << c.name;
    EXPECT_FALSE(row.isUser) << c.name;
    EXPECT_EQ(row.results->size(), 1u) << c.name;
    EXPECT_EQ(row.sectionResults ? row.sectionResults->size() : 0u, c.rowSections) << c.name;
    EXPECT_EQ(row.beatRefs, c.beatRefs) << c.name;
    EXPECT_EQ(showsSceneGrid(m), c.grid) << c.name;

    // The row model builds its grid in the same place only.
    std::set<Uuid> clips;
    std::set<std::string> scenes;
    MessageRowModel::Context context;
    context.makeSceneExports = [&] {
      return std::make_unique<SceneDragExportController>(defaults, dialog, nullptr, fs::temp_directory_path());
    };
    MessageRowModel model(m, std::nullopt, ChatSelectionBinding::over(clips, scenes), context);
    EXPECT_EQ(model.sceneGrid() != nullptr, c.grid) << c.name;
    EXPECT_EQ(model.messageId(), row.id) << c.name;
  }
  SearchMessage user;
  user.role = SearchMessage::Role::user;
  EXPECT_TRUE(rowMessage(user).isUser);
}

// A result card shows the clip's length as the library card does: the result's own, else the
// catalog's when the result came without it.
TEST(DirectorPageRows, AResultCardShowsTheDurationTheLibraryShows) {
  VideoAsset::MediaMetadata timed;
  timed.duration = 75;
  const VideoAsset withOwn(Uuid::random(), catalogkit::fileUrlFromPath("/footage/a.mov"), "a.mov", std::nullopt, timed,
                           VideoAsset::AIInsights::empty(), VideoAsset::Category::bRoll, {});
  const VideoAsset bare(Uuid::random(), catalogkit::fileUrlFromPath("/footage/b.mov"), "b.mov", std::nullopt, {},
                        VideoAsset::AIInsights::empty(), VideoAsset::Category::bRoll, {});
  VideoAsset listed = bare;
  listed.metadata.duration = 12;
  const VideoAsset unknown(Uuid::random(), catalogkit::fileUrlFromPath("/footage/c.mov"), "c.mov", std::nullopt, {},
                           VideoAsset::AIInsights::empty(), VideoAsset::Category::bRoll, {});
  const std::vector<VideoAsset> library{listed};
  SearchMessage m;
  m.id = Uuid::random();
  m.role = SearchMessage::Role::assistant;
  m.text = "Here";
  m.assets = std::vector{withOwn, bare, unknown};
  std::set<Uuid> clips;
  std::set<std::string> scenes;
  MessageRowModel::Context context;
  context.allAssets = [&]() -> const std::vector<VideoAsset>& { return library; };
  MessageRowModel model(m, std::nullopt, ChatSelectionBinding::over(clips, scenes), context);
  const QVariantList cards = model.clips();
  ASSERT_EQ(cards.size(), 3);
  EXPECT_EQ(cards[0].toMap()["durationText"].toString(), QStringLiteral("01:15"));
  EXPECT_EQ(cards[1].toMap()["durationText"].toString(), QStringLiteral("00:12"));
  EXPECT_EQ(cards[2].toMap()["durationText"].toString(), QStringLiteral("\u2014"));
}

TEST(DirectorPageRows, OnlyTheStreamedMessageHasAStatusAndThinkingWithoutOne) {
  SearchMessage streamed;
  streamed.id = Uuid::random();
  SearchMessage other;
  other.id = Uuid::random();
  const std::optional<std::string> none;
  EXPECT_EQ(streamingStatus(streamed, streamed.id, std::string("Searching footage")), "Searching footage");
  EXPECT_EQ(streamingStatus(streamed, streamed.id, none), "Thinking...");
  EXPECT_EQ(streamingStatus(other, streamed.id, std::string("Searching footage")), std::nullopt);
  EXPECT_EQ(streamingStatus(other, std::nullopt, none), std::nullopt);
}

TEST_F(DirectorPageTest, AStreamedReplyShowsItsStatusAndABurstScrollsOnceThenTheTurnsEndReplacesIt) {
  auto hold = std::make_shared<agent::testing::Latch>();
  scripts = {{{agent::testing::textDelta("Looking "), agent::testing::textDelta("at "),
               agent::testing::textDelta("the "), agent::testing::textDelta("clips.")},
              nullptr,
              3,
              hold}};
  DirectorViewModel model(nullptr, db(), environment());
  model.configureSession(db());
  ASSERT_TRUE(model.agentSession());
  AppState state;
  ManualTimer timer;
  DirectorPageModel page(model, state, pageContext(&timer));
  QSignalSpy scrolls(&page, &DirectorPageModel::scrollToMessageRequested);
  EXPECT_FALSE(page.showsNewChat()) << "the welcome message alone";

  page.send(QStringLiteral("Show me the clips"));
  // A new message scrolls at once, without the timer.
  ASSERT_GE(scrolls.count(), 1);
  EXPECT_EQ(scrolls.back().at(0).toString(), QString::fromStdString(model.conversation().searchMessages().back().id.toString()));
  EXPECT_TRUE(page.showsNewChat());
  EXPECT_TRUE(model.directorDotPulse()) << "the dot pulses while the turn runs";

  // The reply streams up to the held delta.
  ASSERT_TRUE(waitFor([&] {
    const auto& list = model.conversation().searchMessages();
    return list.back().role == SearchMessage::Role::assistant && list.back().text.find("the") != std::string::npos;
  }));
  ASSERT_TRUE(model.isTyping());
  const auto& list = model.conversation().searchMessages();
  for (const SearchMessage& m : list) {
    MessageRowModel* row = page.rowModel(QString::fromStdString(m.id.toString()));
    ASSERT_TRUE(row);
    if (model.conversation().streamingMessageId() == m.id) {
      const QString status = model.searchStatus();
      EXPECT_EQ(row->statusText(), status.isEmpty() ? QStringLiteral("Thinking...") : status);
    } else {
      EXPECT_EQ(row->statusText(), QString()) << m.text;
    }
  }

  // Every update of the reply restarted the one delayed scroll; it scrolls once, to the reply.
  ASSERT_FALSE(timer.starts.empty());
  for (auto delay : timer.starts) EXPECT_EQ(delay, DirectorPageModel::kStreamScrollDelay);
  scrolls.clear();
  EXPECT_TRUE(timer.fire());
  ASSERT_EQ(scrolls.count(), 1);
  EXPECT_EQ(scrolls.at(0).at(0).toString(), QString::fromStdString(list.back().id.toString()));
  EXPECT_FALSE(timer.fire()) << "one scroll for the burst";

  // The turn's end schedules its own, shorter scroll in place of a pending one.
  hold->open();
  ASSERT_TRUE(waitFor([&] { return !model.isTyping(); }));
  ASSERT_FALSE(timer.starts.empty());
  EXPECT_EQ(timer.starts.back(), DirectorPageModel::kTurnEndScrollDelay);
  EXPECT_FALSE(model.directorDotPulse());
  scrolls.clear();
  EXPECT_TRUE(timer.fire());
  ASSERT_EQ(scrolls.count(), 1);
  EXPECT_EQ(scrolls.at(0).at(0).toString(),
            QString::fromStdString(model.conversation().searchMessages().back().id.toString()));

  // Without a turn, a change that is no new text schedules nothing.
  const std::size_t before = timer.starts.size();
  model.conversation().setClipSelection(model.conversation().searchMessages().back().id, {Uuid::random()});
  EXPECT_EQ(timer.starts.size(), before);

  // A folded reasoning block scrolls at once and leaves the timer alone.
  const std::size_t starts = timer.starts.size();
  scrolls.clear();
  emit NotificationHub::shared().thinkingBlockCollapsed();
  ASSERT_TRUE(waitFor([&] { return scrolls.count() == 1; }));
  EXPECT_EQ(timer.starts.size(), starts);

  state.setSearchQuery(QStringLiteral("draft"));
  page.newChat();
  EXPECT_FALSE(page.showsNewChat());
  EXPECT_TRUE(page.showsEmptyState());
  EXPECT_TRUE(state.searchQuery().isEmpty());
}

TEST_F(DirectorPageTest, StoppingBeforeTheTurnHasALoopDoesNothing) {
  auto hold = std::make_shared<agent::testing::Latch>();
  scripts = {{{agent::testing::textDelta("One "), agent::testing::textDelta("answer.")}, nullptr, 1, hold}};
  DirectorViewModel model(nullptr, db(), environment());
  model.configureSession(db());
  ASSERT_TRUE(model.agentSession());
  AppState state;
  ManualTimer timer;
  auto page = std::make_unique<DirectorPageModel>(model, state, pageContext(&timer));

  // No turn: nothing to stop.
  page->stop();
  EXPECT_EQ(model.conversation().searchMessages().size(), 1u);

  page->send(QStringLiteral("Anything"));
  ASSERT_TRUE(waitFor([&] { return engine && !engine->calls().empty(); }));
  ASSERT_TRUE(model.isTyping());
  // Another engine choice lets go of the loop while the turn still streams on it.
  model.setEngineChoice(DirectorEngineChoice::local("another-model"));
  ASSERT_FALSE(model.agentSession()->loop());
  page->stop();
  hold->open();
  ASSERT_TRUE(waitFor([&] { return !model.isTyping(); }));
  EXPECT_EQ(model.conversation().searchMessages().back().text, "One answer.") << "the turn ran to its end";
  EXPECT_FALSE(engine->calls().front().stopped);
}

TEST_F(DirectorPageTest, TheSceneGridUnderAToolsRowFollowsTheSelectionWithoutFeedingItBack) {
  auto scene = [](double start, double end) {
    VideoAsset::AIInsights::SceneSegment s;
    s.start = start;
    s.end = end;
    s.title = "t";
    s.description = "d";
    return s;
  };
  const VideoAsset surf = clip("SurfHere.mov", {scene(0, 10), scene(10, 20)});
  {
    catalogkit::CatalogStore store(db(), std::make_shared<catalogkit::testing::CapturingLogger>(), kOptions);
    store.upsert(surf);
  }
  scripts = {{agent::testing::toolCallDeltas("c1", "get_scenes", R"({"clip_refs":["SurfHere"]})"), nullptr, std::nullopt,
              nullptr},
             {{agent::testing::textDelta("Two scenes.")}, nullptr, std::nullopt, nullptr}};
  DirectorViewModel model(nullptr, db(), environment());
  model.configureSession(db());
  AppState state;
  state.setAssets({surf});
  ManualTimer timer;
  MessageRowModel::Context context = pageContext(&timer);
  context.makeSceneExports = [this] {
    return std::make_unique<SceneDragExportController>(defaults, pageDialog, nullptr, tmp.file("root"));
  };
  DirectorPageModel page(model, state, context);
  page.send(QStringLiteral("Scenes of the surf"));
  ASSERT_TRUE(waitFor([&] { return !model.isTyping(); }));

  std::optional<SearchMessage> withScenes;
  for (const SearchMessage& m : model.conversation().searchMessages()) {
    if (showsSceneGrid(m)) withScenes = m;
  }
  ASSERT_TRUE(withScenes);
  MessageRowModel* row = page.rowModel(QString::fromStdString(withScenes->id.toString()));
  ASSERT_TRUE(row);
  auto* grid = qobject_cast<SceneResultsGridModel*>(row->sceneGrid());
  ASSERT_TRUE(grid);

  // A selection made elsewhere reaches the grid; the grid's echo writes nothing back.
  QSignalSpy selections(&model, &DirectorViewModel::selectionsChanged);
  const std::string key = withScenes->sections->front().id();
  model.conversation().setSceneSelection(withScenes->id, {key});
  EXPECT_EQ(grid->selectedSceneIDs(), std::set<std::string>{key});
  EXPECT_EQ(selections.count(), 1);
}

TEST_F(DirectorPageTest, TheEmptyStateOffersTheSixSuggestionsAndTheFirstSixRecentQueries) {
  DirectorViewModel model(nullptr, db(), environment());
  AppState state;
  ManualTimer timer;
  auto page = std::make_unique<DirectorPageModel>(model, state, pageContext(&timer));
  EXPECT_EQ(page->popularSearches(),
            (QStringList{"30s travel montage", "strong hook for a cooking reel", "family day highlights",
                         "cinematic city b-roll", "product unboxing short", "behind-the-scenes recap"}));
  QStringList nine;
  for (int i = 1; i <= 9; ++i) nine << QStringLiteral("query %1").arg(i);
  QSignalSpy changed(page.get(), &DirectorPageModel::recentChanged);
  state.setRecentQueries(nine);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(page->recentSearches(), nine.mid(0, 6));
  EXPECT_TRUE(page->showRecentCard());
  state.setRecentQueries(nine.mid(0, 5));
  EXPECT_EQ(page->recentSearches().size(), 5);
  EXPECT_FALSE(page->showRecentCard());
}

}  // namespace
}  // namespace vantorel::app
