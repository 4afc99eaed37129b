// The tree page, the sidebar's items and the processing issues sheet under the offscreen
// platform: clicks and hover as a person's, screenshots of each, and the tree page end to end
// over the 10,000-clip catalog.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/detail/detail_overlay_host.h"
#include "app/library/library_grid_model.h"
#include "app/library/library_page.h"
#include "app/library/library_view_model.h"
#include "app/library/processing_failures_model.h"
#include "app/library/sidebar_model.h"
#include "app/library/tree_navigator_model.h"
#include "app/library/tree_row_model.h"
#include "app/progress/motion_preference.h"
#include "app/shell/app_state.h"
#include "app/shell/desktop_files.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/store/catalog_store.h"
#include "failures_fixtures.h"
#include "library_catalog_fixture.h"
#include "library_fixtures.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::FailureSeverity;
using catalogkit::ProcessingTaskType;
using catalogkit::VideoAsset;
using testing::clip;
using testing::QmlScreen;

// A document that places `body` in a plain item filling the window, written to `dir`.
QString hostDocument(const QTemporaryDir& dir, const QString& body) {
  // The body is pasted inside the host Item, so it may begin with property declarations of its
  // own, and "parent" in its top-level elements means that Item. The name Host.qml is fixed, so a
  // second call with the same directory overwrites the first document.
  const QString path = dir.filePath("Host.qml");
  QFile file(path);
  // A non-fatal check, because the ASSERT macros return without a value and cannot be used in a
  // function that returns a QString.
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(("import QtQuick\nimport Vantorel\nItem {\nRectangle { anchors.fill: parent; color: \"#141414\" }\n" +
              body + "\n}\n").toUtf8());
  return QUrl::fromLocalFile(path).toString();
}

// The seed picks the colours and the circle's place, so previews can be told apart in a
// screenshot. Seed 1 gives hues 53 and 193 with the circle at x 260; seed 2 gives hues 106 and 246
// with the circle at x 320. Seeds four apart share the circle's place but not the hues.
void writePreview(const fs::path& file, int seed) {
  fs::create_directories(file.parent_path());
  QImage image(640, 360, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient sky(0, 0, 640, 360);
  sky.setColorAt(0, QColor::fromHsv((seed * 53) % 360, 150, 230));
  sky.setColorAt(1, QColor::fromHsv((seed * 53 + 140) % 360, 200, 80));
  painter.fillRect(image.rect(), sky);
  painter.setBrush(QColor(250, 220, 150));
  painter.drawEllipse(QPoint(200 + (seed % 4) * 60, 140), 50, 50);
  // Painting has to end before the save, so that the file is written from a finished image that no
  // painter still holds.
  painter.end();
  // A failed ASSERT leaves this helper alone: the constructor that called it carries on, and the
  // test then also fails where it waits for the thumbnail.
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "JPG", 85));
}

// Runs the event loop until the condition holds, so animations, timers and loads can make progress
// meanwhile. It returns as soon as that happens; the 15 seconds are spent in full when the
// condition stays false, and the result is then false.
bool settled(const std::function<bool()>& done) { return QTest::qWaitFor(done, 15000); }

// Three levels: Trip/Day 1/Morning, Trip/Day 2, Studio, with previews for two clips.
class TreeScreen : public ::testing::Test {
 protected:
  TreeScreen() : previews_(fs::path(dir_.path().toStdString()) / "Previews") {
    writePreview(previews_ / "a" / "0.jpg", 1);
    writePreview(previews_ / "c" / "0.jpg", 2);
    std::vector<VideoAsset> clips = {
        clip({.file = "/f/harbour_dawn.mov", .catalogPath = "Trip/Day 1/Morning", .category = VideoAsset::Category::aRoll,
              .summary = "Fishing boats leave the harbour at dawn", .duration = 65, .previews = {"a/0.jpg"}}),
        clip({.file = "/f/market.mov", .catalogPath = "Trip/Day 1/Morning", .category = VideoAsset::Category::bRoll, .duration = 3725}),
        clip({.file = "/f/interview.mov", .catalogPath = "Trip/Day 2", .category = VideoAsset::Category::interview,
              .summary = "The captain talks about the weather", .duration = 412, .previews = {"c/0.jpg"}}),
        clip({.file = "/f/studio.mov", .catalogPath = "Studio", .category = VideoAsset::Category::bRoll})};
    // The clips go into the state first, because the rebuild on the next line reads them back from
    // it.
    state_.setAssets(clips);
    viewModel_.rebuildFolderTree(state_.assets(), previews_);
    navigator_.attach(state_, viewModel_);
  }

