// The director page's views off screen: a message row's presentation over its row model, the beat
// sheet with its rows, export button and refine popover, the empty state's cards, the history
// sidebar's rows and paging, and a screenshot of each.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/chat/chat_page_support.h"
#include "app/chat/director_page_model.h"
#include "app/drag/multi_file_drag_item.h"
#include "app/export/finished_export.h"
#include "app/shell/app_state.h"
#include "app/shell/user_defaults.h"
#include "chat/chat_fixtures.h"
#include "media_fixtures.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/system/folder_bookmark.h"
#include "player/wait_for.h"
#include "qml_screen.h"
#include "view_fetch_recorder.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using testing::QmlScreen;
using testing::waitFor;

// Answers nullopt to a folder request, as a cancelled dialog would, so no test can stall on a real
// one. A test that needs an export folder has to put it in the defaults itself.
struct NoDialog : FolderDialog {
  std::optional<fs::path> chooseFolder(const QString&, const QString&) override { return std::nullopt; }
};

// A document of its own per test, importing the module.
class Document {
 public:
  // The local QFile closes at the end of the constructor, so the text is on disk before a screen
  // loads the URL. A failed open is reported but doesn't stop the test.
  explicit Document(const QString& body) {
    path_ = dir_.filePath(QStringLiteral("view.qml"));
    QFile file(path_);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("import QtQuick\nimport Vantorel\n" + body).toUtf8());
  }
  // The file lives in dir_, which is removed with this object. The tests declare the Document
  // before the screen, so it outlives the screen that loads from it.
  QString url() const { return QUrl::fromLocalFile(path_).toString(); }

 private:
  QTemporaryDir dir_;
  QString path_;
};

// A missing item and a hidden one both give false, so it can be polled while QML is still creating
// delegates. A negative check therefore passes too when the item was never created.
bool shown(QmlScreen& screen, const char* name) {
  QQuickItem* item = screen.item(QString::fromLatin1(name));
  return item && item->isVisible();
}

TEST(ChatPageText, RelativeTimeFallsBackToTheSystemShortDate) {
  ChatPageTextObject text;
  // A fixed instant passed in as now keeps the wall clock out of the result.
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);
  EXPECT_EQ(text.relativeTime(now.addSecs(-30), now), "Just now");
  EXPECT_EQ(text.relativeTime(now.addSecs(-3600), now), "1h ago");
  const QDateTime week = now.addDays(-7);
  // The expected text is built with the same system locale and local date as the code under test,
  // so the check holds whatever short format the machine uses.
  EXPECT_EQ(text.relativeTime(week, now), QLocale::system().toString(week.toLocalTime().date(), QLocale::ShortFormat));
  EXPECT_EQ(text.messageCountText(5), "4 messages");
}

// Supplies what a MessageRowModel needs around its message: the services, the selection sets and
// temporary folders. Rows are locals of the test bodies, so they are destroyed before the fixture
// members they point to.
class ChatPageViewsTest : public ::testing::Test {
 protected:
  // services_ holds the addresses of fixture members, so this only wires them up; the fixture
  // keeps ownership. Only the exports folder is created on disk here; the other paths are just
  // named.
  void SetUp() override {
    fs::create_directories(dir_ / "exports");
    services_.defaults = &defaults_;
    services_.dialog = &dialog_;
    services_.defaultRoot = dir_ / "root";
    services_.placeholderFolder = dir_ / "masters";
    services_.pool = &pool_;
  }

  // Gives an assistant message with a random id and a fixed timestamp. Tests then add assets,
  // sections or beats, or change the role, before handing it to a row model.
  SearchMessage reply(std::string text) {
    SearchMessage m;
    m.id = Uuid::random();
    m.role = SearchMessage::Role::assistant;
    m.text = std::move(text);
    m.timestamp = dates::fromMillis(1'800'000'000'000);
    return m;
  }

