/*
 * Loads onboarding pages from QML into a test window and checks what is drawn: opacities,
 * positions, texts and sizes. A PageScreen writes a small host file around a single page, keeps it
 * inactive at first and steps the screen's clock, so a test turns the page on, advances by the
 * script's waits and reads items found by name. A later test walks the whole introduction and
 * compares timer and script counts with those taken before it. The reduce-motion setting and the
 * timer source are shared by the process, so one test can affect the next.
 */
#include <gtest/gtest.h>

#include <QQmlProperty>
#include <QFile>
#include <QPointer>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

#include "app/onboarding/onboarding_demos.h"
#include "app/progress/motion_preference.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

using testing::QmlScreen;

// Sets the shared preference for one scope. The destructor writes false and not the earlier value,
// so nesting two of these would switch the setting off when the inner one ends. Declare it before
// the page: locals are destroyed in reverse order, so the setting then holds for the page's whole
// life.
struct ReduceMotion {
  explicit ReduceMotion(bool on) { MotionPreference::shared().setReduceMotion(on); }
  ~ReduceMotion() { MotionPreference::shared().setReduceMotion(false); }
};

int liveTimers() { return TimerSource::animationTimers()->liveTimers(); }

// One onboarding page alone in a window, inactive until the test turns it on, on the test clock.
struct PageScreen {
  // Declared before screen so that it is destroyed after it; the directory and its Host.qml stay
  // on disk while the page lives.
  QTemporaryDir dir;
  std::unique_ptr<QmlScreen> screen;

  // The alias makes the root's isActive the page's own property, which is what setActive writes.
  // ASSERT macros return from their function and cannot be used in a constructor, so a file that
  // fails to open is recorded as a failure and construction goes on.
  explicit PageScreen(const char* type, QSize size = QSize(1000, 760)) {
    QFile host(dir.filePath("Host.qml"));
    EXPECT_TRUE(host.open(QIODevice::WriteOnly));
    host.write(QStringLiteral("import QtQuick\nimport Vantorel\nItem {\n  property alias isActive: page.isActive\n"
                              "  OnboardingBackground { anchors.fill: parent }\n"
                              "  %1 { id: page; anchors.fill: parent }\n}\n")
                   .arg(type)
                   .toUtf8());
    host.close();
    screen = std::make_unique<QmlScreen>(QUrl::fromLocalFile(host.fileName()).toString(), nullptr,
                                         QmlScreen::ContextObjects{}, size);
    screen->clock();
    frames(50);
  }
  void setActive(bool active) { screen->root()->setProperty("isActive", active); }
  QQuickItem* require(const char* name) const { return screen->require(name); }
  template <typename T>
  T* demo(const char* card) const {
    return require(card)->property("demo").value<T*>();
  }
  // Time in display frames of 8 ms.
  void frames(int ms) {
    // Rounds up to whole frames: frames(50) makes 7 steps, 56 ms, and frames(1500) makes 188
    // steps, 1504 ms. Zero or a negative time steps nothing.
    for (int t = 0; t < ms; t += 8) screen->clock().advance(8);
  }
  void shot(const QString& name) {
    QTest::qWait(20);
    screen->screenshot(name);
  }
};

// The items drawn under `root`, in the visual tree.
std::vector<QQuickItem*> descendants(QQuickItem* root) {
  // An explicit stack walks depth first, root included. childItems follows the visual parent,
  // which can differ from the QObject parent that findChildren would follow.
  std::vector<QQuickItem*> all;
  std::vector<QQuickItem*> pending = {root};
  while (!pending.empty()) {
    QQuickItem* item = pending.back();
    pending.pop_back();
    all.push_back(item);
    for (QQuickItem* child : item->childItems()) pending.push_back(child);
  }
  return all;
}

// Accessible is an attached property, so its name is resolved through the item's own QML context.
// Where it cannot be read, the empty variant turns into false and the item counts as one that is
// read aloud.
bool ignored(QQuickItem* item) {
  return QQmlProperty(item, "Accessible.ignored", qmlContext(item)).read().toBool();
}

// --- The feature pages.