  // Declaration order matters here: previews_ is computed from dir_ and so must come after it, and
  // navigator_ comes last so that it is destroyed before the state and view model it was attached
  // to.
  QTemporaryDir dir_;
  QTemporaryDir hostDir_;
  fs::path previews_;
  AppState state_;
  LibraryViewModel viewModel_;
  TreeNavigatorModel navigator_;
};

TEST_F(TreeScreen, ScreenshotRowsOpenOnAClickAndClipsOnADoubleClick) {
  QmlScreen screen(hostDocument(hostDir_, "TreeNavigatorView { anchors.fill: parent; navigator: treeNavigator }"), &state_,
                   {{"treeNavigator", &navigator_}}, QSize(1200, 760));
  QSignalSpy opened(&navigator_, &TreeNavigatorModel::assetSelected);
  EXPECT_EQ(screen.require("treeCount")->property("text").toString(), QString("4 videos organized"));
  // Two matches the top-level folders, Trip and Studio; the clips' own video categories would give
  // three.
  EXPECT_EQ(screen.require("statCategories")->property("value").toString(), QString("2"));
  // Five matches the folders counted over the whole tree: Trip, Trip/Day 1, Trip/Day 1/Morning,
  // Trip/Day 2 and Studio.
  EXPECT_EQ(screen.require("statSubcategories")->property("value").toString(), QString("5"));
  EXPECT_EQ(screen.require("statAvgDepth")->property("value").toString(), QString("3 levels"));
  // The tests use item() where an element may be missing, since its result can be null, and
  // require() where the element has to be there.
  EXPECT_TRUE(screen.item("categoryBar_B-Roll"));
  // Two of the four clips, market and studio, are B-Roll, so the fill covers half of the bar. The
  // bar shows a share of the total and not of the largest category, which would fill it
  // completely.
  EXPECT_NEAR(screen.require("categoryBar_B-Roll_fill")->width() / screen.require("categoryBar_B-Roll")->width(), 0.5, 0.01);

  // A single click opens a folder once the double-click interval has passed.
  screen.click("treeRow_Trip_area");
  // Read straight after the click, before the delay can run out, so a folder that opened without
  // waiting would be caught here.
  EXPECT_FALSE(screen.item("treeRow_Trip/Day 1"));
  ASSERT_TRUE(settled([&] { return screen.item("treeRow_Trip/Day 1") != nullptr; }));
  // A double click on a folder changes nothing.
  screen.doubleClick("treeRow_Trip/Day 1_area");
  // The wait outlasts the click delay by 100 ms. A single click still pending from the first half
  // of the double click would have fired by then and opened the folder.
  QTest::qWait(navigator_.rows()->clickDelayMs() + 100);
  EXPECT_FALSE(screen.item("treeRow_Trip/Day 1/Morning"));
  // The model is checked as well as the view, since a missing row could also mean that it has not
  // been created yet. Trip alone in the set shows that the double click neither opened Day 1 nor
  // closed its parent.
  EXPECT_EQ(navigator_.expandedState().expanded(), std::set<std::string>{"Trip"});
  // The chevron opens at once.
  screen.click("treeRow_Trip/Day 1_chevron");
  ASSERT_TRUE(settled([&] { return screen.item("treeRow_Trip/Day 1/Morning") != nullptr; }));
  screen.clickWhenStill("treeRow_Trip/Day 1/Morning_chevron");  // once the rows below have moved into place
  // Clip rows are named after the file's path, while folder rows are named after their catalog
  // path.
  const QString dawn = "treeRow_/f/harbour_dawn.mov";
  ASSERT_TRUE(settled([&] { return screen.item(dawn) != nullptr; }));
  screen.clickWhenStill("treeRow_Trip/Day 2_chevron");
  ASSERT_TRUE(settled([&] { return screen.item("treeRow_/f/interview.mov") != nullptr; }));
  EXPECT_EQ(screen.require(dawn + "_name")->property("text").toString(), QString("harbour_dawn.mov"));
  EXPECT_TRUE(screen.require("treeRow_/f/market.mov_placeholder")->isVisible()) << "no previews: the placeholder";
  // The thumbnail becomes visible some time after its row exists, so this has to wait where the
  // placeholder check above does not.
  ASSERT_TRUE(settled([&] { return screen.require(dawn + "_thumbnail")->isVisible(); }))
      << "the thumbnail lands " << screen.require(dawn)->property("hasThumbnail").toBool() << " "
      << viewModel_.thumbnailCache().previewURLs().size();
  EXPECT_EQ(screen.require("treeRow_Trip/Day 2_count")->property("text").toString(), QString("(1)"));

  // A double click opens a clip once.
  screen.doubleClick(dawn + "_area");
  // Fatal on purpose: the next line indexes the first recorded signal, which would not exist if
  // the count were zero.
  ASSERT_EQ(opened.count(), 1);
  // The first clip given to the fixture is harbour_dawn, the one just double-clicked, so its id is
  // the expected argument.
  EXPECT_EQ(opened[0][0].toString(), QString::fromStdString(state_.assets()[0].id().toString()));
  // Again the wait outlasts the click delay, so a late single click that selected the clip a
  // second time would raise the count to two.
  QTest::qWait(navigator_.rows()->clickDelayMs() + 100);
  EXPECT_EQ(opened.count(), 1);

  // Hover lights the line.
  QQuickItem* area = screen.require("treeRow_/f/interview.mov_area");
  QTest::mouseMove(screen.window(), area->mapToScene(QPointF(200, area->height() / 2)).toPoint());
  // The highlight is polled by its alpha rather than by visibility, because the item can be
  // present while its colour is still transparent.
  ASSERT_TRUE(settled([&] { return screen.require("treeRow_/f/interview.mov_highlight")->property("color").value<QColor>().alphaF() > 0.2; }));
  QTest::qWait(200);
  screen.screenshot("tree_navigator");
}