  // Passes on services_ as it stands at the call, so a change to the services must come before the
  // row is built.
  MessageRowModel::Context context() {
    MessageRowModel::Context c;
    c.previewsRoot = dir_ / "Previews";
    c.services = services_;
    return c;
  }

  // Declared first because the path of defaults_ is built from it, and members are initialised in
  // declaration order. It is also destroyed last, after the pool and the defaults.
  media::testing::TempDir dir_;
  UserDefaults defaults_{QString::fromStdString((dir_ / "defaults.json").string())};
  NoDialog dialog_;
  BeatSheetModel::Services services_;
  // Both sets start empty, so a row begins with nothing selected. Rows built in the same test are
  // all given these two sets.
  std::set<Uuid> clips_;
  std::set<std::string> scenes_;
  AppState state_;
  // Declared last, so it is destroyed first, while the folder and the defaults still exist.
  WorkerPool pool_{2};
};

TEST_F(ChatPageViewsTest, MessageRowsShowTheirPresentation) {
  const auto a = testing::clip("/cards/Day1/A001.MOV", "11111111-1111-4111-8111-111111111111", 30);
  const auto b = testing::clip("/cards/Day1/B002.MOV", "22222222-2222-4222-8222-222222222222", 30);

  // The think tag is left open, as it is in the middle of a stream. The row must already treat the
  // text after it as reasoning, although a status text is passed in as well.
  SearchMessage streaming = reply("<think>Weighing the harbour clips");
  MessageRowModel thinking(streaming, std::string("Searching footage..."), ChatSelectionBinding::over(clips_, scenes_),
                           context());
  SearchMessage found = reply("Two clips fit the **harbour** idea.");
  // Each field drives one expectation below: two assets give "2 videos found", missingCitations
  // gives the line about missing clips, and isError brings the retry button.
  found.assets = std::vector{a, b};
  found.missingCitations = 2;
  found.isError = true;
  MessageRowModel results(found, std::nullopt, ChatSelectionBinding::over(clips_, scenes_), context());
  SearchMessage mine = reply("cut a 30s harbour reel");
  mine.role = SearchMessage::Role::user;
  MessageRowModel user(mine, std::nullopt, ChatSelectionBinding::over(clips_, scenes_), context());

  Document doc(R"(Rectangle {
    color: AppTheme.gray08
    Column {
        x: 24; y: 16; width: parent.width - 48; spacing: 18
        ChatMessageRow { objectName: "resultsRow"; width: parent.width; row: resultsModel }
        ChatMessageRow { objectName: "userRow"; width: parent.width; row: userModel }
        ChatMessageRow { objectName: "thinkingRow"; width: parent.width; row: thinkingModel }
    }
})");
  // The context points at the three models, so they are declared first and outlive the screen.
  QmlScreen screen(doc.url(), &state_,
                   {{"userModel", &user}, {"thinkingModel", &thinking}, {"resultsModel", &results}},
                   QSize(900, 860));
  // The open reasoning stands in for the status line.
  EXPECT_FALSE(thinking.showStatus());
  EXPECT_TRUE(thinking.hasReasoning());
  EXPECT_EQ(results.clipCountText(), "2 videos found");
  EXPECT_EQ(results.missingLine(), "2 cited clips are no longer in the library");
  EXPECT_TRUE(results.showRetry());
  EXPECT_FALSE(results.showDragPill());

  // With nothing selected the drag pill was hidden. Selecting both clips shows it, gives two URLs
  // to drag and disables "select all", since nothing is left to add.
  results.selectAllClips();
  EXPECT_TRUE(results.showDragPill());
  EXPECT_EQ(results.selectedClipUrls().size(), 2);
  EXPECT_FALSE(results.selectAllEnabled());
  // The search starts at resultsRow because the three rows are the same component and share their
  // inner object names. The pill may not exist yet on the first polls, hence the null check.
  ASSERT_TRUE(waitFor([&] {
    auto* pill = screen.require("resultsRow")->findChild<QQuickItem*>("clipDragPill");
    return pill && pill->isVisible();
  }));
  // The open reasoning hides the status line on screen too.
  auto* status = screen.require("thinkingRow")->findChild<QQuickItem*>("messageStatus");
  ASSERT_NE(status, nullptr);
  EXPECT_FALSE(status->isVisible());
  screen.screenshot("director_message_rows");

  // Copying gives the Markdown source with its asterisks, not the rendered text.
  results.copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Two clips fit the **harbour** idea.");
  // The spy must exist before the click, or the signal would go uncounted.
  QSignalSpy retried(&results, &MessageRowModel::retryRequested);
  screen.clickWhenStill("messageRetry");
  EXPECT_TRUE(waitFor([&] { return retried.size() == 1; }));
}

