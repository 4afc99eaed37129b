// The director page inside the window over a catalog of ffmpeg-made clips, the real view model,
// session and catalog tools, with a scripted engine in place of the on-device model: a turn
// streams, its rows resolve to the catalogued clips and scenes, the header's pill hands the
// engine over, and the page's actions reach the window.

#include <gtest/gtest.h>

#include <QQmlProperty>
#include <QQuickItem>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agentkit/scripted_engine.h"
#include "app/chat/director_page_model.h"
#include "app/export/scene_export_service.h"
#include "app/director/director_view_model.h"
#include "app/mainwindow/director_engine.h"
#include "app/progress/motion_preference.h"
#include "app/shell/app_theme.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/foundation/user_folders.h"
#include "main_window_fixture.h"
#include "media_fixtures.h"
#include "player/wait_for.h"
#include "qml_screen.h"
#include "window_screen.h"
#include "app/chat/beat_sheet_rows.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using agent::EngineDelta;
using agent::testing::ScriptedEngine;
using catalogkit::VideoAsset;
using testing::MainWindow;
using testing::QmlScreen;
using testing::waitFor;


// What the window's director runs on: the test's scripts, one engine per model the session asks
// for.
struct Scripted {
  // Read when an engine is made, not when customize() is called, so a test may fill this after
  // customize() but must do so before the session asks for its first engine.
  std::vector<ScriptedEngine::Script> scripts;
  // One entry for each engine asked for, in order, so back() is the model picked last and a size
  // of one shows that a whole turn ran on a single engine.
  std::vector<std::string> models;
  // The newest engine only: a second request replaces it. It is null until the session first asks,
  // so the waits below test the pointer before they read calls().
  std::shared_ptr<ScriptedEngine> engine;

  // The returned function and the factory it installs both keep `this`, so a Scripted has to
  // outlive the window it customizes. The tests declare it before the MainWindow for that reason.
  MainWindow::Customize customize() {
    return [this](ContentView::Environment& e) {
      e.makeDirectorEngine = [this](const std::string& model) {
        models.push_back(model);
        engine = std::make_shared<ScriptedEngine>(scripts);
        return engine;
      };
      // The same vector for any query, and the one catalogue() stores with both clips. By
      // embedding alone neither clip is nearer to a query than the other, and no embedding model
      // is needed.
      e.directorQueryEmbedder = [](const std::string&, std::stop_token) { return std::vector<float>{1, 0, 0, 0}; };
    };
  }
};

VideoAsset::AIInsights::SceneSegment scene(double start, double end, std::string title) {
  VideoAsset::AIInsights::SceneSegment s;
  s.start = start;
  s.end = end;
  s.title = std::move(title);
  // Copied from the member, since `title` has already been moved from at this point.
  s.description = s.title;
  return s;
}