TEST_F(TreeScreen, AnEmptyLibraryShowsZerosAndNoBars) {
  // The fixture has already attached the navigator to a tree of four clips, so this also covers
  // going from a filled library to an empty one, not just starting empty.
  state_.setAssets({});
  viewModel_.rebuildFolderTree({}, previews_);
  QmlScreen screen(hostDocument(hostDir_, "TreeNavigatorView { anchors.fill: parent; navigator: treeNavigator }"), &state_,
                   {{"treeNavigator", &navigator_}}, QSize(1200, 600));
  EXPECT_EQ(screen.require("treeCount")->property("text").toString(), QString("0 videos organized"));
  // With no clips there is nothing to average, and the card has to show a plain zero.
  EXPECT_EQ(screen.require("statAvgDepth")->property("value").toString(), QString("0 levels"));
  EXPECT_EQ(screen.require("treeList")->property("count").toInt(), 0);
  EXPECT_FALSE(screen.item("categoryBar_B-Roll"));
}

TEST(SidebarItems, ADisabledEntryIsDimAndInertAHoveredActiveOneMovesWithoutGrowing) {
  AppState state;
  QTemporaryDir dir;
  QmlScreen screen(hostDocument(dir, "Column { x: 20; y: 20; width: 248\n"
                                     "SidebarMenuItem { viewType: \"search\"; isDisabled: true }\n"
                                     "SidebarMenuItem { viewType: \"shared\"; isActive: true }\n"
                                     "SidebarMenuItem { viewType: \"scanner\" } }"),
                   &state, {}, QSize(300, 200));
  QQuickItem* disabled = screen.require("sidebarEntry_search");
  // The signal is declared in QML and has no C++ member to point to, so the spy takes it by its
  // string signature.
  QSignalSpy taps(disabled, SIGNAL(tapped()));
  const QColor tint = screen.require("sidebarEntry_search_title")->property("color").value<QColor>();
  // rgb() leaves the alpha out, so this line checks the hue and the next one the dimming.
  EXPECT_EQ(tint.rgb(), QColor(Qt::white).rgb());
  EXPECT_NEAR(tint.alphaF(), 0.25, 0.01);
  // The point is 60 across and 20 down in the entry's own coordinates, mapped to the window
  // because mouse events are sent there.
  const auto hover = [&](const QString& name) {
    QQuickItem* entry = screen.require(name);
    QTest::mouseMove(screen.window(), entry->mapToScene(QPointF(60, 20)).toPoint());
  };
  hover("sidebarEntry_search");
  screen.click("sidebarEntry_search");
  // Nothing may happen: a hover or press would start the entry's 300 ms slide at once. The watch
  // is bounded, as the absence of an event has no signal to wait for.
  QTest::qWait(400);
  EXPECT_FALSE(disabled->property("isHovered").toBool());
  EXPECT_EQ(screen.require("sidebarEntry_search_body")->x(), 0);
  EXPECT_EQ(taps.count(), 0);

  hover("sidebarEntry_shared");
  // The active entry's body slides 4 pixels to the right. The slide is animated, hence the polling
  // and the small tolerance.
  ASSERT_TRUE(settled([&] { return std::abs(screen.require("sidebarEntry_shared_body")->x() - 4) < 0.05; }));
  // Read after the slide has arrived, so growth running alongside it would already show as a scale
  // above 1.
  EXPECT_EQ(screen.require("sidebarEntry_shared_body")->scale(), 1);
  EXPECT_FALSE(screen.require("sidebarEntry_shared_hoverPlate")->isVisible());
  hover("sidebarEntry_scanner");
  // An entry that is not active reacts the other way: it grows by two percent and shows its hover
  // plate.
  ASSERT_TRUE(settled([&] { return std::abs(screen.require("sidebarEntry_scanner_body")->scale() - 1.02) < 0.001; }));
  EXPECT_TRUE(screen.require("sidebarEntry_scanner_hoverPlate")->isVisible());
  QSignalSpy scannerTaps(screen.require("sidebarEntry_scanner"), SIGNAL(tapped()));
  screen.click("sidebarEntry_scanner");
  EXPECT_EQ(scannerTaps.count(), 1);
}