// Beat names and voice-overs are a model's words: an <img> in them fetches nothing.
TEST_F(ChatPageViewsTest, BeatNamesFromTheModelFetchNothing) {
  // The listener has to be up before the beat is built, since the image texts come from it.
  testing::ViewFetchRecorder listener;
  ASSERT_TRUE(listener.listening());
  const auto a = testing::clip("/cards/Day1/A001.MOV", "11111111-1111-4111-8111-111111111111", 120);
  catalogkit::BeatRef beat;
  beat.beat = listener.hostileImage("beat").toStdString();
  // The ref names the file A001.MOV without its extension, so this beat has a clip among the
  // assets.
  beat.ref = "A001";
  beat.type = "clip";
  beat.voiceover = listener.hostileImage("voiceover").toStdString();
  SearchMessage m = reply("A plan.");
  m.assets = std::vector{a};
  m.beatRefs = std::vector{beat};
  MessageRowModel row(m, std::nullopt, ChatSelectionBinding::over(clips_, scenes_), context());
  ASSERT_NE(row.beatSheetModel(), nullptr);

  Document doc(R"(Rectangle {
    color: AppTheme.gray08
    ChatMessageRow { x: 24; y: 16; width: parent.width - 48; row: rowModel }
})");
  QmlScreen screen(doc.url(), &state_, {{"rowModel", &row}}, QSize(900, 640));
  ASSERT_TRUE(waitFor([&] { return shown(screen, "beatName"); }));
  // The item holds the name unchanged, markup included. This shows that the quiet listener isn't
  // explained by an empty or stripped name.
  EXPECT_EQ(screen.require("beatName")->property("text").toString().toStdString(), beat.beat);
  screen.screenshot("director_beat_hostile_name");
  // The order matters: unasked() is read only after the name has been on screen and drain() has
  // succeeded. An empty list before that would prove nothing.
  ASSERT_TRUE(listener.drain(screen.engine()));
  EXPECT_TRUE(listener.unasked().isEmpty()) << listener.unasked().join(QLatin1Char(' ')).toStdString();
}