TEST(OnboardingFeaturePages, EachHandsItsActivityToItsCardWhichStartsWhenThePageTurnsActive) {
  struct Case {
    const char* page;
    const char* card;
    const char* title;
    std::function<bool(QQuickItem*)> started;
  };
  const Case cases[] = {
      {"OnboardingSearchPage", "searchDemoCard", "Find any moment.",
       [](QQuickItem* card) { return !card->property("demo").value<SearchDemo*>()->typedText().isEmpty(); }},
      {"OnboardingDirectorPage", "directorDemoCard", "Direct with words.",
       [](QQuickItem* card) { return card->property("demo").value<DirectorDemo*>()->phase() > 0; }},
      {"OnboardingSyncPage", "syncDemoCard", "One library. Every device.",
       [](QQuickItem* card) { return card->property("demo").value<SyncDemo*>()->legs() > 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    PageScreen s(c.page);
    QQuickItem* card = s.require(c.card);
    EXPECT_FALSE(card->property("isActive").toBool());
    // Longer than the first waits of the three scripts, which are 450, 350 and 500 ms, so a card
    // that ran while inactive would have shown it by now.
    s.frames(1500);
    EXPECT_FALSE(c.started(card)) << "an inactive card waits";
    EXPECT_EQ(s.require("headlineTitle")->property("text").toString(), c.title);
    EXPECT_LE(s.require("demoCardSlot")->width(), 520.0);
    s.setActive(true);
    EXPECT_TRUE(card->property("isActive").toBool());
    s.frames(1200);
    EXPECT_TRUE(c.started(card));
    EXPECT_NEAR(s.require("demoCardSlot")->opacity(), 1.0, 0.02) << "the card revealed with the page";
  }
}

TEST(OnboardingFeaturePages, AssistiveTechnologyReadsTheHeadlineAloneNotTheCard) {
  struct Case {
    const char* page;
    const char* slot;
  };
  for (const Case c : {Case{"OnboardingSearchPage", "demoCardSlot"}, Case{"OnboardingDirectorPage", "demoCardSlot"},
                       Case{"OnboardingSyncPage", "demoCardSlot"}, Case{"OnboardingTheaterPage", "theaterFrame"}}) {
    SCOPED_TRACE(c.page);
    PageScreen s(c.page);
    s.setActive(true);
    s.frames(3000);
    // Every text of the card, those built while it played too, is left out; the headline is read.
    int texts = 0;
    for (QQuickItem* item : descendants(s.require(c.slot))) {
      if (!item->inherits("QQuickText")) continue;
      ++texts;
      EXPECT_TRUE(ignored(item)) << item->property("text").toString().toStdString();
    }
    // Keeps the test from passing on a slot without texts, where the loop would check nothing.
    EXPECT_GE(texts, 3);
    EXPECT_FALSE(ignored(s.require("headlineTitle")));
    EXPECT_FALSE(ignored(s.require("headlineSubtitle")));
  }
}

// --- The theatre page.

TEST(OnboardingTheaterPage, TheTheatreIsFedTheScriptInAFixedFrameThatTakesNoInput) {
  {
  PageScreen s("OnboardingTheaterPage", QSize(1200, 800));
  QQuickItem* frame = s.require("theaterFrame");
  QQuickItem* theater = s.require("onboardingTheater");
  EXPECT_DOUBLE_EQ(frame->height(), 440.0);
  // 1200 minus the 96 of margins would be 1104, so the cap decides here; in the 700-wide window
  // below, 604 stays under it.
  EXPECT_DOUBLE_EQ(frame->width(), 860.0) << "at most 860 wide";
  EXPECT_FALSE(frame->isEnabled());
  EXPECT_EQ(theater->property("totalFiles").toInt(), 12);
  EXPECT_EQ(theater->property("thumbnails").toList().size(), 7);
  EXPECT_FALSE(theater->property("controlsEnabled").toBool());
  s.setActive(true);
  // The opening wait, 36 step waits and 100 ms of slack. At 1.4 a step this lands near 50, the
  // border between two stage labels, and waits that end on a later frame shift it, so the range is
  // wide and the expected label is chosen from the progress reached.
  s.frames(400 + 36 * 110 + 100);
  const double progress = theater->property("progress").toDouble();
  EXPECT_GT(progress, 40);
  EXPECT_LT(progress, 60);
  EXPECT_EQ(theater->property("stageLabel").toString(), progress < 50 ? "Scene extraction" : "Describing scenes");
  s.setActive(false);
  EXPECT_DOUBLE_EQ(theater->property("progress").toDouble(), 0);
  }
  PageScreen narrow("OnboardingTheaterPage", QSize(700, 800));
  EXPECT_DOUBLE_EQ(narrow.require("theaterFrame")->width(), 700.0 - 96);
}

// --- The cards as drawn.

TEST(SearchDemoCardView, HiddenRowsSitLowAndSmallAndTheCaretBlinksOnAnInactiveCard) {
  PageScreen s("OnboardingSearchPage");
  QQuickItem* row = s.require("searchDemoRow0");
  EXPECT_DOUBLE_EQ(row->opacity(), 0.0);
  EXPECT_NEAR(row->scale(), 0.96, 1e-6);
  // y() ignores transforms, so the difference is what they add. Scaling by 0.96 about the centre
  // moves the top edge down by 0.04 of half the height, and the shift of 12 is scaled as well: for
  // a row 50 high, 11.52 + 1 = 12.52.
  EXPECT_NEAR(row->mapToItem(row->parentItem(), QPointF(0, 0)).y() - row->y(), 12 * 0.96 + 0.04 * row->height() / 2, 0.5);
  QQuickItem* caret = s.require("searchDemoCaret");
  double low = 1;
  double high = 0;
  for (int i = 0; i < 30; ++i) {
    s.frames(40);
    low = std::min(low, caret->opacity());
    high = std::max(high, caret->opacity());
  }
  EXPECT_LT(low, 0.3) << "the caret blinks on an inactive card too";
  EXPECT_GT(high, 0.9);
  s.setActive(true);
  s.frames(2600);
  EXPECT_NEAR(s.require("searchDemoRow2")->opacity(), 1.0, 0.02);
  EXPECT_EQ(s.require("searchDemoText")->property("text").toString(), "sunset drone shots");
}

TEST(SearchDemoCardView, UnderReduceMotionTheRowsShowAtOnceAndTheCaretIsSteady) {
  ReduceMotion reduce(true);
  PageScreen still("OnboardingSearchPage");
  still.setActive(true);
  EXPECT_DOUBLE_EQ(still.require("searchDemoRow2")->opacity(), 1.0) << "no spring";
  for (int i = 0; i < 10; ++i) {
    still.frames(100);
    EXPECT_DOUBLE_EQ(still.require("searchDemoCaret")->opacity(), 0.15);
  }
}

TEST(DirectorDemoCardView, TheTypingIndicatorShowsInPhaseTwoAloneAndEmptyRowsKeepTheirHeights) {
  PageScreen s("OnboardingDirectorPage");
  auto* demo = s.demo<DirectorDemo>("directorDemoCard");
  EXPECT_DOUBLE_EQ(s.require("directorReplyRow")->height(), 44.0);
  EXPECT_DOUBLE_EQ(s.require("directorSceneStrip")->height(), 96.0);
  EXPECT_DOUBLE_EQ(s.require("directorRequestRow")->opacity(), 0.0);
  s.setActive(true);
  bool indicatorOutsidePhaseTwo = false;
  bool indicatorSeen = false;
  // Compared on each frame, so an indicator one frame early or late is caught; the flags turn up
  // to 450 failures into one. indicatorSeen is needed too: if phase 2 never came, the comparison
  // alone would hold throughout.
  for (int t = 0; t < 3600; t += 8) {
    s.frames(8);
    const bool shown = s.screen->item("typingIndicator") != nullptr;
    indicatorSeen = indicatorSeen || shown;
    if (shown != (demo->phase() == 2)) indicatorOutsidePhaseTwo = true;
  }
  EXPECT_TRUE(indicatorSeen);
  EXPECT_FALSE(indicatorOutsidePhaseTwo);
  EXPECT_TRUE(s.require("directorReplyText")->isVisible());
  // The fourth still is due at 2650 + 3 × 140 = 3070 ms, which leaves about half a second for its
  // spring to settle.
  EXPECT_NEAR(s.require("directorScene3")->opacity(), 1.0, 0.02);
  EXPECT_GE(s.require("directorReplyRow")->height(), 44.0);
}

TEST(SyncDemoCardView, LeavingMidLegHidesTheStillAtTheMacAtOnce) {
  PageScreen s("OnboardingSyncPage");
  QQuickItem* chip = s.require("syncChip");
  QQuickItem* link = s.require("syncLink");
  // The x at which the chip is centred over the link; the chip's x minus this is the demo's
  // travel, from -60 to 60.
  const double centre = (link->width() - chip->width()) / 2;
  EXPECT_EQ(s.require("syncCaption")->property("text").toString(),
            "End-to-end encrypted · unlocked by your recovery passphrase");
  EXPECT_DOUBLE_EQ(chip->opacity(), 0.0);
  s.setActive(true);
  // The first wait, then half of the 1500 ms glide. The fade-in takes 200 ms, so it is over by
  // now.
  s.frames(500 + 750);
  EXPECT_GT(chip->opacity(), 0.9);
  EXPECT_NEAR(chip->x() - centre, 0, 20) << "halfway along the first leg";
  s.setActive(false);
  EXPECT_DOUBLE_EQ(chip->opacity(), 0.0) << "no fade";
  EXPECT_DOUBLE_EQ(chip->x() - centre, -60.0);
  s.frames(400);
  EXPECT_DOUBLE_EQ(chip->x() - centre, -60.0);
}

TEST(SyncDemoCardView, UnderReduceMotionTheStillRestsOverTheSteadyLock) {
  ReduceMotion reduce(true);
  PageScreen still("OnboardingSyncPage");
  still.setActive(true);
  still.frames(100);
  QQuickItem* restingChip = still.require("syncChip");
  EXPECT_DOUBLE_EQ(restingChip->opacity(), 1.0);
  EXPECT_DOUBLE_EQ(restingChip->x(), (still.require("syncLink")->width() - restingChip->width()) / 2);
  EXPECT_DOUBLE_EQ(restingChip->y(), (still.require("syncLink")->height() - restingChip->height()) / 2 - 22);
  for (int i = 0; i < 5; ++i) {
    still.frames(400);
    EXPECT_DOUBLE_EQ(still.require("syncLock")->scale(), 1.08);
  }
}

// --- The whole introduction.

TEST(OnboardingDemos, AfterVisitingEveryPageAndFinishingNoDemonstrationTimerIsAlive) {
  const int timersBefore = liveTimers();
  const int scriptsBefore = onboarding::DemoScript::liveScripts();
  QTemporaryDir dir;
  QFile host(dir.filePath("Host.qml"));
  ASSERT_TRUE(host.open(QIODevice::WriteOnly));
  host.write("import QtQuick\nimport Vantorel\nItem {\n  property int finishes: 0\n"
             "  OnboardingView { anchors.fill: parent; onFinished: parent.finishes++ }\n}\n");
  host.close();
  {
    QmlScreen screen(QUrl::fromLocalFile(host.fileName()).toString(), nullptr, {}, QSize(1280, 864));
    screen.clock();
    QQuickItem* view = screen.require("onboardingView");
    for (int i = 1; i < 7; ++i) {
      screen.click("onboardingMainButton");
      // Waits in real time, up to 10 s, since currentPage can be null or not yet active right
      // after the click.
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            auto* page = view->property("currentPage").value<QQuickItem*>();
            return page && page->property("isActive").toBool();
          },
          10000));
      for (int t = 0; t < 1500; t += 8) screen.clock().advance(8);
      ASSERT_TRUE(screen.nextFrame());  // pages that left are deleted later, in the wait's deferred deletes
    }
    // Back and forth over the demonstrations, quicker than any of them plays.
    for (int index : {4, 3, 2, 1, 2, 4, 6}) {
      QMetaObject::invokeMethod(view, "goToPage", Q_ARG(QVariant, index));
      for (int t = 0; t < 120; t += 8) screen.clock().advance(8);
    }
    for (int t = 0; t < 2000; t += 8) screen.clock().advance(8);
    ASSERT_TRUE(screen.nextFrame());
    screen.click("onboardingMainButton");
    EXPECT_EQ(screen.root()->property("finishes").toInt(), 1);
    // Checked while the view is still alive, so the pages themselves must have let go; the check
    // after the block adds the view's destruction.
    EXPECT_EQ(onboarding::DemoScript::liveScripts(), scriptsBefore);
    EXPECT_EQ(liveTimers(), timersBefore);
  }
  EXPECT_EQ(liveTimers(), timersBefore);
}