TEST(SidebarItems, StatisticsKeepTheirDigitsAndTheShareMenuNeedsAnAction) {
  AppState state;
  QTemporaryDir dir;
  // A default-constructed QLocale takes the current default, so this keeps the locale that has to
  // be put back.
  const QLocale before;
  // German groups digits with dots, so a number formatted through the locale would read 1.234.567.
  // The document has to be built while this default is in force for the check to mean anything.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  QmlScreen screen(hostDocument(dir, "Column { x: 20; y: 20; width: 248; spacing: 12\n"
                                     "AnalysisStatsCard { videos: 1234567; descriptions: 0; categories: 6 }\n"
                                     "SidebarFolderItem { folderId: \"plain\"; title: \"Plain\"; assetCount: 0 }\n"
                                     "SidebarFolderItem { folderId: \"shared\"; title: \"Shared trip\"; isShared: true; "
                                     "canShare: true; assetCount: 12 } }"),
                   &state, {}, QSize(300, 300));
  // The default locale belongs to the whole process. Restoring it before the first check means
  // that a failed ASSERT further down cannot leave German set for later tests.
  QLocale::setDefault(before);
  EXPECT_EQ(screen.require("statRow_Videos Scanned_value")->property("text").toString(), QString("1234567"));
  // A zero has to appear as a digit and not as an empty value; the folder count below follows the
  // same rule.
  EXPECT_EQ(screen.require("statRow_AI Processed_value")->property("text").toString(), QString("0"));
  EXPECT_EQ(screen.require("folderRow_plain_count")->property("text").toString(), QString("0"));
  EXPECT_FALSE(screen.require("folderRow_plain_shared")->isVisible());
  EXPECT_TRUE(screen.require("folderRow_shared_shared")->isVisible());

  const auto rightClick = [&](const QString& name) {
    QQuickItem* label = screen.require(name);
    QTest::mouseClick(screen.window(), Qt::RightButton, Qt::NoModifier, label->mapToScene(QPointF(40, 14)).toPoint());
  };
  rightClick("folderRow_plain_label");
  // Nothing may open: a menu is made in the click's own event handling, so a bounded watch of a
  // few frames suffices.
  QTest::qWait(100);
  // The menu is searched for by object name among the root's QObject children, so one that was
  // created but never shown would be found too.
  EXPECT_FALSE(screen.root()->findChild<QObject*>("folderRow_plain_menu")) << "no menu at all";
  rightClick("folderRow_shared_label");
  QObject* menu = nullptr;
  // The lambda stores what it finds, so the pointer is set once the wait succeeds. Existing and
  // being open are separate steps, hence the second wait on visibility.
  ASSERT_TRUE(settled([&] { return (menu = screen.root()->findChild<QObject*>("folderRow_shared_menu")) != nullptr; }));
  ASSERT_TRUE(settled([&] { return menu->property("visible").toBool(); }));
  QObject* share = screen.root()->findChild<QObject*>("folderRow_shared_menu_share");
  ASSERT_TRUE(share);
  // The label ends in the single ellipsis character, not three full stops.
  EXPECT_EQ(share->property("text").toString(), QString::fromUtf8("Share\u2026"));
  QSignalSpy shares(screen.require("folderRow_shared"), SIGNAL(share()));
  // This raises the entry's signal by name, so it checks the link from the menu entry to the
  // folder row's share() but not the pointer's path to the entry.
  QMetaObject::invokeMethod(share, "triggered");
  EXPECT_EQ(shares.count(), 1);
}

class ReadyCard : public ::testing::Test {
 protected:
  // The motion preference is one object shared by the process. TearDown also runs after a failed
  // ASSERT, so reduced motion cannot leak into the next test.
  void TearDown() override { MotionPreference::shared().setReduceMotion(false); }
};