TEST_F(ChatPageViewsTest, BeatSheetRowsExportButtonAndRefineOnScreen) {
  const auto a = testing::clip("/cards/Day1/A001.MOV", "11111111-1111-4111-8111-111111111111", 120);
  const auto pier = testing::scene(a, 10, 20, "Pier");
  // The start has a fraction on purpose: 62 minutes 5 seconds is 3725 s, so 3725.9 s must still
  // pair with the ref "62:05". It also lies past the hour, where minutes go on counting instead of
  // turning into 1:02:05.
  const auto bay = testing::scene(a, 3725.9, 3740, "Bay");
  auto ref = [](std::string beat, std::string target, std::string type) {
    catalogkit::BeatRef r;
    r.beat = std::move(beat);
    r.ref = std::move(target);
    r.type = std::move(type);
    return r;
  };
  // The fenced JSON lists no beats, so the three rows expected below come from beatRefs alone. The
  // block is there for cleanText() to remove.
  SearchMessage m = reply("Here is a 30 s plan.\n\n```json\n{\"beats\": []}\n```");
  m.assets = std::vector{a};
  m.sections = std::vector{pier, bay};
  // The first two refs match the scenes pier and bay by clip name and time range. The third names
  // a clip that isn't in the assets and gets the MISSING badge.
  m.beatRefs = std::vector{ref("Hook", "A001:00:10-00:20", "scene"), ref("Build", "A001:62:05-62:20", "scene"),
                           ref("Close", "LOST_CLIP", "clip")};
  (*m.beatRefs)[0].voiceover = "Morning on the pier.";
  MessageRowModel row(m, std::nullopt, ChatSelectionBinding::over(clips_, scenes_), context());
  BeatSheetModel* sheet = row.beatSheetModel();
  ASSERT_NE(sheet, nullptr);
  QSignalSpy refined(sheet, &BeatSheetModel::refineRequested);

  Document doc(R"(Rectangle {
    color: AppTheme.gray08
    ChatMessageRow { x: 24; y: 16; width: parent.width - 48; row: rowModel }
})");
  QmlScreen screen(doc.url(), &state_, {{"rowModel", &row}}, QSize(900, 640));
  EXPECT_EQ(sheet->rowCount(), 3);
  EXPECT_EQ(sheet->data(sheet->index(1), BeatSheetModel::TimeTextRole).toString(), "62:05 \u2192 62:20");
  EXPECT_EQ(sheet->data(sheet->index(2), BeatSheetModel::BadgeRole).toString(), "MISSING");
  // The JSON tail is no prose.
  EXPECT_EQ(sheet->cleanText(), "Here is a 30 s plan.");

  // Selects the Pier beat, which runs from 10 to 20 s, so the export button must read one scene
  // and 00:10.
  sheet->toggle(0);
  ASSERT_TRUE(waitFor([&] {
    auto* text = screen.item("beatExportText");
    return text && text->property("text").toString() == "Export 1 scene \u00b7 00:10";
  }));
  EXPECT_TRUE(shown(screen, "beatDragChip"));
  screen.screenshot("director_beat_sheet");

  screen.clickWhenStill("beatRefineButton");
  ASSERT_TRUE(waitFor([&] { return shown(screen, "refinePopover"); }));
  // Key events go to the item with active focus, so typing before the notes field has it would
  // lose characters.
  ASSERT_TRUE(waitFor([&] { return screen.require("refineNotes")->hasActiveFocus(); }));
  // The spaces around the words are typed on purpose: the signal must carry the notes trimmed, as
  // "tighter hook".
  for (char c : std::string("  tighter hook ")) QTest::keyClick(screen.window(), c);
  screen.key(Qt::Key_Return);  // the same as the Regenerate button
  ASSERT_TRUE(waitFor([&] { return refined.size() == 1; }));
  EXPECT_EQ(refined[0].at(0).toString(), "tighter hook");
  EXPECT_FALSE(sheet->showRefinePopover());

  // Second round, for Cancel: the popover must open again after a submit, and closing it this way
  // must leave the count of refine requests at one.
  screen.clickWhenStill("beatRefineButton");
  ASSERT_TRUE(waitFor([&] { return shown(screen, "refinePopover"); }));
  screen.screenshot("director_refine_popover");
  screen.clickWhenStill("refineCancel");
  ASSERT_TRUE(waitFor([&] { return !shown(screen, "refinePopover"); }));
  EXPECT_EQ(refined.size(), 1);
}

