// The library page's views under the offscreen platform: the search field's debounce, the
// header popovers, the card's hover, and screenshots of the page over the 10,000-clip catalog.
#include <gtest/gtest.h>

#include "player/wait_for.h"

#include <QFile>
#include <QImage>
#include <QUrl>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/library/card_loader.h"
#include "app/library/library_grid_model.h"
#include "app/library/library_page.h"
#include "app/shell/app_state.h"
#include "app/shell/card_image_cache.h"
#include "catalogkit/store/catalog_store.h"
#include "library_catalog_fixture.h"
#include "qml_screen.h"

#include <QLinearGradient>
#include <memory>

namespace vantorel::app {
namespace {

using vantorel::app::testing::waitFor;

using testing::QmlScreen;

// Sends one key click per character, so the field sees a change for each letter instead of a
// finished word. The field must already have the focus, which both callers get by clicking it
// first. toLatin1 gives 0 for a character outside Latin-1, so pass Latin-1 text.
void typeText(QmlScreen& screen, const QString& text) {
  for (const QChar c : text) QTest::keyClick(screen.window(), c.toLatin1());
}

TEST(LibrarySearchBar, CommitsOnce300msAfterTheLastKeystrokeAsTyped) {
  AppState state;
  QmlScreen screen("qrc:/Vantorel/qml/library/LibrarySearchBar.qml", &state, {}, QSize(600, 80));
  // The debounce is stepped through this clock instead of by waiting, which is what lets the test
  // tell 299 ms from 300 ms.
  testing::TestClock& clock = screen.clock();
  QSignalSpy commits(screen.root(), SIGNAL(commit(QString)));
  screen.click("librarySearchField");
  // The keys fall at 0, 100 and 200 ms. Had the wait run from the first key, a commit would be due
  // at 300 ms and would already be counted at 499 ms below. Restarted by the last key, it is due
  // at 500 ms.
  QTest::keyClick(screen.window(), ' ');
  clock.advance(100);
  QTest::keyClick(screen.window(), 'a');
  clock.advance(100);
  QTest::keyClick(screen.window(), 'b');
  clock.advance(299);
  EXPECT_EQ(commits.count(), 0);
  clock.advance(1);
  ASSERT_EQ(commits.count(), 1);
  EXPECT_EQ(commits[0][0].toString(), QString(" ab")) << "not trimmed";

  // Clearing commits the empty text, 300 ms later; Return commits nothing early.
  QTest::keyClick(screen.window(), Qt::Key_Return);
  // Three backspaces take " ab" to empty, one for the leading space too. They share one clock
  // time, so they settle as a single commit, and the total of 2 shows that Return added none.
  for (int i = 0; i < 3; ++i) QTest::keyClick(screen.window(), Qt::Key_Backspace);
  clock.advance(300);
  ASSERT_EQ(commits.count(), 2);
  EXPECT_EQ(commits[1][0].toString(), QString());
}

TEST(LibrarySearchBar, AnEmptyCommittedQueryFromElsewhereEmptiesTheField) {
  AppState state;
  QmlScreen screen("qrc:/Vantorel/qml/library/LibrarySearchBar.qml", &state, {}, QSize(600, 80));
  QObject* bar = screen.root();
  QQuickItem* field = screen.require("librarySearchField");
  bar->setProperty("committedQuery", "boats");
  EXPECT_EQ(field->property("text").toString(), QString()) << "the field starts empty";
  screen.click("librarySearchField");
  typeText(screen, "rain");
  // A non-empty query set from outside leaves the typed "rain" alone, just as "boats" left the
  // empty field empty. The switch to an empty query below is what clears the field.
  bar->setProperty("committedQuery", "harbour");
  EXPECT_EQ(field->property("text").toString(), QString("rain"));
  bar->setProperty("committedQuery", "");
  EXPECT_EQ(field->property("text").toString(), QString());
}

// A document that places `body` at the top left of a plain item, written to `dir`.
QString hostDocument(const QTemporaryDir& dir, const QString& body) {
  // The name is fixed, so a second call on the same directory overwrites the first document. The
  // directory must outlive the screen's loading of the returned URL, as QTemporaryDir removes its
  // contents when destroyed.
  const QString path = dir.filePath("Host.qml");
  QFile file(path);
  // EXPECT, not ASSERT: a gtest ASSERT returns without a value, which does not compile in a
  // function that returns a string.
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(("import QtQuick\nimport Vantorel\nItem {\n" + body + "\n}\n").toUtf8());
  return QUrl::fromLocalFile(path).toString();
}

TEST(LibraryHeaderButtons, RowsSetTheValueAndClose) {
  AppState state;
  QTemporaryDir dir;
  QmlScreen screen(hostDocument(dir, "CategoryFilterButton { x: 20; y: 20 }"), &state, {}, QSize(400, 400));
  QObject* button = screen.require("categoryFilterButton");
  QSignalSpy chosen(button, SIGNAL(choose(QString)));
  EXPECT_EQ(screen.require("categoryFilterButton_title")->property("text").toString(), QString("Filter"));

  screen.click("categoryFilterButton");
  ASSERT_TRUE(button->property("showPopover").toBool());
  // The popover's rows may not exist yet when showPopover turns true, so the test polls for the
  // row before clicking it.
  ASSERT_TRUE(waitFor([&] { return screen.item("categoryRow_Interview"); }));
  screen.click("categoryRow_Interview");
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen[0][0].toString(), QString("Interview"));
  ASSERT_TRUE(waitFor([&] { return !button->property("showPopover").toBool(); }));