TEST_F(ReadyCard, PulsesUnlessReduceMotionAndTurnsTheFlagOnOnce) {
  AppState state;
  QTemporaryDir dir;
  // The host closes a loop: the card announces the pulse, the handler sets the flag, and the flag
  // comes back through readyPulse. A card that announced again when the flag changed would push
  // starts above 1.
  QmlScreen screen(hostDocument(dir, "property bool pulse: false\nproperty int starts: 0\n"
                                     "ReadyToSearchCard { x: 20; y: 20; width: 248; readyPulse: parent.pulse;"
                                     " onPulseStarted: { parent.pulse = true; parent.starts++ } }"),
                   &state, {}, QSize(300, 120));
  EXPECT_TRUE(screen.root()->property("pulse").toBool()) << "on screen, the card starts the pulse";
  QObject* pulse = screen.root()->findChild<QObject*>("readyPulseAnimation");
  ASSERT_TRUE(pulse);
  EXPECT_TRUE(pulse->property("running").toBool());
  // Time moves by hand here, so the animation is read at a known 1000 ms, however slowly the test
  // runs.
  screen.clock().advance(1000);
  QQuickItem* dot = screen.require("readyDot");
  EXPECT_NEAR(dot->opacity(), 0.4, 0.02);
  EXPECT_NEAR(dot->scale(), 1.2, 0.01);

  MotionPreference::shared().setReduceMotion(true);
  // No event loop runs between the setting and these checks, so the animation has to stop and the
  // dot return to its resting look within the call itself.
  EXPECT_FALSE(pulse->property("running").toBool());
  EXPECT_EQ(dot->opacity(), 1);
  EXPECT_EQ(dot->scale(), 1);
  // Time goes on after the stop, to show that the dot stays at rest and that nothing restarts the
  // animation.
  screen.clock().advance(1500);
  EXPECT_EQ(dot->opacity(), 1);
  EXPECT_EQ(screen.root()->property("starts").toInt(), 1);
}

TEST_F(ReadyCard, OnScreenWithThePulseAlreadyOnItShowsThePulsedLookWithoutAnimating) {
  AppState state;
  QTemporaryDir dir;
  QmlScreen screen(hostDocument(dir, "ReadyToSearchCard { x: 20; y: 20; width: 248; readyPulse: true }"), &state, {},
                   QSize(300, 120));
  QObject* pulse = screen.root()->findChild<QObject*>("readyPulseAnimation");
  ASSERT_TRUE(pulse);
  EXPECT_FALSE(pulse->property("running").toBool());
  QQuickItem* dot = screen.require("readyDot");
  // The tolerance is far tighter than in the test above, because the value is set directly and not
  // sampled from a running animation.
  EXPECT_NEAR(dot->opacity(), 0.4, 1e-6);
  EXPECT_NEAR(dot->scale(), 1.2, 1e-6);
}

// Studio (shared), Trip with two days, a described clip: every part of the sidebar.
class SidebarScreen : public ::testing::Test {
 protected:
  // The sidebar is built on the state and the view model, so both must be declared before it and
  // outlive it.
  SidebarScreen() : sidebar_(state_, viewModel_) {}

  AppState state_;
  LibraryViewModel viewModel_;
  SidebarModel sidebar_;
  QTemporaryDir dir_;
};