// Two scenes of a real clip, selected: the chip refuses the drag until they are cut; the uncut
// sheet's Cut makes the real cuts, and the chip then drags exactly those two files onto a drop area.
TEST_F(ChatPageViewsTest, OnAnXServerTwoSelectedScenesAreCutThenDraggedAsTheirFiles) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (run on Xvfb)";
  // A real 6 s video, because the cuts below are really made. The asset record is given the same
  // path and length.
  const fs::path file = media::testing::makePatternClip(dir_ / "Harbour.mp4", 6.0);
  const auto a = testing::clip(file.string(), "11111111-1111-4111-8111-111111111111", 6.0);
  const std::string bookmark = system::FolderBookmark::make(dir_ / "exports")->encode();
  // Stored before the row is built. NoDialog chooses nothing, so the export folder has to be known
  // from the defaults.
  defaults_.setValue(SceneExportService::kFolderBookmarkKey, QByteArray(bookmark.data(), static_cast<qsizetype>(bookmark.size())));
  auto ref = [](std::string beat, std::string target, std::string type) {
    catalogkit::BeatRef r;
    r.beat = std::move(beat);
    r.ref = std::move(target);
    r.type = std::move(type);
    return r;
  };
  SearchMessage m = reply("A short harbour opener.\n\n```json\n{\"beats\": []}\n```");
  m.assets = std::vector{a};
  // The scenes cover 0 to 2 s and 3 to 5 s of the file, the same ranges that the two Harbour refs
  // name.
  m.sections = std::vector{testing::scene(a, 0, 2, "Pier"), testing::scene(a, 3, 5, "Bay")};
  m.beatRefs = std::vector{ref("Hook", "Harbour:00:00-00:02", "scene"), ref("Build", "Harbour:00:03-00:05", "scene"),
                           ref("Close", "LOST_CLIP", "clip")};
  MessageRowModel row(m, std::nullopt, ChatSelectionBinding::over(clips_, scenes_), context());
  BeatSheetModel* sheet = row.beatSheetModel();
  ASSERT_NE(sheet, nullptr);
  Document doc(R"(Rectangle {
    color: AppTheme.gray08
    ChatMessageRow { x: 24; y: 16; width: parent.width - 48; row: rowModel }
})");
  QmlScreen screen(doc.url(), &state_, {{"rowModel", &row}}, QSize(900, 640));
  sheet->toggle(0);
  sheet->toggle(1);
  // The expected paths are read before anything is cut, and both must have a value here. They
  // serve twice: to check the files on disk and to compare with the dropped URLs.
  const std::vector<fs::path> cuts = {*sheet->exports().beatExportURL(sheet->beats()[0]),
                                      *sheet->exports().beatExportURL(sheet->beats()[1])};
  // While the selected scenes are uncut, the chip is visible but its drag host isn't, so there is
  // nothing to start a drag from.
  ASSERT_TRUE(waitFor([&] { return shown(screen, "beatDragChip") && sheet->chipBlocked(); }));
  EXPECT_FALSE(shown(screen, "beatDragChipHost"));

  sheet->chipClicked();
  ASSERT_TRUE(waitFor([&] { return shown(screen, "uncutScenesSheet"); }));
  screen.screenshot("director_beat_sheet_uncut");
  screen.clickWhenStill("uncutCut");
  // The limit is long because real video is cut here, and the time depends on the machine.
  ASSERT_TRUE(waitFor([&] { return !sheet->chipBlocked(); }, 120000));
  for (const fs::path& cut : cuts) EXPECT_TRUE(isFinishedExport(cut)) << cut;
  // The sheet's button took the click, not the row under it.
  EXPECT_FALSE(sheet->data(sheet->index(2), BeatSheetModel::SelectedRole).toBool());
  // The chip can be unblocked before the sheet reports "done", so the test waits for that state
  // before dismissing it.
  ASSERT_TRUE(waitFor([&] { return sheet->sheetState() == "done"; }));
  sheet->dismissSheet();

  // Created in the screen's own engine. The object is declared after the screen and so is
  // destroyed before that engine.
  QQmlComponent dropComponent(&screen.engine());
  dropComponent.setData(R"(import QtQuick
DropArea {
    z: 5000
    property var urls: []
    onDropped: (drop) => { urls = drop.urls; drop.accept(Qt.CopyAction) }
})", QUrl());
  std::unique_ptr<QObject> dropObject(dropComponent.create());
  ASSERT_TRUE(dropObject) << dropComponent.errorString().toStdString();
  auto* dropArea = qobject_cast<QQuickItem*>(dropObject.get());
  // An item created from a component has no visual parent, so without this it would not be in the
  // window and would receive no drop.
  dropArea->setParentItem(screen.window()->contentItem());
  // The area covers x 560 to 860 and y 420 to 620, so the release point (700, 520) lies well
  // inside. Its high z keeps it above the page.
  dropArea->setPosition(QPointF(560, 420));
  dropArea->setSize(QSizeF(300, 200));

  QQuickItem* host = nullptr;
  // The host is looked up again on each poll, and the sheet must be gone as well, or the press
  // would land on the sheet instead of the chip.
  ASSERT_TRUE(waitFor([&] {
    host = screen.item("beatDragChipHost");
    return host && host->isVisible() && !shown(screen, "uncutScenesSheet");
  }));
  screen.settledCentreOf("beatDragChipHost");  // the header's transition has ended
  const QPoint from = host->mapToScene(QPointF(host->width() / 2, host->height() / 2)).toPoint();
  const QPoint target(700, 520);
  QWindow* window = screen.window();
  // Fed once the drag's own loop is about to run; a second release ends a drag that missed the first.
  auto* drag = qobject_cast<MultiFileDragItem*>(host);
  ASSERT_NE(drag, nullptr);
  // The drag blocks the code that started it, so the remaining mouse events are queued as timers
  // for its event loop to run. The lambdas copy window and target because the timers fire after
  // the slot has returned, and the window as context drops them if it goes first.
  QObject::connect(drag, &MultiFileDragItem::dragStart, window, [=] {
    QTimer::singleShot(100, window, [=] { QTest::mouseMove(window, target - QPoint(10, 0)); });
    QTimer::singleShot(200, window, [=] { QTest::mouseMove(window, target); });
    QTimer::singleShot(300, window, [=] { QTest::mouseRelease(window, Qt::LeftButton, {}, target); });
    QTimer::singleShot(3000, window, [=] { QTest::mouseRelease(window, Qt::LeftButton, {}, target); });
  });
  QTest::mousePress(window, Qt::LeftButton, {}, from);
  // A press alone starts no drag; this move takes the pointer far enough from the press point for
  // one.
  QTest::mouseMove(window, from + QPoint(20, 20));

  ASSERT_TRUE(waitFor([&] { return !dropArea->property("urls").toList().isEmpty(); }));
  QStringList got;
  for (const QVariant& u : dropArea->property("urls").toList()) got << u.toUrl().toLocalFile();
  // Compares the whole list, so the order of the beats counts, and so would an extra file such as
  // one for the missing third beat.
  EXPECT_EQ(got, (QStringList{QString::fromStdString(cuts[0].string()), QString::fromStdString(cuts[1].string())}));
  screen.screenshot("director_beat_sheet_dragged");
  // Lets the exports come to rest before the fixture removes its folder and its pool.
  ASSERT_TRUE(waitFor([&] { return sheet->exports().sceneExportTasks().empty() && !sheet->exports().dragExportService().isExporting(); }));
}