  // The button reports a choice through its signal; here the test plays the owner and writes the
  // choice back. The title then reads "Interview" in place of "Filter".
  button->setProperty("selected", "Interview");
  EXPECT_EQ(screen.require("categoryFilterButton_title")->property("text").toString(), QString("Interview"));
  screen.click("categoryFilterButton");
  ASSERT_TRUE(waitFor([&] { return screen.item("categoryRow_all"); }));
  screen.screenshot("library_category_popover");
  screen.click("categoryRow_all");
  ASSERT_EQ(chosen.count(), 2);
  EXPECT_EQ(chosen[1][0].toString(), QString()) << "\"All Categories\" is no category";
}

// A preview picture as the scanner writes them: a JPEG of a frame-sized picture.
void writePreview(const std::filesystem::path& file, int seed) {
  // QImage::save does not create missing folders.
  std::filesystem::create_directories(file.parent_path());
  QImage image(640, 360, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient sky(0, 0, 640, 360);
  // The modulo keeps the hue within 0 to 359 for any seed from 0 up: seed 10 gives 370 % 360 = 10,
  // and the lower corner's colour lies 120 degrees further on.
  sky.setColorAt(0, QColor::fromHsv((seed * 37) % 360, 160, 220));
  sky.setColorAt(1, QColor::fromHsv((seed * 37 + 120) % 360, 200, 90));
  painter.fillRect(image.rect(), sky);
  painter.setBrush(QColor(20, 20, 30));
  painter.drawRect(0, 250, 640, 110);
  painter.setBrush(QColor(250, 220, 150));
  // The disc's centre moves through five places, x = 160 to 480: seed 7 gives 160 + 2 * 80 = 320.
  // Neighbouring frames therefore differ in shape as well as in colour.
  painter.drawEllipse(QPoint(160 + (seed % 5) * 80, 120), 40, 40);
  // Painting has to be finished before the image is saved.
  painter.end();
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "JPG", 85));
}

// Member order matters: previews_ is computed from dir_, and page_ holds on to the state, view
// model and grid it is built with. Declared last, page_ is destroyed first.
class LibraryScreenshot : public ::testing::Test {
 protected:
  LibraryScreenshot() : previews_(std::filesystem::path(dir_.path().toStdString()) / "Previews") {
    LibraryGridModel::Dependencies deps;
    deps.read = LibraryGridModel::catalogPageRead(testing::libraryCatalogFixture());
    deps.readOne = LibraryGridModel::catalogClipRead(testing::libraryCatalogFixture());
    deps.previewsFolder = previews_;
    grid_ = std::make_unique<LibraryGridModel>(deps);
    page_ = std::make_unique<LibraryPage>(state_, viewModel_, *grid_, previews_);
    // The spy must exist before setAssets starts the load. QSignalSpy::wait is satisfied by a
    // signal that comes while it waits, so the page has to arrive through the event loop and not
    // within setAssets itself.
    QSignalSpy shown(grid_.get(), &LibraryGridModel::pageShown);
    catalogkit::CatalogStore store(testing::libraryCatalogFixture());
    state_.setAssets(store.allAssetsForLibrary());
    EXPECT_TRUE(shown.wait(20000));
    // The first page's clips get their preview JPEGs (two frames each).
    int seed = 0;
    for (const auto& clip : grid_->records()) {
      for (const QString& path : LibraryGridModel::framePaths(clip, previews_, false)) writePreview(path.toStdString(), seed++);
    }
    state_.setCurrentView(ViewType::descriptions);
  }

  QTemporaryDir dir_;
  std::filesystem::path previews_;
  AppState state_;
  LibraryViewModel viewModel_;
  std::unique_ptr<LibraryGridModel> grid_;
  std::unique_ptr<LibraryPage> page_;
};