TEST_F(SidebarScreen, ScreenshotsBeforeTheScanAndOnTheLibraryPage) {
  QmlScreen screen(hostDocument(dir_, "SidebarView { height: parent.height; sidebar: sidebarModel }"), &state_,
                   {{"sidebarModel", &sidebar_}}, QSize(288, 760));
  EXPECT_TRUE(screen.require("sidebarEntry_descriptions")->property("isDisabled").toBool());
  // Before a scan the card may be absent or merely hidden. The first half of the condition also
  // keeps the second from calling through a null pointer.
  EXPECT_FALSE(screen.item("analysisStatsCard") && screen.item("analysisStatsCard")->isVisible());
  QTest::qWait(300);
  screen.screenshot("sidebar_unscanned");

  state_.setAssets({clip({.file = "/f/a.mov", .catalogPath = "Trip/Day 1", .summary = "described"}),
                    clip({.file = "/f/b.mov", .catalogPath = "Trip/Day 2", .summary = "described"}),
                    clip({.file = "/f/c.mov", .catalogPath = "Studio", .category = VideoAsset::Category::interview})});
  // The previews folder need not exist, since none of these clips lists a preview.
  viewModel_.rebuildFolderTree(state_.assets(), "/previews");
  sidebar_.setSharedFolderIDs({"Studio"});
  state_.setCurrentView(ViewType::descriptions);
  // Selecting Trip also unfolds it, which is why the row of its subfolder Day 1 is awaited next.
  sidebar_.toggleFolderSelection("Trip");
  ASSERT_TRUE(settled([&] { return screen.item("folderRow_Trip/Day 1") != nullptr; }));
  // The highlight sits on the active entry and follows it to the tree page's.
  QQuickItem* highlight = screen.require("activeTabHighlight");
  QQuickItem* library = screen.require("sidebarEntry_descriptions");
  // The entry's origin is mapped into the sidebar's coordinates before comparing, as y() is
  // relative to an item's own parent and the entry may sit deeper than the highlight.
  ASSERT_TRUE(settled([&] { return std::abs(highlight->y() - library->mapToItem(screen.require("sidebarView"), QPointF()).y()) < 0.5; }));
  QQuickItem* shared = screen.require("sidebarEntry_shared");
  QTest::mouseMove(screen.window(), shared->mapToScene(QPointF(60, 20)).toPoint());
  EXPECT_TRUE(settled([&] { return screen.require("analysisStatsCard")->isVisible(); }));
  EXPECT_EQ(screen.require("statRow_Videos Scanned_value")->property("text").toString(), QString("3"));
  screen.screenshot("sidebar_library_folders");

  // Off the Library page the folder list folds away and the tree entry is in view.
  state_.setCurrentView(ViewType::scanner);
  QQuickItem* tree = screen.require("sidebarEntry_tree");
  EXPECT_FALSE(tree->property("isDisabled").toBool());
  screen.clickWhenStill("sidebarEntry_tree");
  EXPECT_EQ(state_.currentView(), ViewType::tree);
  ASSERT_TRUE(settled([&] {
    return screen.require("sidebarView")->property("activeEntry").value<QObject*>() == tree && highlight->opacity() == 1;
  }));
}

class FailuresSheet : public ::testing::Test {
 protected:
  FailuresSheet() : root_(dir_.path().toStdString()) {
    // One byte is enough, because the file merely has to exist for the reveal. The long path below
    // is deliberately left without a file.
    std::ofstream(root_ / "harbour_dawn.mov") << "x";
    const std::string longPath = (root_ / "Projects" / "Client work" / "2024 Coastal documentary" / "Raw footage" /
                                  "Card 03 from the second camera body" / "Interviews with the harbour master and the fishing crews" /
                                  "Selects for the first rough cut" / "A003C012_240501_R1AB_interview.mov").string();
    // Four tasks make three rows, since the two for harbour_dawn.mov share one. Row 0 is that
    // file, row 1 the degraded long path, and row 2 the clip with a name but no path. Counted by
    // row this gives 2 failed and 1 degraded, although three tasks are marked failed.
    state_.setFailedTasks({
        testing::task((root_ / "harbour_dawn.mov").string(), FailureSeverity::failed, ProcessingTaskType::description,
                      "The description model ran out of memory."),
        testing::task((root_ / "harbour_dawn.mov").string(), FailureSeverity::failed, ProcessingTaskType::embedding),
        testing::task(longPath, FailureSeverity::degraded, ProcessingTaskType::scenes,
                      "Described, but the scene breakdown could not be read: the model's answer ended early."),
        testing::task("", FailureSeverity::failed, ProcessingTaskType::folderPlan, "No folder plan came back.", "lost_clip.mov"),
    });
  }
  // The actions are static and outlive the test. Without this reset, later tests would go on using
  // the lambda that holds a connection to this test's bus.
  ~FailuresSheet() override { ProcessingFailuresModel::setActions(ProcessingFailuresModel::defaultActions()); }

  QTemporaryDir dir_;
  QTemporaryDir hostDir_;
  fs::path root_;
  AppState state_;
};