TEST_F(ChatPageViewsTest, EmptyStateChoosesItsCardsAndSendsAClickAtOnce) {
  Document doc(R"(Rectangle {
    id: root
    color: AppTheme.gray08
    property var recent: []
    property string sent: ""
    EmptyStateView {
        y: 32; width: parent.width
        popularSearches: ["30s travel montage", "strong hook for a cooking reel", "family day highlights",
                          "cinematic city b-roll", "product unboxing short", "behind-the-scenes recap"]
        recentSearches: root.recent
        onSuggestionTapped: (text) => root.sent = text
    }
})");
  QmlScreen screen(doc.url(), &state_, {}, QSize(1100, 760));
  QObject* root = screen.root();
  // Five recent searches are still too few for the card; six, set further down, bring it up. The
  // two lists sit on either side of that limit.
  root->setProperty("recent", QStringList{"a", "b", "c", "d", "e"});
  ASSERT_TRUE(waitFor([&] { return !shown(screen, "recentSearchesCard"); }));
  EXPECT_TRUE(shown(screen, "suggestionRight"));  // two columns of three
  screen.screenshot("director_empty_state");

  root->setProperty("recent", QStringList{"harbour reel", "b", "c", "d", "e", "f"});
  ASSERT_TRUE(waitFor([&] { return shown(screen, "recentSearchesCard"); }));
  screen.screenshot("director_empty_state_recent");
  // The suggestion rows share this name, and the click reaches the first, hence the first popular
  // search in the check. One click must send it, with no further step.
  screen.clickWhenStill("suggestionRow");
  ASSERT_TRUE(waitFor([&] { return root->property("sent").toString() == "30s travel montage"; }));
}