TEST_F(LibraryScreenshot, PageHoveredCardPopoversAndSidebarOverTheCatalog) {
  // This directory holds the host document; the preview JPEGs live in the fixture's dir_.
  QTemporaryDir dir;
  QmlScreen screen(hostDocument(dir, "Rectangle { anchors.fill: parent; color: \"black\" }\n"
                                "ContentView { anchors.fill: parent; library: libraryPage }"), &state_,
                   {{"libraryPage", page_.get()}}, QSize(1440, 900));
  QQuickItem* count = screen.require("libraryCount");
  EXPECT_EQ(count->property("text").toString(), QString("10000 videos"));
  // 28 cards make a page: 357 full pages hold 9996 clips, and the last 4 need page 358.
  EXPECT_EQ(screen.require("pageLabel")->property("text").toString(), QString("Page 1 of 358"));

  // Only the cards in view have delegates, and their frames arrive from the JPEGs.
  const QString firstID = QString::fromStdString(grid_->records()[0].id().toString());
  QQuickItem* first = screen.require("card_" + firstID);
  auto* loader = first->property("loader").value<CardLoader*>();
  ASSERT_TRUE(loader);
  ASSERT_TRUE(waitFor([&] { return loader->frameCount() == 2; }, 10000));
  int cards = 0;
  // A clip without a delegate has no item of its name and adds 0, so the sum is the number of
  // cards really built. It must stay below the page's 28.
  for (const auto& clip : grid_->records()) cards += screen.item("card_" + QString::fromStdString(clip.id().toString())) ? 1 : 0;
  EXPECT_GT(cards, 0);
  EXPECT_LT(cards, 28);
  QTest::qWait(500);  // the entrances
  screen.screenshot("library_page");

  // Hover scrubs: 60 points in shows the second of two frames.
  const QPointF inside = first->mapToScene(QPointF(150, 60));
  QTest::mouseMove(screen.window(), inside.toPoint());
  ASSERT_TRUE(waitFor([&] { return first->property("isHovered").toBool(); }));
  EXPECT_TRUE(waitFor([&] { return first->property("hoverFrameIdx").toInt() == 1; }));
  EXPECT_TRUE(waitFor([&] { return screen.require("selectionMark")->property("opacity").toDouble() > 0; }));
  screen.screenshot("library_card_hover");
  // The far corner of the 1440 x 900 window lies off the card, so the hover ends and the frame
  // index falls back to 0.
  QTest::mouseMove(screen.window(), QPoint(1430, 890));
  ASSERT_TRUE(waitFor([&] { return !first->property("isHovered").toBool(); }));
  EXPECT_EQ(first->property("hoverFrameIdx").toInt(), 0);

  // A typed query narrows the count once it settles.
  screen.click("librarySearchField");
  typeText(screen, "harbour");
  // A loaded machine may let the debounce fire mid-word first; the whole word comes after it.
  ASSERT_TRUE(waitFor([&] { return viewModel_.debouncedSearchQuery() == QString("harbour"); }, 5000));
  // Both sides are read afresh on each poll, so the wait ends when label and page agree. They
  // could also agree on the unfiltered 10000, which the next check rules out.
  ASSERT_TRUE(waitFor([&] { return count->property("text").toString() == QString::number(page_->filteredCount()) + " videos"; }, 5000));
  EXPECT_LT(page_->filteredCount(), 10000);

  screen.click("sortOrderButton");
  ASSERT_TRUE(waitFor([&] { return screen.item("sortRow_4"); }));
  QTest::qWait(100);
  screen.screenshot("library_sort_popover");
  screen.click("sortRow_4");
  EXPECT_EQ(viewModel_.sortOrder(), DescriptionSortOrder::nameAZ);

  // A sidebar folder filters the grid.
  viewModel_.setDebouncedSearchQuery("");
  ASSERT_TRUE(waitFor([&] { return screen.item("folderRow_Trip 3"); }));
  screen.click("folderRow_Trip 3_label");
  ASSERT_TRUE(viewModel_.selectedFolderNode());
  EXPECT_EQ(viewModel_.selectedFolderNode()->id, "Trip 3");
  ASSERT_TRUE(waitFor([&] { return count->property("text").toString() == QString::number(page_->filteredCount()) + " videos"; }));
  // The search was emptied first, so a count below 10000 now comes from the folder.
  EXPECT_LT(page_->filteredCount(), 10000);
  // The chevron was not clicked: selecting the folder is enough to list its sub-folder.
  ASSERT_TRUE(waitFor([&] { return screen.item("folderRow_Trip 3/Day 3"); }));
  QTest::qWait(300);
  screen.screenshot("library_sidebar_folder");
}

}  // namespace
}  // namespace vantorel::app
