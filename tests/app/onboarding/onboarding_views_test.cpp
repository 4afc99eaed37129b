/*
 * Drives the onboarding pager, its pages and their shared pieces as live QML items, then checks
 * what is shown, what can be pressed and what gets stored. A test builds a Pager, or a QmlScreen
 * on a small host text, acts through clicks or goToPage, moves the test clock by hand and reads
 * properties back by object name. A page turns active on a real frame, while its reveals follow
 * the test clock, so settle() waits for the frame first and moves the clock second. The motion
 * preference and the standard user defaults are shared by the whole process, which is why helpers
 * set or clear them before a pager is built.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QPointer>
#include <QQmlProperty>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/progress/motion_preference.h"
#include "app/shell/user_defaults.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

using testing::QmlScreen;

// Holds the process-wide motion preference for one scope. The destructor sets it to false, not to
// its former value, so two of these do not nest. Declare it before the Pager: the pages are then
// built with the preference in force, and are gone before it falls back.
struct ReduceMotion {
  explicit ReduceMotion(bool on) { MotionPreference::shared().setReduceMotion(on); }
  ~ReduceMotion() { MotionPreference::shared().setReduceMotion(false); }
};

// The file is closed, and so flushed, when `host` goes out of scope on return, which means the
// text is complete on disk before a caller loads the URL. The directory must outlive the screen
// that uses it.
QString writeHost(QTemporaryDir& dir, const char* name, const QString& text) {
  QFile host(dir.filePath(name));
  EXPECT_TRUE(host.open(QIODevice::WriteOnly));
  host.write(text.toUtf8());
  return QUrl::fromLocalFile(host.fileName()).toString();
}

// Used in two ways: to clear the stored engine choices, and to assert that showing the page stored
// nothing.
const char* const kEngineKeys[] = {"settings.cloud.descriptionBackend", "settings.cloud.embeddingBackend",
                                   "settings.cloud.folderPlannerBackend", "settings.model.processingTier",
                                   "settings.model.directorTier"};

void clearEngineKeys() {
  for (const char* key : kEngineKeys) UserDefaults::standard().remove(key);
}

// Accessible is an attached property, which item->property() cannot reach. QQmlProperty resolves
// the name through the imports of the item's own QML context, so that context has to be passed.
QString accessibleName(QQuickItem* item) {
  return QQmlProperty(item, "Accessible.name", qmlContext(item)).read().toString();
}

// Time on the clock in frames of 8 ms, as a display would step it.
void frames(testing::TestClock& clock, int ms) {
  // The time is rounded up to whole steps: 1500 ms takes 188 steps and moves the clock 1504 ms.
  // Zero or less moves nothing.
  for (int t = 0; t < ms; t += 8) clock.advance(8);
}

// The pager filling a window, counting its finishes, on the test clock.
struct Pager {
  // Declared before `screen` and so destroyed after it: the host file stays on disk as long as the
  // screen exists.
  QTemporaryDir dir;
  std::unique_ptr<QmlScreen> screen;
  // Not owned here: the item belongs to the screen and is valid only while the screen lives.
  QQuickItem* view = nullptr;

  // The engine keys go first because the standard defaults outlast a single test, and a choice
  // left by an earlier one would show up on the engine page. The constructor returns with the
  // first page active and at rest.
  explicit Pager(QSize size = QSize(1280, 864)) {
    clearEngineKeys();
    screen = std::make_unique<QmlScreen>(
        writeHost(dir, "PagerHost.qml",
                  "import QtQuick\nimport Vantorel\nItem {\n  property int finishes: 0\n"
                  "  OnboardingView { anchors.fill: parent; onFinished: parent.finishes++ }\n}\n"),
        nullptr, QmlScreen::ContextObjects{}, size);
    screen->clock();
    view = screen->require("onboardingView");
    settle();
  }
  int finishes() const { return screen->root()->property("finishes").toInt(); }
  int selection() const { return view->property("selection").toInt(); }
  bool goingForward() const { return view->property("goingForward").toBool(); }
  // Null when the view has no current page; pageName() and pageActive() then answer with an empty
  // name and false instead of following the pointer.
  QQuickItem* page() const { return view->property("currentPage").value<QQuickItem*>(); }
  QString pageName() const { return page() ? page()->objectName() : QString(); }
  bool pageActive() const { return page() && page()->property("isActive").toBool(); }
  // A frame for the page to turn active, then the springs and fades run out.
  void settle(int ms = 2500) {
    // However slow the machine, the shown page gets its frame first.
    EXPECT_TRUE(QTest::qWaitFor([this] { return pageActive(); }, 10000)) << "the shown page never had a frame";
    // Moved after the wait, since the reveals begin when the page turns active; time spent earlier
    // would not count towards them. The closing frame lets the new state reach the screen.
    screen->clock().advance(ms);
    EXPECT_TRUE(screen->nextFrame());
  }
  // Moves by calling the view's own function, without a button or dot, and passes the index on
  // unchecked so that a test can see how the view treats 9 or -1.
  void goTo(int index) {
    QMetaObject::invokeMethod(view, "goToPage", Q_ARG(QVariant, index));
    settle();
  }
  // The number of page slots in the page area (a leaving page adds one while it slides).
  int pagesBuilt() const { return screen->require("onboardingPageArea")->childItems().size(); }
  double opacityOf(const char* name) const { return screen->require(name)->opacity(); }
};

// One pager is used throughout, so the order of the blocks matters: each starts from the selection
// the last one left. The path is 0 to 6 by the main button, then dot 2, dot 4, back to 3, skip to
// 6, a direct move to 3, and finally the clamped requests to 6 and 0.
TEST(OnboardingViewPager, ButtonsAndDotsMoveClampAndOnlyTheLastPageFinishes) {
  Pager p;
  EXPECT_EQ(p.view->property("pageCount").toInt(), 7);
  EXPECT_EQ(p.selection(), 0);
  EXPECT_EQ(p.pageName(), "onboardingHeroPage");
  // Back on page 0 is invisible and does nothing.
  EXPECT_DOUBLE_EQ(p.opacityOf("backButton"), 0.0);
  EXPECT_FALSE(p.screen->require("backButton")->isEnabled());
  p.screen->click("backButton");
  p.settle();
  EXPECT_EQ(p.selection(), 0);

  const char* const pages[] = {"onboardingHeroPage",     "onboardingTheaterPage", "onboardingSearchPage",
                               "onboardingDirectorPage", "onboardingSyncPage",    "onboardingPrivacyPage",
                               "onboardingFinalPage"};
  for (int i = 1; i < 7; ++i) {
    // Read before the click, so the loop covers the titles of pages 0 to 5; the different title of
    // page 6 is checked after it.
    EXPECT_EQ(p.screen->require("onboardingMainButtonTitle")->property("text").toString(), "Continue");
    p.screen->click("onboardingMainButton");
    p.settle();
    EXPECT_EQ(p.selection(), i);
    EXPECT_TRUE(p.goingForward());
    EXPECT_EQ(p.pageName(), pages[i]);
    EXPECT_EQ(p.pagesBuilt(), 1) << "only the shown page is built once the slide is over";
  }
  EXPECT_EQ(p.screen->require("onboardingMainButtonTitle")->property("text").toString(), "Get Started");
  EXPECT_DOUBLE_EQ(p.opacityOf("skipButton"), 0.0);
  EXPECT_FALSE(p.screen->require("skipButton")->isEnabled());
  EXPECT_EQ(p.finishes(), 0);

  // A dot jumps either way; the shown page's dot keeps the page and counts as going back.
  p.screen->click("pageDot2");
  p.settle();
  EXPECT_EQ(p.selection(), 2);
  EXPECT_FALSE(p.goingForward());
  p.screen->click("pageDot4");
  p.settle();
  EXPECT_TRUE(p.goingForward());
  // A QPointer turns null when its item is deleted. Had the page been rebuilt, the comparison
  // below would fail even if the new page happened to get the old address.
  QPointer<QQuickItem> shown = p.page();
  p.screen->click("pageDot4");
  p.settle();
  EXPECT_EQ(p.selection(), 4);
  EXPECT_FALSE(p.goingForward());
  EXPECT_EQ(p.page(), shown.data()) << "the same page stays";
  EXPECT_DOUBLE_EQ(p.screen->require("pageDot4")->width(), 22.0);
  EXPECT_DOUBLE_EQ(p.screen->require("pageDot3")->width(), 6.0);

  // Back goes one page back.
  p.screen->click("backButton");
  p.settle();
  EXPECT_EQ(p.selection(), 3);
  EXPECT_FALSE(p.goingForward());

  // Skip reaches the last page without finishing; "Get Started" finishes once per press.
  p.screen->click("skipButton");
  p.settle();
  EXPECT_EQ(p.selection(), 6);
  EXPECT_TRUE(p.goingForward());
  EXPECT_EQ(p.finishes(), 0);
  p.screen->click("skipButton");  // invisible and disabled now
  p.screen->click("onboardingMainButton");
  // The count of exactly 1 covers two presses: the one on the disabled skip button added nothing,
  // and the main button added one.
  EXPECT_EQ(p.finishes(), 1);
  p.screen->click("onboardingMainButton");
  EXPECT_EQ(p.finishes(), 2);
  EXPECT_EQ(p.selection(), 6);

  // Keys move nothing: the buttons and dots are the only ways.
  p.goTo(3);
  for (const Qt::Key key : {Qt::Key_Right, Qt::Key_Left, Qt::Key_Space, Qt::Key_Return, Qt::Key_PageDown}) {
    p.screen->key(key);
  }
  p.settle();
  EXPECT_EQ(p.selection(), 3);

  // What assistive technology reads.
  EXPECT_EQ(accessibleName(p.screen->require("skipButton")), "Skip introduction");
  EXPECT_EQ(accessibleName(p.screen->require("pageDot0")), "Page 1");
  EXPECT_EQ(accessibleName(p.screen->require("pageDot6")), "Page 7");

  // Out-of-range requests are clamped.
  p.goTo(9);
  EXPECT_EQ(p.selection(), 6);
  p.goTo(-1);
  EXPECT_EQ(p.selection(), 0);
  EXPECT_EQ(p.pageName(), "onboardingHeroPage");
}

TEST(OnboardingViewPager, APageTurnsActiveAfterItsFirstFrameAndARevisitReplaysItsReveals) {
  Pager p;
  // Held weakly, so that the test can tell a page that was destroyed from one that was merely
  // moved out of sight.
  QPointer<QQuickItem> firstHero = p.page();
  ASSERT_TRUE(firstHero);
  EXPECT_TRUE(p.pageActive());
  EXPECT_TRUE(firstHero->property("glowPulse").toBool());
  // (A click lets a frame through before it returns; the move alone does not.)
  QMetaObject::invokeMethod(p.view, "goToPage", Q_ARG(QVariant, 1));
  // Read straight after the move, with no settle(): that would wait for the very frame that turns
  // the page active and would also run the slide to its end.
  EXPECT_FALSE(p.pageActive()) << "built inactive";
  EXPECT_EQ(p.pagesBuilt(), 2) << "the hero slides out while the next page comes in";
  p.settle();
  EXPECT_FALSE(firstHero) << "a page that left is gone";

  // Back to the hero: a new page, whose logo, title and subtitle come in after 0, 0.05, 0.15 s.
  QMetaObject::invokeMethod(p.view, "goToPage", Q_ARG(QVariant, 0));
  QPointer<QQuickItem> hero = p.page();
  ASSERT_TRUE(hero);
  EXPECT_FALSE(p.goingForward());
  EXPECT_FALSE(p.pageActive());
  QQuickItem* logo = p.screen->require("heroLogoBlock");
  QQuickItem* title = nullptr;
  QQuickItem* subtitle = nullptr;
  // Searched under the hero rather than through the whole screen, because the page sliding out is
  // still in the tree and has a headline with the same object names.
  for (QQuickItem* item : hero->findChildren<QQuickItem*>()) {
    if (item->objectName() == "headlineTitle") title = item;
    if (item->objectName() == "headlineSubtitle") subtitle = item;
  }
  ASSERT_TRUE(title && subtitle);
  EXPECT_DOUBLE_EQ(logo->opacity(), 0.0);
  EXPECT_DOUBLE_EQ(title->opacity(), 0.0);
  // y() gives the place the layout assigned, while mapToItem() also includes the item's
  // transforms. The difference is the reveal's own shift: an item at y = 100 drawn at 118 gives
  // 18.
  const auto translation = [](QQuickItem* item) {
    return item->mapToItem(item->parentItem(), QPointF(0, 0)).y() - item->y();
  };
  EXPECT_NEAR(translation(title), 18, 0.01) << "hidden 18 points low";
  // The test clock stands still during this wait, so the delays below are counted from 0 at the
  // moment of activation.
  ASSERT_TRUE(QTest::qWaitFor([&] { return p.pageActive(); }, 10000)) << "a frame: the page turns active";
  // The three stops fall between the delays: at 32 ms the logo alone has started, at 80 ms the
  // title has joined it, and at 176 ms the subtitle too. Moving a stop across 50 or 150 ms would
  // turn one of the checks around.
  frames(p.screen->clock(), 32);
  EXPECT_GT(logo->opacity(), 0.0) << "the logo has no delay";
  EXPECT_DOUBLE_EQ(title->opacity(), 0.0) << "the title waits 50 ms";
  frames(p.screen->clock(), 48);  // 80 ms
  EXPECT_GT(title->opacity(), 0.0);
  EXPECT_DOUBLE_EQ(subtitle->opacity(), 0.0) << "the subtitle waits 150 ms";
  frames(p.screen->clock(), 96);  // 176 ms
  EXPECT_GT(subtitle->opacity(), 0.0);
  frames(p.screen->clock(), 1500);
  for (QQuickItem* item : {logo, title, subtitle}) {
    // Springs approach their end gradually, hence a tolerance here where the hidden state before
    // was compared exactly.
    EXPECT_NEAR(item->opacity(), 1.0, 0.01);
    EXPECT_NEAR(translation(item), 0, 0.1);
  }
}

TEST(OnboardingViewPager, UnderReduceMotionPagesSwapAtOnceAndShowInPlace) {
  ReduceMotion reduce(true);
  Pager p;
  QPointer<QQuickItem> hero = p.page();
  QQuickItem* glow = p.screen->require("heroGlow");
  EXPECT_DOUBLE_EQ(glow->scale(), 1.12) << "the glow rests at its large size";
  // A running pulse would have changed the scale in this time, so the same 1.12 afterwards shows
  // that the glow is at rest and was not just caught at its peak.
  p.screen->clock().advance(1200);
  EXPECT_DOUBLE_EQ(glow->scale(), 1.12);

  p.screen->click("onboardingMainButton");
  // There is no settle() between the click and these checks, because the point is the state right
  // after the press, before the clock is moved.
  EXPECT_EQ(p.pagesBuilt(), 1) << "the old page goes at once";
  EXPECT_FALSE(hero);
  // The slot is the page's grandparent, the item that sits directly in the page area. Position 0
  // and full opacity mean it neither slides nor fades in.
  QQuickItem* slot = p.page()->parentItem()->parentItem();
  EXPECT_DOUBLE_EQ(slot->x(), 0.0);
  EXPECT_DOUBLE_EQ(slot->opacity(), 1.0);
  // The dots change without a spring.
  EXPECT_DOUBLE_EQ(p.screen->require("pageDot1")->width(), 22.0);
  EXPECT_DOUBLE_EQ(p.screen->require("pageDot0")->width(), 6.0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return p.pageActive(); }, 10000));
  QQuickItem* title = p.screen->require("headlineTitle");
  EXPECT_DOUBLE_EQ(title->opacity(), 1.0) << "shown without waiting for the clock";
  // The mapped position equals the layout position, so no reveal shift is left on the title.
  EXPECT_NEAR(title->mapToItem(title->parentItem(), QPointF(0, 0)).y(), title->y(), 0.01);
}

TEST(OnboardingHeroPage, TheGlowBreathesBetweenItsTwoSizesEveryTwoPointFourSeconds) {
  Pager p;
  QQuickItem* glow = p.screen->require("heroGlow");
  // The pulse started with the page; step through whole half-periods from wherever it is.
  const double start = glow->scale();
  EXPECT_GE(start, 0.92 - 1e-9);
  EXPECT_LE(start, 1.12 + 1e-9);
  // Both seeds lie outside the range 0.92 to 1.12, so the first sample replaces them.
  double low = 2;
  double high = 0;
  // Sixty steps of 100 ms make 6 s, enough for one way down and one way up at 2.4 s each (4.8 s).
  // A sample falls within 50 ms of each turning point; even at a steady speed that is off by 0.2 *
  // 50 / 2400, about 0.004, which is inside the 0.01 allowed.
  for (int i = 0; i < 60; ++i) {
    p.screen->clock().advance(100);
    low = std::min(low, glow->scale());
    high = std::max(high, glow->scale());
  }
  EXPECT_NEAR(low, 0.92, 0.01);
  EXPECT_NEAR(high, 1.12, 0.01);
}

// --- The shared pieces.

TEST(OnboardingLook, ALongSubtitleWrapsUncutATwoLineTitleShowsTwoLinesAndTheBackdropTakesNoClick) {
  QTemporaryDir dir;
  // The MouseArea comes first in the host and so lies beneath its later siblings. It counts a
  // click only if the backdrop above lets that click pass.
  QmlScreen screen(
      writeHost(dir, "LookHost.qml", R"(import QtQuick
import Vantorel
Item {
    property int underneath: 0
    property int pressed: 0
    MouseArea { anchors.fill: parent; onClicked: parent.underneath++ }
    OnboardingBackground { anchors.fill: parent }
    OnboardingHeadline {
        y: 40; width: 700
        title: "Every shot.\nFound in seconds."
        subtitle: "A subtitle that goes on and on, far longer than four hundred and eighty points, so that it must wrap onto a second and a third line to be read in full without a single word cut."
        isActive: true
    }
    OnboardingGradientButton { objectName: "cta"; x: 400; y: 500; width: 280; title: "Continue"; onClicked: parent.pressed++ }
}
)"),
      nullptr, {}, QSize(900, 700));
  QQuickItem* subtitle = screen.require("headlineSubtitle");
  QQuickItem* title = screen.require("headlineTitle");
  EXPECT_LE(subtitle->width(), 480.0);
  EXPECT_GE(subtitle->property("lineCount").toInt(), 3);
  EXPECT_FALSE(subtitle->property("truncated").toBool());
  // `truncated` reports text that was shortened, not text taller than its box, so the height is
  // compared with the laid-out text as well. Half a point allows for rounding.
  EXPECT_GE(subtitle->height(), subtitle->property("contentHeight").toDouble() - 0.5) << "never cut vertically";
  EXPECT_EQ(title->property("lineCount").toInt(), 2);

  // This point is clear of the button, which begins at x = 400, so nothing but the backdrop can
  // stop the click.
  QTest::mouseClick(screen.window(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 650));
  EXPECT_EQ(screen.root()->property("underneath").toInt(), 1) << "the click went through the backdrop";

  // The whole button takes the click, its edges too.
  for (const QPoint at : {QPoint(402, 502), QPoint(678, 546), QPoint(540, 524)}) {
    QTest::mouseClick(screen.window(), Qt::LeftButton, Qt::NoModifier, at);
  }
  EXPECT_EQ(screen.root()->property("pressed").toInt(), 3);
}

TEST(OnboardingFinalPage, RowsRevealAQuarterSecondInThenATenthApartAndWrapUncut) {
  QTemporaryDir dir;
  QmlScreen screen(writeHost(dir, "FinalHost.qml", R"(import QtQuick
import Vantorel
OnboardingFinalPage {
    width: 420
    height: 800
    rows: [
        { icon: "lock.shield", text: "You're in control — local or cloud, switch anytime" },
        { icon: "sparkles", text: "Second" },
        { icon: "folder", text: "Third" }
    ]
}
)"),
                   nullptr, {}, QSize(420, 800));
  testing::TestClock& clock = screen.clock();
  QQuickItem* rows[] = {screen.require("finalRow0"), screen.require("finalRow1"), screen.require("finalRow2")};
  for (QQuickItem* row : rows) EXPECT_DOUBLE_EQ(row->opacity(), 0.0);
  // Does by hand what the pager does for a shown page. The clock has not been moved yet, so the
  // row delays count from here.
  screen.root()->setProperty("isActive", true);
  // Each row still hidden just before its delay and on its way just after it.
  int now = 0;
  for (int i = 0; i < 3; ++i) {
    // The delays are 250, 350 and 450 ms. As frames() rounds up to steps of 8, the clock really
    // stands at 232, 336 and 440 ms for the hidden checks and at 280, 384 and 488 ms for the
    // visible ones, still on the proper side of each delay. `now` keeps the nominal time, not the
    // rounded one.
    const int delay = 250 + 100 * i;
    frames(clock, delay - 24 - now);
    EXPECT_DOUBLE_EQ(rows[i]->opacity(), 0.0) << "row " << i << " at " << delay - 24 << " ms";
    frames(clock, 48);
    now = delay + 24;
    EXPECT_GT(rows[i]->opacity(), 0.0) << "row " << i << " at " << now << " ms";
  }
  // The first row's text wraps in this narrow page, and its row grows to hold it.
  QQuickItem* text = screen.require("finalRowText0");
  EXPECT_GE(text->property("lineCount").toInt(), 2);
  EXPECT_FALSE(text->property("truncated").toBool());
  // The row has to follow its wrapped text: a text 40 points high needs a row of at least 67.5,
  // which is 28 more less half a point for rounding.
  EXPECT_GE(rows[0]->height(), text->height() + 28 - 0.5);
}

// --- The engine page.

struct EnginePage : Pager {
  // The base constructor has already cleared the engine keys, so the page opens at index 5 without
  // a stored choice. Tests that need stored values set them afterwards.
  EnginePage() { goTo(5); }
  bool selected(const char* card) const { return screen->require(card)->property("selected").toBool(); }
  // Gives the first selected tier in the order fast, medium, quality, or a null string if none is
  // selected. The temporary byte array lives until the call to selected() returns, so its pointer
  // is valid there.
  QString highlighted() const {
    for (const char* tier : {"fast", "medium", "quality"}) {
      if (selected((QStringLiteral("tierCard_") + tier).toUtf8().constData())) return tier;
    }
    return {};
  }
  // isVisible() is the effective state, so the section also counts as hidden when one of its
  // parents is.
  bool tiersShown() const { return screen->require("tierSection")->isVisible(); }
  void press(const char* card) {
    screen->click(card);
    settle();
  }
};

TEST(OnboardingPrivacyPage, AFreshInstallShowsOnDeviceAndMediumAndWritesNothing) {
  EnginePage page;
  EXPECT_EQ(page.pageName(), "onboardingPrivacyPage");
  EXPECT_TRUE(page.selected("onDeviceCard"));
  EXPECT_FALSE(page.selected("cloudCard"));
  EXPECT_TRUE(page.tiersShown());
  EXPECT_EQ(page.highlighted(), "medium");
  EXPECT_EQ(accessibleName(page.screen->require("onDeviceCard")), "On-device processing, selected");
  EXPECT_EQ(accessibleName(page.screen->require("cloudCard")), "Cloud processing");
  EXPECT_EQ(accessibleName(page.screen->require("tierCard_medium")), "Medium model, selected");
  EXPECT_EQ(accessibleName(page.screen->require("tierCard_fast")), "Fast model");
  // Asks whether the key exists, not what it holds: a stored "local" or "medium" would look the
  // same on the page as the default, yet would be a write.
  for (const char* key : kEngineKeys) EXPECT_FALSE(UserDefaults::standard().contains(key)) << key;
  // Leaving and coming back writes nothing either.
  page.goTo(6);
  page.goTo(5);
  for (const char* key : kEngineKeys) EXPECT_FALSE(UserDefaults::standard().contains(key)) << key;
}

TEST(OnboardingPrivacyPage, PressesWriteTheBackendsTogetherAndBothTiersAndHideTheTiersForTheCloud) {
  UserDefaults& defaults = UserDefaults::standard();
  EnginePage page;
  // The three backends disagree on purpose. The cloud card is expected to be selected although two
  // of them say "local", which ties the display to the description backend.
  defaults.setValue("settings.cloud.descriptionBackend", "cloud");
  defaults.setValue("settings.cloud.embeddingBackend", "local");
  defaults.setValue("settings.cloud.folderPlannerBackend", "local");
  defaults.setValue("settings.model.processingTier", "quality");
  defaults.setValue("settings.model.directorTier", "fast");
  // The values were written behind the page's back, and no page change follows: the open page has
  // to pick them up by itself.
  page.settle();
  EXPECT_TRUE(page.selected("cloudCard"));
  EXPECT_EQ(accessibleName(page.screen->require("cloudCard")), "Cloud processing, selected");
  EXPECT_FALSE(page.tiersShown());

  const auto backends = [&defaults] {
    QStringList values;
    for (const char* key : {"settings.cloud.descriptionBackend", "settings.cloud.embeddingBackend",
                            "settings.cloud.folderPlannerBackend"}) {
      // The placeholder keeps a missing key apart from a stored text when the lists are compared.
      values << defaults.stringValue(key).value_or("(none)");
    }
    return values;
  };
  // The card is already selected, but the press still has work to do: it brings cloud, local,
  // local to the same value.
  page.press("cloudCard");
  EXPECT_EQ(backends(), QStringList({"cloud", "cloud", "cloud"}));
  page.press("onDeviceCard");
  EXPECT_EQ(backends(), QStringList({"local", "local", "local"}));
  EXPECT_TRUE(page.tiersShown());
  EXPECT_EQ(page.highlighted(), "quality") << "the tier kept while the section was hidden";

  page.press("tierCard_fast");
  EXPECT_EQ(defaults.stringValue("settings.model.processingTier"), std::optional<QString>("fast"));
  EXPECT_EQ(defaults.stringValue("settings.model.directorTier"), std::optional<QString>("fast"));
  EXPECT_EQ(page.highlighted(), "fast");
  // Names close to the real keys that a press must leave alone. The last one is the general tier,
  // which PipelineService falls back on when a specific tier is missing.
  for (const char* key : {"settings.cloud.searchBackend", "settings.cloud.embeddingMode", "settings.model.tier"}) {
    EXPECT_FALSE(defaults.contains(key)) << key;
  }

  // Stored texts the page does not know: on-device and medium, left as they are.
  defaults.setValue("settings.cloud.descriptionBackend", "");
  // The fallback to medium is for display alone. A value the page cannot read stays stored until a
  // press replaces it.
  defaults.setValue("settings.model.processingTier", "ultra");
  page.settle();
  EXPECT_TRUE(page.selected("onDeviceCard"));
  EXPECT_EQ(page.highlighted(), "medium");
  EXPECT_EQ(defaults.stringValue("settings.model.processingTier"), std::optional<QString>("ultra"));
  EXPECT_EQ(defaults.stringValue("settings.cloud.descriptionBackend"), std::optional<QString>(""));
  clearEngineKeys();
}

// --- What a person sees.

TEST(OnboardingScreenshot, TheSevenPages) {
  Pager p;
  for (int i = 0; i < 7; ++i) {
    p.goTo(i);
    // Adds 3 s to the 2.5 s already run by goTo(), so the pictures show the pages after their
    // reveals.
    p.settle(3000);
    p.screen->screenshot(QStringLiteral("onboarding_page_%1").arg(i));
  }
  // The engine page with the cloud chosen, and a narrow window.
  p.goTo(5);
  p.screen->click("cloudCard");
  p.settle(3000);
  p.screen->screenshot("onboarding_page_5_cloud");
  // The click above stored a real choice in the shared defaults; it is removed so that it does not
  // outlast the test.
  clearEngineKeys();
}

}  // namespace
}  // namespace vantorel::app