TEST_F(ChatPageViewsTest, HistorySidebarListsAPageAndPagesOnlyWhereItCan) {
  Document doc(R"(Rectangle {
    id: root
    color: "black"
    property int pages: 1
    property int page: 0
    property int previous: 0
    property int next: 0
    property string opened: ""
    property string deleted: ""
    ChatHistorySidebar {
        width: 320; height: parent.height
        now: new Date(1800000000000)
        totalPages: root.pages
        historyPage: root.page
        currentConversationId: "c2"
        conversations: [
            { id: "c1", title: "Harbour reel", preview: "cut a 30s harbour reel", messageCount: 5,
              timestamp: new Date(1800000000000 - 10 * 60 * 1000) },
            { id: "c2", title: "Cooking hook", preview: "strong hook for a cooking reel", messageCount: 1,
              timestamp: new Date(1800000000000 - 26 * 3600 * 1000) },
            { id: "c3", title: "Empty", preview: "", messageCount: 0, timestamp: new Date(1800000000000 - 20 * 1000) }
        ]
        onPreviousPage: root.previous++
        onNextPage: root.next++
        onConversationSelected: (id) => root.opened = id
        onDeleteRequested: (id) => root.deleted = id
    }
})");
  QmlScreen screen(doc.url(), &state_, {}, QSize(360, 620));
  QObject* root = screen.root();
  // With a single page there is nothing to page through, so the controls stay hidden until pages
  // is raised to 3.
  EXPECT_FALSE(shown(screen, "chatHistoryPaging"));
  // Lookups by name find the first conversation, c1, which is stamped ten minutes before the fixed
  // now.
  EXPECT_EQ(screen.require("conversationTime")->property("text").toString(), "10m ago");
  EXPECT_EQ(screen.require("conversationCount")->property("text").toString(), "4 messages");

  root->setProperty("pages", 3);
  ASSERT_TRUE(waitFor([&] { return shown(screen, "chatHistoryPaging"); }));
  // historyPage counts from 0 while the label counts from 1, so page 0 reads "Page 1 of 3".
  EXPECT_EQ(screen.require("chatHistoryPageText")->property("text").toString(), "Page 1 of 3");
  // Previous is clicked before Next. Once Next has been counted, the earlier click has been
  // handled too, so a zero for Previous means it was refused and not merely late. The handlers
  // only count, so the page stays 0 throughout.
  screen.clickWhenStill("chatHistoryPreviousPage");
  screen.clickWhenStill("chatHistoryNextPage");
  ASSERT_TRUE(waitFor([&] { return root->property("next").toInt() == 1; }));
  EXPECT_EQ(root->property("previous").toInt(), 0);  // disabled on page 0
  screen.screenshot("director_history_sidebar");

  // Opens c1 while c2 is the current conversation, so the id must come from the clicked row.
  screen.clickWhenStill("conversationTitle");
  ASSERT_TRUE(waitFor([&] { return root->property("opened").toString() == "c1"; }));
}

}  // namespace
}  // namespace vantorel::app