// Two 3 s clips made by ffmpeg with a preview frame each, described and stored in the window's
// catalog, then loaded as the launch does.
std::vector<VideoAsset> catalogue(MainWindow& w) {
  // The media files go under the window's home and the previews and database into its own folder,
  // so nothing is left in the user's real folders.
  const fs::path footage = fs::path(w.home.path().toStdString()) / "Footage";
  const fs::path previews = w.folder / "Previews";
  fs::create_directories(footage);
  fs::create_directories(previews);
  // One row per clip. `lavfi` names one of ffmpeg's generated test pictures, so the test needs no
  // media files of its own.
  struct Source {
    const char* file;
    const char* lavfi;
    const char* summary;
    std::vector<VideoAsset::AIInsights::SceneSegment> scenes;
  };
  const Source sources[] = {
      {"beach_day.mp4", "testsrc", "Waves on a sunny beach with children running",
       {scene(0, 1.5, "Waves roll in"), scene(1.5, 3, "Children run to the water")}},
      {"city_night.mp4", "smptebars", "A city street at night with neon signs", {scene(0, 3, "Neon street")}},
  };
  std::vector<VideoAsset> out;
  // The file the window loads from. catalogue() therefore has to run before loadCatalogAtLaunch(),
  // or the launch would find no clips.
  catalogkit::CatalogStore store(w.folder / "catalog.sqlite3");
  for (const Source& s : sources) {
    const fs::path file = footage / s.file;
    // A real, decodable film is needed because the export test cuts scenes out of it. 25 frames a
    // second for 3 seconds gives 75 frames, enough for the latest scene end, at 3 s.
    media::testing::ffmpeg({"-f", "lavfi", "-i", std::string(s.lavfi) + "=size=320x240:rate=25:duration=3", "-pix_fmt",
                            "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", file.string()});
    // For "beach_day.mp4" the stem is "beach_day" and the preview "beach_day_0.jpg". The stem is
    // also how the scripted tool calls and the beat sheet refer to the clip.
    const std::string preview = fs::path(s.file).stem().string() + "_0.jpg";
    // The frame is taken at 1 s, which has to stay inside the 3 s clip or ffmpeg would write no
    // picture.
    media::testing::ffmpeg({"-ss", "1", "-i", file.string(), "-frames:v", "1", (previews / preview).string()});
    VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
    insights.summary = s.summary;
    // Both clips carry both tags, so a tag cannot tell them apart; the summary, title and scenes
    // do.
    insights.tags = {"beach", "city"};
    insights.embedding = {1, 0, 0, 0};
    insights.scenes = s.scenes;
    // Only the file name is stored, while the picture itself lies in the Previews folder.
    insights.previewImagePaths = {preview};
    VideoAsset::MediaMetadata metadata;
    metadata.duration = 3.0;
    metadata.resolution = catalogkit::Size{320, 240};
    VideoAsset clip(Uuid::random(), catalogkit::fileUrlFromPath(file.string()), s.file, std::nullopt, metadata,
                    insights, VideoAsset::Category::bRoll, std::chrono::system_clock::now());
    store.upsert(clip);
    // Kept in the order of `sources`: the tests rely on [0] being the beach clip and [1] the city
    // clip.
    out.push_back(clip);
  }
  return out;
}

// Holds pointers into the window, so it is declared after the MainWindow and goes away before it.
struct Screen : testing::WindowScreen {
  explicit Screen(MainWindow& w) : WindowScreen(&w.state, w.view.get()) {}
};

// The text form under which page rows and clip cards are looked up and compared. Row ids are upper
// case, as the turn test checks, so a lower-case form would find nothing.
QString idText(const Uuid& id) { return QString::fromStdString(id.toString()); }

// The visible items of that name under `item`, in tree order.
void collect(QQuickItem* item, const QString& name, std::vector<QQuickItem*>& out) {
  // Stops at a hidden item without looking below it: in Qt Quick the children of a hidden item are
  // hidden too.
  if (!item->isVisible()) return;
  if (item->objectName() == name) out.push_back(item);
  for (QQuickItem* child : item->childItems()) collect(child, name, out);
}

using testing::badges;