TEST_F(FailuresSheet, ScreenshotRevealReachesTheFileManagerAndReturnCloses) {
  testing::PrivateSessionBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
  QDBusConnection service = bus.connect("file-manager");
  testing::FileManagerStandIn manager;
  ASSERT_TRUE(manager.registerOn(service));
  QDBusConnection client = bus.connect("client");
  // The lambda keeps its own copy of the client connection, so reveals go out on the private bus.
  // The second action is replaced by one that does nothing.
  ProcessingFailuresModel::setActions({[client](const fs::path& f) { revealInFileManager(f, client); },
                                       [](const fs::path&) {}});

  QmlScreen screen(hostDocument(hostDir_, "ContentView { id: content; anchors.fill: parent; showFailuresSheet: true }"),
                   &state_, {}, QSize(1100, 700));
  QQuickItem* content = screen.require("contentView");
  ASSERT_TRUE(screen.item("processingFailuresSheet"));
  EXPECT_EQ(screen.require("failuresSummary")->property("text").toString(), QString::fromUtf8("2 failed \u00B7 1 degraded"));
  // The last row is awaited first, as the checks that follow read all three.
  ASSERT_TRUE(settled([&] { return screen.item("failedTaskRow_2") != nullptr; }));
  EXPECT_TRUE(screen.require("failedTaskRow_1_degraded")->isVisible());
  EXPECT_FALSE(screen.require("failedTaskRow_0_degraded")->isVisible());
  EXPECT_FALSE(screen.require("failedTaskRow_2_path")->isVisible()) << "no path, no path line";
  EXPECT_FALSE(screen.item("failedTaskRow_2_reveal")) << "and no buttons";
  const QString shownPath = screen.require("failedTaskRow_1_path")->property("text").toString();
  // Just five characters are compared at the start, because where the middle is cut depends on the
  // room the row has.
  EXPECT_TRUE(shownPath.startsWith(QString::fromStdString(root_.string()).left(5)));
  EXPECT_TRUE(shownPath.endsWith("interview.mov")) << "shortened in the middle: " << shownPath.toStdString();
  EXPECT_TRUE(shownPath.contains(QChar(0x2026))) << shownPath.toStdString();

  screen.click("failedTaskRow_0_reveal");
  // The call crosses the bus, so it arrives some time after the click has returned.
  ASSERT_TRUE(settled([&] { return !manager.calls.isEmpty(); }));
  EXPECT_EQ(manager.calls, QList<QStringList>{{QUrl::fromLocalFile(QString::fromStdString((root_ / "harbour_dawn.mov").string())).toString(QUrl::FullyEncoded)}});
  screen.click("failedTaskRow_1_reveal");  // the long path is not on this disk
  // The bus keeps one connection's calls in order: once this reveal arrives, any call the one
  // before had sent would have arrived before it.
  screen.click("failedTaskRow_0_reveal");
  ASSERT_TRUE(settled([&] { return manager.calls.size() >= 2; }));
  // Three reveals were clicked, rows 0, 1 and 0 again, and two calls arrived. A call for the
  // missing file would have come in between and made it three.
  EXPECT_EQ(manager.calls.size(), 2);
  EXPECT_EQ(manager.calls.back(), manager.calls.front());

  // Moves the pointer off the buttons, so that the screenshot shows none of them hovered.
  QTest::mouseMove(screen.window(), QPoint(5, 5));
  QTest::qWait(100);
  screen.screenshot("processing_failures_sheet");
  // Keys reach the active window (an X server without a window manager activates none itself).
  screen.window()->requestActivate();
  EXPECT_TRUE(QTest::qWaitForWindowActive(screen.window()));
  // Return can close the sheet only if the sheet holds the keyboard focus, so this is checked
  // before the key is sent.
  EXPECT_TRUE(screen.require("processingFailuresSheet")->hasActiveFocus());
  screen.key(Qt::Key_Return);
  // The flag drops while the key is handled, but the sheet item itself may take longer to go,
  // hence the wait on the next line.
  EXPECT_FALSE(content->property("showFailuresSheet").toBool());
  ASSERT_TRUE(settled([&] { return screen.item("processingFailuresSheet") == nullptr; }));
}

// The tree page of the main window over the real catalog: the page lists it, a folder opens and
// a double-clicked clip opens its pane.
class TreePageEndToEnd : public ::testing::Test {
 protected:
  TreePageEndToEnd()
      : previews_(fs::path(dir_.path().toStdString()) / "Previews"),
        defaults_(dir_.filePath("defaults.json")) {
    LibraryGridModel::Dependencies deps;
    deps.read = LibraryGridModel::catalogPageRead(testing::libraryCatalogFixture());
    deps.readOne = LibraryGridModel::catalogClipRead(testing::libraryCatalogFixture());
    deps.previewsFolder = previews_;
    // The grid is built before the page because the page takes a reference to it.
    grid_ = std::make_unique<LibraryGridModel>(deps);
    page_ = std::make_unique<LibraryPage>(state_, viewModel_, *grid_, previews_);
    DetailOverlayHost::Dependencies hostDeps;
    hostDeps.readOne = LibraryGridModel::catalogClipRead(testing::libraryCatalogFixture());
    hostDeps.allAssets = [this] { return state_.assets(); };
    hostDeps.previewsRoot = previews_;
    hostDeps.pane = DetailOverlayHost::applicationPaneDependencies(nullptr, nullptr, nullptr);
    // Set after the pane's dependencies are assigned, since that assignment replaces the whole
    // struct and would drop an earlier value. The settings live in the temporary directory, so the
    // user's own are left alone.
    hostDeps.pane.defaults = &defaults_;
    host_ = std::make_unique<DetailOverlayHost>(hostDeps);
    catalogkit::CatalogStore store(testing::libraryCatalogFixture());
    // Unlike TreeScreen, this fixture does not call rebuildFolderTree. The page objects built
    // above have to bring the tree up from the clips set here.
    state_.setAssets(store.allAssetsForLibrary());
    // The clips of "Trip 3/Day 3" get their first preview.
    int seed = 0;
    for (const VideoAsset& c : state_.assets()) {
      // front() needs a non-empty list, so the clips in this folder must name at least one
      // preview. The image is written under exactly that relative path, where the lookup expects
      // it.
      if (c.catalogRelativePath == "Trip 3/Day 3") writePreview(previews_ / c.insights.previewImagePaths.front(), seed++);
    }
  }

