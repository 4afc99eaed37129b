/*
 * Puts the loading screen and the onboarding view into small QML host documents, written to a
 * temporary directory, and checks what a user would see and click. The fixture fills the model
 * before the screen is built and binds it as a context object, so a later setValues call reaches
 * the screen already on show. Signals of the views are counted in properties of the host's root
 * item, which the tests read back after each click. Changes that animate or end in a deferred
 * delete are waited for before they are checked.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include "app/shell/loading_screen_model.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

using testing::QmlScreen;

// The screen over the whole window, and a switch that replaces it as the
// application's Loader does when the launch ends.
constexpr const char* kHost = R"(import QtQuick
import Vantorel
Item {
    property bool loading: true
    property int quits: 0
    property int buttonHides: 0
    Loader {
        id: loader
        objectName: "rootLoader"
        anchors.fill: parent
        sourceComponent: parent.loading ? loadingComponent : otherComponent
    }
    Component {
        id: loadingComponent
        AppLoadingScreen {
            model: loadingModel
            onQuitRequested: loader.parent.quits++
            onHideWindowButtonsRequested: loader.parent.buttonHides++
        }
    }
    Component {
        id: otherComponent
        Rectangle { objectName: "afterLoading"; color: "black" }
    }
}
)";

// The member order matters: screen is destroyed first, while the model its QML is bound to and the
// directory holding the host document still exist.
struct LoadingScreen {
  QTemporaryDir dir;
  LoadingScreenModel model;
  std::unique_ptr<QmlScreen> screen;

  // The first frame already shows the given values, because the model is filled before any QML is
  // loaded. The defaults describe an ordinary start: no first-run panel, no warning and no
  // message.
  LoadingScreen(double progress, bool firstRun = false, double estimate = 0, double downloaded = 0,
                std::optional<QString> warning = std::nullopt, QString message = {}) {
    model.setValues(message, progress, firstRun, estimate, downloaded, warning);
    QFile host(dir.filePath("LoadingHost.qml"));
    EXPECT_TRUE(host.open(QIODevice::WriteOnly));
    host.write(kHost);
    // Closing writes out what QFile has buffered; the QML engine opens the same file by its URL
    // just below and would otherwise find it incomplete.
    host.close();
    screen = std::make_unique<QmlScreen>(QUrl::fromLocalFile(host.fileName()).toString(), nullptr,
                                         QmlScreen::ContextObjects{{"loadingModel", &model}}, QSize(1280, 864));
    EXPECT_TRUE(screen->nextFrame());
  }
  QString text(const char* name) const { return screen->require(name)->property("text").toString(); }
  // False both for a hidden item and for a name that isn't there, so EXPECT_FALSE(shown(...)) also
  // passes on a misspelt name. isVisible takes the ancestors into account: an item in a hidden
  // parent is not shown.
  bool shown(const char* name) const {
    QQuickItem* item = screen->item(name);
    return item && item->isVisible();
  }
  // Visible items of that name in the visual tree (a Repeater's delegates are
  // not its QObject children).
  int count(const char* name) const { return countIn(screen->window()->contentItem(), QString::fromLatin1(name)); }
  // Counts the item itself and then its visual children, depth first.
  static int countIn(QQuickItem* item, const QString& name) {
    int n = item->objectName() == name && item->isVisible() ? 1 : 0;
    for (QQuickItem* child : item->childItems()) n += countIn(child, name);
    return n;
  }
};

TEST(AppLoadingScreen, ThePhaseRowBarAndDotsFollowTheModel) {
  LoadingScreen s(0);
  // The message is empty here, so the phase name follows from the progress alone: 0 gives this
  // text, and 0.25 gives the vision text further down.
  EXPECT_EQ(s.text("phaseName"), "Initializing Application");
  EXPECT_EQ(s.text("percentText"), "0%");
  EXPECT_EQ(s.text("loadingTitle"), "Vantorel");
  EXPECT_EQ(s.text("loadingSubtitle"), "AI-Powered Video Organization");
  EXPECT_FALSE(s.shown("progressHighlight"));
  EXPECT_FALSE(s.shown("modelChips"));
  EXPECT_EQ(s.count("phaseDot"), 5);
  EXPECT_FALSE(s.shown("firstRunPanel"));
  EXPECT_EQ(s.screen->require("progressFill")->width(), 0);

  s.model.setValues({}, 0.25, false, 0, 0, std::nullopt);
  // The fill grows to its value and the chips come in; the wait ends when both are there.
  (void)QTest::qWaitFor(
      [&] {
        // The same 0.01 tolerance as in the check below, so the wait can't end on a width which
        // that check rejects. On a timeout the result is dropped and the separate expectations
        // show which part is missing.
        return std::abs(s.screen->require("progressFill")->width() - s.screen->require("progressBar")->width() * 0.25) <=
                   0.01 &&
               s.count("modelChip") == 4 && s.shown("progressHighlight");
      },
      10000);
  EXPECT_EQ(s.text("phaseName"), "Loading Vision AI Models");
  EXPECT_TRUE(s.shown("modelChips"));
  EXPECT_EQ(s.count("modelChip"), 4);
  EXPECT_TRUE(s.shown("progressHighlight"));
  const double barWidth = s.screen->require("progressBar")->width();
  EXPECT_NEAR(s.screen->require("progressFill")->width(), barWidth * 0.25, 0.01);
  // The model has changed since the start; a request repeated on each change would make this 2.
  EXPECT_EQ(s.screen->root()->property("buttonHides").toInt(), 1) << "hidden once, while loading";
}

TEST(AppLoadingScreen, TheFirstRunPanelReplacesTheDotsAndQuitAsksToQuit) {
  // The downloaded size is shown with one decimal and the estimate as a whole number: 3.51 becomes
  // 3.5 and 11.7 becomes 12.
  LoadingScreen s(0.3, true, 11.7, 3.51,
                  QString("Low disk space — about 12 GB needed, 12 GB free. Free up "
                          "space to avoid a failed setup."));
  EXPECT_TRUE(s.shown("firstRunPanel"));
  EXPECT_FALSE(s.shown("phaseDots"));
  EXPECT_EQ(s.text("gigabyteLine"), "≈ 3.5 / 12 GB");
  EXPECT_TRUE(s.shown("diskWarning"));
  EXPECT_TRUE(s.text("firstRunExplanation").contains("(~12 GB)"));
  s.screen->click("quitButton");
  EXPECT_EQ(s.screen->root()->property("quits").toInt(), 1);

  // Still the first run at the same progress: only the downloaded size drops to 0 and the warning
  // goes, and each hides its own line.
  s.model.setValues({}, 0.3, true, 11.7, 0, std::nullopt);
  ASSERT_TRUE(s.screen->nextFrame());
  EXPECT_FALSE(s.shown("gigabyteLine"));
  EXPECT_FALSE(s.shown("diskWarning"));
}

TEST(AppLoadingScreen, NoParticleTimerOutlivesTheScreen) {
  LoadingScreen s(0.5);
  // A QPointer turns null when its object is deleted, which lets the test see the timer's end
  // without touching freed memory.
  QPointer<QObject> timer = s.screen->root()->findChild<QObject*>("particleTimer");
  ASSERT_TRUE(timer);
  EXPECT_TRUE(timer->property("running").toBool()) << "the canvas had a size";
  // The host's Loader switches to its other component, which removes the loading screen.
  s.screen->root()->setProperty("loading", false);
  // The loader's old item goes with the deferred deletes, which the wait delivers.
  (void)QTest::qWaitFor([&] { return s.screen->item("afterLoading") && !timer; }, 10000);
  EXPECT_TRUE(s.screen->item("afterLoading"));
  EXPECT_FALSE(timer) << "the timer went with the screen";
}

TEST(OnboardingView, GetStartedFinishesOnceOnTheLastOfItsPages) {
  QTemporaryDir dir;
  QFile host(dir.filePath("OnboardingHost.qml"));
  ASSERT_TRUE(host.open(QIODevice::WriteOnly));
  host.write(
      "import QtQuick\nimport Vantorel\nItem {\n  property int finishes: 0\n"
      "  OnboardingView { anchors.fill: parent; onFinished: parent.finishes++ }\n}\n");
  host.close();
  QmlScreen screen(QUrl::fromLocalFile(host.fileName()).toString(), nullptr);
  QQuickItem* view = screen.require("onboardingView");
  EXPECT_EQ(view->property("pageCount").toInt(), 7);
  EXPECT_EQ(view->property("selection").toInt(), 0);
  EXPECT_TRUE(view->property("goingForward").toBool());
  // Skipping jumps to the last page but does not finish: the counter stays 0 until the main button
  // is clicked there.
  screen.click("skipButton");
  EXPECT_EQ(screen.root()->property("finishes").toInt(), 0);
  EXPECT_EQ(screen.require("onboardingMainButtonTitle")->property("text").toString(), "Get Started");
  screen.click("onboardingMainButton");
  EXPECT_EQ(screen.root()->property("finishes").toInt(), 1);
  // The selection counts from 0, so the last of the 7 pages is 6; finishing leaves it there.
  EXPECT_EQ(view->property("selection").toInt(), 6);
}

TEST(AppLoadingScreenScreenshot, AtZeroAQuarterFullAndWithThePanel) {
  struct Shot {
    const char* name;
    double progress;
    bool firstRun;
    std::optional<QString> warning;
  };
  // The third shot goes past the full bar with 1.5. In the first-run shot the sizes passed below
  // agree with the progress: 5.1 of 11.7 is about 0.44.
  const std::vector<Shot> shots{
      {"app_loading_screen_0", 0, false, std::nullopt},
      {"app_loading_screen_025", 0.25, false, std::nullopt},
      {"app_loading_screen_150", 1.5, false, std::nullopt},
      {"app_loading_screen_first_run", 0.44, true,
       QString("Low disk space — about 12 GB needed, 12 GB free. Free up space "
               "to avoid a failed setup.")},
  };
  // Each shot gets a window and a model of its own, so no animation or value carries over from the
  // one before.
  for (const Shot& shot : shots) {
    LoadingScreen s(shot.progress, shot.firstRun, shot.firstRun ? 11.7 : 0, shot.firstRun ? 5.1 : 0, shot.warning,
                    shot.firstRun ? QString("Downloading Vision AI…") : QString());
    QTest::qWait(1200);  // the particles begin within their first delays
    const QImage image = s.screen->screenshot(shot.name);
    ASSERT_FALSE(image.isNull());
    // The near-black base under the backdrop.
    EXPECT_LT(image.pixelColor(5, image.height() / 2).lightness(), 60) << shot.name;
  }
}

}  // namespace
}  // namespace vantorel::app