// --- What a person sees: each demonstration at its start, in the middle and at the end.

TEST(OnboardingDemoScreenshot, EachDemonstrationAtItsStartMiddleAndEnd) {
  struct Case {
    const char* page;
    const char* name;
    // Both times are milliseconds since activation, and middle must be at least 600, since the
    // loop subtracts what has already passed. The search card at 1000 is typing its 11th
    // character: (1000 - 450) / 55 = 10 after the first. Sync at 1250 is halfway along its first
    // glide, and at 3300 on its way back.
    int middle;
    int end;
  };
  const Case cases[] = {
      {"OnboardingTheaterPage", "theater", 4000, 8000},
      {"OnboardingSearchPage", "search", 1000, 3000},
      {"OnboardingDirectorPage", "director", 1600, 3600},
      {"OnboardingSyncPage", "sync", 1250, 3300},
  };
  for (const Case& c : cases) {
    PageScreen s(c.page, QSize(1100, 760));
    s.setActive(true);
    s.frames(600);
    s.shot(QStringLiteral("onboarding_demo_%1_start").arg(c.name));
    s.frames(c.middle - 600);
    s.shot(QStringLiteral("onboarding_demo_%1_middle").arg(c.name));
    s.frames(c.end - c.middle);
    s.shot(QStringLiteral("onboarding_demo_%1_end").arg(c.name));
  }
}

}  // namespace
}  // namespace vantorel::app