  // dir_ comes first because previews_ and defaults_ are built from its path. The grid is declared
  // before the page and so outlives it. The host comes last and is destroyed first, as it holds a
  // pointer to defaults_ and a lambda that reads state_.
  QTemporaryDir dir_;
  QTemporaryDir hostDir_;
  fs::path previews_;
  AppState state_;
  LibraryViewModel viewModel_;
  std::unique_ptr<LibraryGridModel> grid_;
  std::unique_ptr<LibraryPage> page_;
  UserDefaults defaults_;
  std::unique_ptr<DetailOverlayHost> host_;
};

TEST_F(TreePageEndToEnd, ScreenshotTheCatalogsTreeAFolderOpensAndADoubleClickOpensTheClip) {
  QmlScreen screen(hostDocument(hostDir_, "ContentView { anchors.fill: parent; library: libraryPage; detailHost: overlayHost }"),
                   &state_, {{"libraryPage", page_.get()}, {"overlayHost", host_.get()}}, QSize(1440, 900));
  screen.click("sidebarEntry_tree");
  ASSERT_TRUE(screen.item("page_tree"));
  EXPECT_EQ(screen.require("treeCount")->property("text").toString(), QString("10000 videos organized"));
  ASSERT_TRUE(settled([&] { return screen.item("treeRow_Trip 3") != nullptr; }));
  EXPECT_EQ(screen.require("sidebarView")->property("activeEntry").value<QObject*>(), screen.require("sidebarEntry_tree"));

  screen.click("treeRow_Trip 3_chevron");
  ASSERT_TRUE(settled([&] { return screen.item("treeRow_Trip 3/Day 3") != nullptr; }));
  // This click lands on the row itself and not the chevron, so the folder opens after the click
  // delay and the wait below covers that too.
  screen.click("treeRow_Trip 3/Day 3_area");
  // clip 3 is the first clip of Trip 3/Day 3.
  const QString first = "treeRow_day3/clip3.mov";
  ASSERT_TRUE(settled([&] { return screen.item(first) != nullptr; }));
  ASSERT_TRUE(settled([&] { return screen.require(first + "_thumbnail")->isVisible(); }));
  QTest::qWait(300);
  screen.screenshot("tree_page");

  screen.doubleClick(first + "_area");
  QQuickItem* content = screen.require("contentView");
  const VideoAsset* clip3 = nullptr;
  for (const VideoAsset& c : state_.assets()) {
    if (c.relativePath == "day3/clip3.mov") clip3 = &c;
  }
  // Fatal, because the pointer stays null if the catalog holds no such clip and the next line
  // dereferences it.
  ASSERT_TRUE(clip3);
  const QString id = QString::fromStdString(clip3->id().toString());
  // The window's property and the host are read separately, so a selection that reached just one
  // of them would be noticed.
  EXPECT_EQ(content->property("selectedAsset").toString(), id);
  EXPECT_EQ(host_->selectedAsset(), id);
  // The selection is immediate, but the pane is built and placed in its slot later, so both
  // conditions are awaited together.
  ASSERT_TRUE(settled([&] { return host_->pane() && !screen.require("detailOverlaySlot")->childItems().isEmpty(); }));
  QTest::qWait(300);
  screen.screenshot("tree_page_clip_opened");
  host_->close();

  // Another visit starts with every folder closed.
  state_.setCurrentView(ViewType::descriptions);
  state_.setCurrentView(ViewType::tree);
  ASSERT_TRUE(settled([&] { return screen.item("treeRow_Trip 3") != nullptr; }));
  // Day 3 was on show during the first visit, so its absence now means that Trip 3 was closed
  // again. The row of Trip 3 is at the top level and is listed either way.
  EXPECT_FALSE(screen.item("treeRow_Trip 3/Day 3"));
}

}  // namespace
}  // namespace vantorel::app