TEST(DirectorWindow, ScreenshotOfAScriptedTurnOverCatalogedClips) {
  Scripted scripted;
  // Keeps the third script unfinished until hold->open(), so the streaming state can be checked
  // and photographed without racing the end of the turn.
  auto hold = std::make_shared<agent::testing::Latch>();
  testing::HoldingWorkers holding(1);  // the turn, until the latch opens
  // One beat points to a scene and the other to a whole clip, so both ways of resolving are
  // covered. The reference carries whole seconds: the catalogued scene from 0 to 1.5 s is written
  // 00:00-00:01 and still has to resolve to a scene.
  const std::string sheet =
      R"({"brief":"Beach teaser","platform":"web","target_duration_seconds":6,"beats":[)"
      R"({"label":"Hook","description":"Waves roll in","scene_ref":"beach_day:00:00-00:01"},)"
      R"({"label":"Contrast","description":"The city at night","clip_ref":"city_night"}]})";
  // The reasoning comes in two pieces ahead of the tool call, within the same engine call.
  std::vector<EngineDelta> search = {EngineDelta{EngineDelta::Reasoning{"Looking for "}},
                                     EngineDelta{EngineDelta::Reasoning{"beach footage"}}};
  for (const auto& d : agent::testing::toolCallDeltas("c1", "search_footage", R"({"query":"beach"})")) search.push_back(d);
  // One script per engine call: the first asks for a search, the second for the scenes of the
  // beach clip, and the third answers. Each tool result leads to the next call, which is why three
  // calls are expected below.
  scripted.scripts = {
      {search, nullptr, std::nullopt, nullptr},
      {agent::testing::toolCallDeltas("c2", "get_scenes", R"({"clip_refs":["beach_day"]})"), nullptr, std::nullopt,
       nullptr},
      {{agent::testing::textDelta("Here is "), agent::testing::textDelta("a beach teaser.")}, nullptr, 1, hold},
  };
  // Appended to the held script, which must be the last in the list, so the sheet is delivered
  // after the two pieces of text and only once the latch is open.
  for (const auto& d : agent::testing::toolCallDeltas("c3", "deliver_beatsheet", sheet)) {
    scripted.scripts.back().deltas.push_back(d);
  }
  MainWindow w(true, false, {}, scripted.customize());
  const std::vector<VideoAsset> clips = catalogue(w);
  w.view->loadCatalogAtLaunch();
  // The turn searches these clips and resolves its references against them, so it must not start
  // before both are loaded.
  ASSERT_TRUE(waitFor([&] { return w.state.assets().size() == 2; }));

  Screen s(w);
  DirectorEngine& engine = w.view->directorEngine();
  // Checked with the window and its QML already built: creating them does not hand the engine
  // over, only showing the search page does.
  EXPECT_FALSE(engine.didSyncDirector());
  w.state.setCurrentView(ViewType::search);
  s.settle();
  ASSERT_TRUE(waitFor([&] { return s.shows("page_search"); }));
  EXPECT_TRUE(engine.didSyncDirector()) << "the pill's first showing hands the engine over";
  EXPECT_TRUE(s.shows("directorEmptyState"));
  EXPECT_FALSE(s.shows("directorNewChatButton"));

  // Typed as a person types it; the send clears the field as well as the state's query.
  s.screen.require("chatInputField")->forceActiveFocus();
  for (const char c : std::string("Plan a beach teaser")) QTest::keyClick(s.screen.window(), c);
  s.settle();
  // The text has to reach the state before the click. It also makes the two emptiness checks after
  // the send meaningful, since both places held text just before.
  ASSERT_EQ(w.state.searchQuery(), QStringLiteral("Plan a beach teaser"));
  s.screen.click("sendButton");
  s.settle();
  EXPECT_TRUE(w.state.searchQuery().isEmpty());
  EXPECT_TRUE(s.screen.require("chatInputField")->property("text").toString().isEmpty());
  DirectorViewModel& director = w.view->director();
  // The third call means both tool calls have been answered and the engine is now in the held
  // script. The pointer is tested first because no engine exists until the session asks for one.
  ASSERT_TRUE(waitFor([&] { return scripted.engine && scripted.engine->calls().size() == 3; }));
  ASSERT_TRUE(director.isTyping());
  // Exactly one entry: the three calls of the turn share one engine, built for the model that
  // applies when the test picks none.
  EXPECT_EQ(scripted.models, std::vector<std::string>{"mlx-community/gemma-4-e4b-it-8bit"});
  // The turn streams: the page shows its rows, the stop button and the working dot.
  s.settle();
  EXPECT_TRUE(waitFor([&] { return s.shows("directorMessages"); }));
  EXPECT_TRUE(s.shows("stopButton"));
  EXPECT_TRUE(s.shows("directorNewChatButton"));
  // The pointer is kept across the end of the turn, so the later checks look at the same item
  // coming to rest.
  QQuickItem* dot = s.screen.require("directorActivityDot");
  EXPECT_TRUE(dot->property("pulsing").toBool());
  EXPECT_EQ(dot->property("color").value<QColor>(), AppTheme::fromDisplayP3(0.95, 0.44, 0.17));
  // This preference is shared by the whole process and has to be set back. The checks in between
  // are EXPECTs, which carry on after a failure; an ASSERT would leave the test with motion still
  // reduced for those that follow.
  MotionPreference::shared().setReduceMotion(true);
  EXPECT_FALSE(dot->property("pulsing").toBool()) << "no swing with reduced motion";
  EXPECT_DOUBLE_EQ(dot->opacity(), 0.4);
  EXPECT_DOUBLE_EQ(dot->scale(), 0.85);
  MotionPreference::shared().setReduceMotion(false);
  s.screen.screenshot("director_page_streaming");

  // Nothing before this line may wait for the turn to finish, because it cannot finish while the
  // latch is closed.
  hold->open();
  ASSERT_TRUE(waitFor([&] { return !director.isTyping(); }));
  s.settle();
  EXPECT_FALSE(dot->property("pulsing").toBool());
  // At rest the dot is full size, unlike the 0.85 it holds during a turn with reduced motion.
  EXPECT_DOUBLE_EQ(dot->scale(), 1.0);

  // The rows resolve to the catalog's clips and scene.
  const std::vector<SearchMessage> messages = director.conversation().searchMessages();
  ASSERT_GE(messages.size(), 4u);
  DirectorPageModel& page = w.view->directorPage();
  MessageRowModel* found = nullptr;
  MessageRowModel* answer = nullptr;
  // Every message must have a row model. If several rows qualify, the last one is kept, both for
  // the clip results and for the beat sheet.
  for (const SearchMessage& m : messages) {
    MessageRowModel* row = page.rowModel(idText(m.id));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->messageId(), row->messageId().toUpper());
    if (row->showClipResults()) found = row;
    if (row->beatSheetModel()) answer = row;
  }
  ASSERT_TRUE(found);
  const QVariantList cards = found->clips();
  ASSERT_FALSE(cards.empty());
  // The beach clip must come first although both clips have the same embedding and tags.
  EXPECT_EQ(cards.front().toMap().value("clipId").toString(), idText(clips[0].id()));
  // The card carries a plain path and the catalog a file URL, so the URL is turned into a path
  // before comparing.
  EXPECT_EQ(fs::path(cards.front().toMap().value("filePath").toString().toStdString()),
            *catalogkit::pathFromFileUrl(clips[0].url));
  ASSERT_TRUE(answer);
  EXPECT_EQ(badges(*answer->beatSheetModel()), (QStringList{"SCENE beach_day", "CLIP city_night"}));
  ASSERT_TRUE(waitFor([&] { return s.screen.item("beatRow") != nullptr; }, 10'000));
  // The turn's end brought the reply's bottom into view.
  QQuickItem* list = s.screen.require("directorMessages");
  const QString lastId = idText(director.conversation().searchMessages().back().id);
  // The rows are collected again on each try, since a list view may create and drop its row items
  // while it scrolls; a pointer from an earlier try could be stale.
  EXPECT_TRUE(waitFor([&] {
    std::vector<QQuickItem*> rows;
    collect(list, QStringLiteral("messageRow"), rows);
    auto it = std::find_if(rows.begin(), rows.end(), [&](QQuickItem* r) {
      auto* model = r->property("row").value<QObject*>();
      return model && model->property("messageId").toString() == lastId;
    });
    if (it == rows.end()) return false;
    QQuickItem* row = *it;
    // The row's lower edge in the list's own coordinates. In a list 600 high an edge at 600.4
    // counts as in view and one at 601 does not; the half pixel allows for fractional layout.
    const double bottom = row->mapToItem(list, QPointF(0, row->height())).y();
    return bottom > 0 && bottom <= list->height() + 0.5;
  }, 10'000));
  // A row index counted from zero: with six messages the page must have scrolled to 5.
  EXPECT_EQ(s.screen.require("page_search")->property("scrolledTo").toInt(), director.messageCount() - 1);
  s.settle();
  s.screen.screenshot("director_page_turn");

  // A clip tapped at 12.5 s: the seek time first, then the clip, which opens the overlay.
  double seekWhenOpened = -1;
  // Records the seek time at the first signal that finds a clip selected; later signals leave it
  // alone because it is no longer negative. Had the clip been set before the time, the value
  // caught here would not be 12.5.
  QObject::connect(w.view.get(), &ContentView::viewStateChanged, [&] {
    if (w.view->selectedAsset() && seekWhenOpened < 0) seekWhenOpened = w.view->detailSeekTime();
  });
  // 12.5 s lies beyond the 3 s clip, which does not matter here: the check is that the number is
  // handed on unchanged, not that anything plays.
  found->tapClip(idText(clips[0].id()), 12.5);
  ASSERT_TRUE(waitFor([&] { return w.view->selectedAsset().has_value(); }));
  EXPECT_EQ(w.view->selectedAsset()->id(), clips[0].id());
  EXPECT_DOUBLE_EQ(seekWhenOpened, 12.5);
  w.view->closeDetail();
  s.settle();

  // The history button opens the saved chats; New Chat empties the page.
  s.screen.clickWhenStill("directorHistoryButton");
  s.settle();
  EXPECT_TRUE(w.view->showHistory());
  // Closed through the view model, so the history is out of the way before the next click on the
  // page.
  director.setShowHistory(false);
  s.settle();
  // Gives New Chat something to clear: without this text the emptiness check on the query would
  // pass by itself.
  w.state.setSearchQuery(QStringLiteral("half typed"));
  s.screen.clickWhenStill("directorNewChatButton");
  s.settle();
  EXPECT_TRUE(waitFor([&] { return s.shows("directorEmptyState"); }));
  EXPECT_FALSE(s.shows("directorNewChatButton"));
  EXPECT_TRUE(w.state.searchQuery().isEmpty());

  // Reopened after the city clip left the library: the same rows, that one marked missing and
  // never matched to another clip.
  ASSERT_TRUE(waitFor([&] { return !director.pagedConversations().isEmpty(); }));
  // Taken after New Chat, so selecting this id really brings a saved conversation back instead of
  // keeping the current one.
  const QString conversation = director.pagedConversations().front().toMap().value("id").toString();
  // Replaces the clips in the window's state only; the database still holds both. It must happen
  // before the conversation is selected, because that call is given this state.
  w.state.setAssets({clips[0]});
  director.selectConversation(conversation, &w.state, QString::fromStdString(w.view->previewsRoot().string()));
  // The greeting alone makes one message, so the id by itself is not enough: a count above one
  // shows that the saved messages have arrived as well.
  ASSERT_TRUE(waitFor([&] { return director.currentConversationId() == conversation && director.messageCount() > 1; }));
  MessageRowModel* reopened = nullptr;
  // Rows are looked up afresh for the reopened conversation; `found` and `answer` came from before
  // New Chat and are not used again.
  for (const SearchMessage& m : director.conversation().searchMessages()) {
    MessageRowModel* row = page.rowModel(idText(m.id));
    if (row && row->beatSheetModel()) reopened = row;
  }
  ASSERT_TRUE(reopened);
  // The same two beats as before: the beach scene still resolves, while the city beat changes from
  // CLIP to MISSING and keeps its reference.
  EXPECT_EQ(badges(*reopened->beatSheetModel()), (QStringList{"SCENE beach_day", "MISSING city_night"}));
  s.settle();
  s.screen.screenshot("director_page_reopened");
}

TEST(DirectorWindow, TheEmptyPagesPillHandsOverThePickedEngineAndASuggestionOfSixRecentOnesIsSent) {
  // The scripts stay empty: this test looks at which engine is asked for and which text is sent,
  // not at what comes back.
  Scripted scripted;
  MainWindow w(true, false, {}, scripted.customize());
  w.view->setTierMigrated(true);  // else the legacy tier's migration writes over it
  // Set before the page is shown, so the first handover already has to use the picked tier and not
  // the default.
  w.view->setDirectorTier(QStringLiteral("quality"));
  Screen s(w);
  w.state.setCurrentView(ViewType::search);
  s.settle();
  ASSERT_TRUE(waitFor([&] { return s.shows("page_search"); }));
  QQuickItem* pill = s.screen.require("modelMenuPill");
  // The selection joins backend and tier as "local:quality". The pick below uses the same form.
  EXPECT_EQ(pill->property("selection").toString(), "local:quality");
  ASSERT_TRUE(w.view->director().agentSession());
  EXPECT_EQ(w.view->director().agentSession()->engineChoice().cacheKey(),
            DirectorEngineChoice::local("mlx-community/gemma-4-12b-it-8bit").cacheKey());

  // Calls the pill's own function instead of opening its menu. One pick has to change four things
  // together: the pill, the stored tier, the search backend and the session's engine choice.
  QMetaObject::invokeMethod(pill, "select", Q_ARG(QString, QStringLiteral("local:fast")));
  s.settle();
  EXPECT_EQ(pill->property("selection").toString(), "local:fast");
  EXPECT_EQ(w.view->directorTier(), "fast");
  EXPECT_EQ(w.view->searchBackend(), "local");
  EXPECT_EQ(w.view->director().agentSession()->engineChoice().cacheKey(),
            DirectorEngineChoice::local("mlx-community/gemma-4-e2b-it-8bit").cacheKey());
  // The pick prewarms: the session builds the picked model's engine ahead of the first turn.
  ASSERT_TRUE(waitFor([&] { return !scripted.models.empty(); }));
  // Only the last entry is compared, as an engine for the earlier choice may have been built too.
  EXPECT_EQ(scripted.models.back(), "mlx-community/gemma-4-e2b-it-8bit");

  // Nine recent requests: the recent card shows the first six beside the six suggestions; a
  // click sends exactly its text.
  QStringList nine;
  for (int i = 1; i <= 9; ++i) nine << QStringLiteral("recent request %1").arg(i);
  w.state.setRecentQueries(nine);
  s.settle();
  std::vector<QQuickItem*> rows;
  // Collected from the window's root item, so the rows of both cards land in one list: six recent
  // ones and six suggestions make the twelve expected below.
  collect(s.screen.window()->contentItem(), QStringLiteral("suggestionRow"), rows);
  QStringList texts;
  for (QQuickItem* row : rows) texts << row->property("suggestion").toString();
  EXPECT_EQ(rows.size(), 12u) << texts.join(", ").toStdString();
  // Requests 1 to 6 must be there. Index 6 is "recent request 7", the first one that has to be
  // left out.
  for (const QString& recent : nine.mid(0, 6)) EXPECT_TRUE(texts.contains(recent)) << recent.toStdString();
  EXPECT_FALSE(texts.contains(nine[6]));
  EXPECT_TRUE(texts.contains(QStringLiteral("behind-the-scenes recap")));
  s.screen.screenshot("director_page_empty");

  ASSERT_FALSE(rows.empty());
  // Read before the click, because sending replaces the empty page and its rows may be gone
  // afterwards. The click goes by object name, and the first row in tree order is taken to be the
  // one it hits.
  const QString tapped = rows.front()->property("suggestion").toString();
  s.screen.clickWhenStill("suggestionRow");
  // Message 0 is the greeting and message 1 the request, so two messages are the least that make
  // the index below valid.
  ASSERT_TRUE(waitFor([&] { return w.view->director().messageCount() >= 2; }));
  EXPECT_EQ(w.view->director().conversation().searchMessages()[1].text, tapped.toStdString());
  // Lets the turn end before the window is torn down.
  ASSERT_TRUE(waitFor([&] { return !w.view->director().isTyping(); }));
}

TEST(DirectorWindow, TheStopButtonCancelsTheRunningTurnThroughItsLoop) {
  Scripted scripted;
  auto hold = std::make_shared<agent::testing::Latch>();
  testing::HoldingWorkers holding(1);  // the turn, until the latch opens
  // A single script with the latch: the first piece of text is streamed, the rest waits, and the
  // turn stays open for the stop button.
  scripted.scripts = {{{agent::testing::textDelta("Working "), agent::testing::textDelta("on it")}, nullptr, 1, hold}};
  MainWindow w(true, false, {}, scripted.customize());
  Screen s(w);
  w.state.setCurrentView(ViewType::search);
  s.settle();
  w.state.setSearchQuery(QStringLiteral("Cut a teaser"));
  s.settle();
  s.screen.click("sendButton");
  DirectorViewModel& director = w.view->director();
  // Waits until the engine has been called. A stop pressed earlier could cancel the turn before
  // any engine call existed to be marked as stopped.
  ASSERT_TRUE(waitFor([&] { return scripted.engine && !scripted.engine->calls().empty(); }));
  s.settle();
  ASSERT_TRUE(waitFor([&] { return s.shows("stopButton"); }));
  s.screen.clickWhenStill("stopButton");
  // The latch is still closed here, so the script cannot have run to its end: only the cancel can
  // have finished the turn.
  ASSERT_TRUE(waitFor([&] { return !director.isTyping(); }));
  EXPECT_TRUE(scripted.engine->calls().front().stopped);
  // What streamed before the stop stays; the held rest never comes.
  const std::string last = director.conversation().searchMessages().back().text;
  EXPECT_EQ(last.find("on it"), std::string::npos) << last;
  // Opened only after the text is checked; opened sooner, the held piece would no longer be kept
  // back by the latch and the check would prove less.
  hold->open();
}

// The saved chats as the store keeps them: after two turns the conversation's row says how many
// messages it holds and shows its latest answer below the title, which reads as the request.
TEST(DirectorWindow, ASavedChatsRowCountsItsMessagesAndShowsItsLatestAnswer) {
  Scripted scripted;
  // One script per turn, with no tool calls, so each request takes a single engine call.
  scripted.scripts = {{{agent::testing::textDelta("Here is a harbour reel.")}, nullptr, std::nullopt, nullptr},
                      {{agent::testing::textDelta("A shorter cut, "), agent::testing::textDelta("twenty seconds.")},
                       nullptr, std::nullopt, nullptr}};
  MainWindow w(true, false, {}, scripted.customize());
  Screen s(w);
  w.state.setCurrentView(ViewType::search);
  s.settle();
  DirectorViewModel& director = w.view->director();
  for (const char* request : {"Plan a harbour reel", "Make it shorter"}) {
    const std::int64_t before = director.messageCount();
    w.state.setSearchQuery(QString::fromUtf8(request));
    s.settle();
    s.screen.click("sendButton");
    // A turn adds the request and its answer, so the count goes from 1 to 3 and then from 3 to 5.
    // It must also have stopped typing, because the answer's message can exist while its text is
    // still streaming.
    ASSERT_TRUE(waitFor([&] { return director.messageCount() >= before + 2 && !director.isTyping(); }, 30'000));
  }
  s.screen.clickWhenStill("directorHistoryButton");
  s.settle();
  ASSERT_TRUE(waitFor([&] { return s.shows("conversationRow_0"); }, 10'000));
  QQuickItem* row = s.screen.require("conversationRow_0");
  // Looks only inside this row, as other rows may use the same object names. The child must exist:
  // a wrong name gives a null pointer.
  const auto text = [&](const char* name) { return row->findChild<QQuickItem*>(name)->property("text").toString(); };
  // Waits for the text and not just the row, which may be shown before its latest answer is filled
  // in.
  ASSERT_TRUE(waitFor([&] { return text("conversationPreview") == "A shorter cut, twenty seconds."; }, 10'000))
      << text("conversationPreview").toStdString();
  EXPECT_TRUE(row->findChild<QQuickItem*>("conversationCount")->isVisible());
  // The stored row leaves out the greeting: two requests and two answers make 4, while the open
  // conversation on the page counts 5.
  EXPECT_EQ(text("conversationCount"), "4 messages");
  EXPECT_EQ(director.messageCount(), 5) << "the greeting and four messages";
  s.settle();
  s.screen.screenshot("director_saved_chats");
}

// Every visible item under `from` that `matches`, in tree order.
void collectWhere(QQuickItem* from, const std::function<bool(QQuickItem*)>& matches, std::vector<QQuickItem*>& out) {
  // Accepts null, and like collect() skips everything below a hidden item.
  if (!from || !from->isVisible()) return;
  if (matches(from)) out.push_back(from);
  for (QQuickItem* child : from->childItems()) collectWhere(child, matches, out);
}

QQuickItem* visibleWhere(Screen& s, const std::function<bool(QQuickItem*)>& matches) {
  std::vector<QQuickItem*> found;
  // Searches from the window's root item and not the page, so items of an open dialog are found as
  // well.
  collectWhere(s.screen.window()->contentItem(), matches, found);
  return found.empty() ? nullptr : found.front();
}

void clickCentre(Screen& s, QQuickItem* item) {
  // Scene coordinates are the window's coordinates, which is what the mouse click expects. Nothing
  // here waits for the item to stop moving, so the caller settles the screen first.
  const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  QTest::mouseClick(s.screen.window(), Qt::LeftButton, Qt::NoModifier, at);
}

// A reply's scene grid exported on a home where no export folder is kept: the page's own folder
// dialog (Qt Quick's, driven by clicks) asks with "Use This Folder", the scenes are cut into the
// folder chosen there, and that folder is kept for the next export.
TEST(DirectorWindow, AReplysScenesExportThroughThePagesFolderDialogWhenNoFolderIsKept) {
  Scripted scripted;
  std::vector<EngineDelta> search;
  for (const auto& d : agent::testing::toolCallDeltas("c1", "search_footage", R"({"query":"beach"})")) search.push_back(d);
  // No latch in this test: the turn runs straight through its three calls, and the scenes fetched
  // by the second fill the grid in the reply.
  scripted.scripts = {
      {search, nullptr, std::nullopt, nullptr},
      {agent::testing::toolCallDeltas("c2", "get_scenes", R"({"clip_refs":["beach_day"]})"), nullptr, std::nullopt,
       nullptr},
      {{agent::testing::textDelta("Here are the beach scenes.")}, nullptr, std::nullopt, nullptr},
  };
  MainWindow w(true, false, {}, scripted.customize());
  // The precondition for the whole test: with a folder already kept, the export would have no
  // reason to ask.
  ASSERT_FALSE(w.defaults->dataValue(SceneExportService::kFolderBookmarkKey)) << "a fresh home keeps no folder";
  catalogue(w);
  w.view->loadCatalogAtLaunch();
  ASSERT_TRUE(waitFor([&] { return w.state.assets().size() == 2; }));

  Screen s(w);
  w.state.setCurrentView(ViewType::search);
  s.settle();
  s.screen.require("chatInputField")->forceActiveFocus();
  for (const char c : std::string("Show me the beach scenes")) QTest::keyClick(s.screen.window(), c);
  s.settle();
  s.screen.click("sendButton");
  DirectorViewModel& director = w.view->director();
  ASSERT_TRUE(waitFor([&] { return scripted.engine && scripted.engine->calls().size() == 3 && !director.isTyping(); }));
  s.settle();
  ASSERT_TRUE(waitFor([&] {
    s.settle();
    return s.shows("sceneSelectAll");
  })) << "no scene grid in the reply";
  // Selects both scenes of the beach clip, which is where the two files counted at the end come
  // from.
  s.screen.clickWhenStill("sceneSelectAll");
  s.settle();
  s.screen.clickWhenStill("sceneExportText");

  // The page's dialog opens in the application's own export folder, as the question says.
  const auto dialogShown = [&] {
    // The list can exist before the dialog is laid out, so it counts as shown only once it has a
    // width.
    QQuickItem* list = s.screen.item("folderDialogListView");
    return list && list->isVisible() && list->width() > 0;
  };
  ASSERT_TRUE(waitFor([&] {
    s.settle();
    return dialogShown();
  })) << "the folder dialog did not open";
  // Asked with no kept folder, this gives the application's default export folder, the one the
  // dialog opens in.
  const auto start = SceneExportService::exportFolder({}, userDataFolder());
  ASSERT_TRUE(start);
  // Created while the dialog is already open, so the wait below also covers the time its list
  // needs to notice the new folder.
  fs::create_directories(*start / "Cuts");
  QQuickItem* row = nullptr;
  ASSERT_TRUE(waitFor([&] {
    s.settle();
    // Matched by file name, since the list may hold other folders. The pointer is assigned inside
    // the wait and used for the click further down.
    row = visibleWhere(s, [](QQuickItem* item) {
      return item->objectName().startsWith("folderDialogDelegate") && item->property("fileName").toString() == "Cuts";
    });
    return row != nullptr;
  })) << "no Cuts row in the dialog";
  // An item without a `text` property yields an empty string here, so it simply does not match.
  EXPECT_TRUE(visibleWhere(s, [](QQuickItem* item) {
    return item->property("text").toString() == "Choose where exported scenes are stored (changeable in Settings)";
  })) << "the question is the dialog's title";
  s.screen.screenshot("director_export_folder_dialog");
  // Before any click the folder shown is the choice: no row is highlighted and the button takes it.
  EXPECT_EQ(s.screen.require("folderDialogListView")->property("currentIndex").toInt(), -1);
  QQuickItem* accept = visibleWhere(s, [](QQuickItem* item) {
    // The type is checked as well because the label inside the button may carry the same text, and
    // a label is not what gets accepted.
    return item->inherits("QQuickAbstractButton") && item->property("text").toString() == "Use This Folder";
  });
  ASSERT_TRUE(accept) << "no Use This Folder button";
  EXPECT_TRUE(accept->isEnabled());
  // A clicked row is the choice.
  clickCentre(s, row);
  s.settle();
  // Clicked only after the row's click has settled; otherwise the dialog could still hold the
  // folder it opened in and the scenes would go there.
  clickCentre(s, accept);

  const fs::path cuts = *start / "Cuts";
  ASSERT_TRUE(waitFor([&] {
    s.settle();
    std::error_code error;
    std::size_t files = 0;
    // With the error code, a folder that cannot be opened counts as holding no files instead of
    // throwing, and the wait tries again. Names starting with a dot are left out, so hidden files
    // do not count as cut scenes.
    for (const auto& entry : fs::recursive_directory_iterator(cuts, error))
      if (entry.is_regular_file() && !entry.path().filename().string().starts_with(".")) ++files;
    // One file per scene, 0 to 1.5 s and 1.5 to 3 s. The long limit leaves room for the cutting.
    return files == 2;
  }, 120'000)) << "the two beach scenes were not cut into the chosen folder";
  // If no folder was kept, an empty value is resolved instead, so the comparison fails with a
  // message and nothing throws.
  EXPECT_EQ(SceneExportService::resolveBookmark(w.defaults->dataValue(SceneExportService::kFolderBookmarkKey).value_or(
                QByteArray())),
            cuts);
}

}  // namespace
}  // namespace vantorel::app
