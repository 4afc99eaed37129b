#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include "app/shell/desktop_hand_off.h"
#include "player/wait_for.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

using testing::QmlScreen;

class LinkCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened << url; }
};

// The sheet over a window of the main window's size, counting what it emits.
constexpr const char* kHost = R"(import QtQuick
import Vantorel
Rectangle {
    color: "#2a2420"
    property int accepts: 0
    property int cancels: 0
    SafetyConsentView {
        onAccept: parent.accepts++
        onCancel: parent.cancels++
    }
}
)";

struct ConsentScreen {
  QTemporaryDir dir;
  std::unique_ptr<QmlScreen> screen;
  QObject* sheet = nullptr;

  ConsentScreen() {
    QFile host(dir.filePath("ConsentHost.qml"));
    EXPECT_TRUE(host.open(QIODevice::WriteOnly));
    host.write(kHost);
    host.close();
    screen = std::make_unique<QmlScreen>(QUrl::fromLocalFile(host.fileName()).toString(), nullptr);
    sheet = screen->root()->findChild<QObject*>("safetyConsentView");
    EXPECT_TRUE(sheet);
    QMetaObject::invokeMethod(sheet, "open");
    // Opened: the enter transition has ended, so clicks land where the buttons stay.
    EXPECT_TRUE(QTest::qWaitFor([this] { return sheet->property("opened").toBool(); }, 10000));
  }
  int accepts() const { return screen->root()->property("accepts").toInt(); }
  int cancels() const { return screen->root()->property("cancels").toInt(); }
  bool agreeEnabled() const { return screen->require("agreeButton")->isEnabled(); }
};

TEST(SafetyConsentView, TheTickEnablesAgreeAndReturnAcceptsOnlyWhenTicked) {
  ConsentScreen c;
  EXPECT_EQ(c.sheet->property("width").toDouble(), 480);
  EXPECT_FALSE(c.sheet->property("agreed").toBool());
  EXPECT_FALSE(c.agreeEnabled());

  c.screen->key(Qt::Key_Return);
  c.screen->key(Qt::Key_Enter);
  c.screen->click("agreeButton");
  EXPECT_EQ(c.accepts(), 0) << "nothing accepts while the box is unticked";

  c.screen->click("rightsCheckbox");
  EXPECT_TRUE(c.agreeEnabled());
  c.screen->click("rightsCheckbox");
  EXPECT_FALSE(c.agreeEnabled()) << "unticking disables it again";
  c.screen->click("rightsCheckbox");
  EXPECT_TRUE(c.agreeEnabled());

  c.screen->key(Qt::Key_Return);
  EXPECT_EQ(c.accepts(), 1);
  c.screen->click("agreeButton");
  EXPECT_EQ(c.accepts(), 2);
  EXPECT_EQ(c.cancels(), 0);
  EXPECT_TRUE(c.sheet->property("visible").toBool()) << "the host closes it, not the sheet";
}

TEST(SafetyConsentView, EscapeAndQuitCancelAndNothingElseClosesIt) {
  ConsentScreen c;
  c.screen->key(Qt::Key_Escape);
  EXPECT_EQ(c.cancels(), 1);
  c.screen->click("quitButton");
  EXPECT_EQ(c.cancels(), 2);
  // A click outside the sheet does not dismiss it.
  QTest::mouseClick(c.screen->window(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(c.sheet->property("visible").toBool());
  EXPECT_EQ(c.accepts(), 0);
}

TEST(SafetyConsentView, TheTextsAreTheSheetsOwn) {
  ConsentScreen c;
  EXPECT_EQ(c.screen->require("consentTitle")->property("text").toString(), "Welcome to Vantorel");
  EXPECT_TRUE(c.screen->require("consentNotice")->property("text").toString().startsWith(
      "Vantorel analyzes your videos on-device by default — your footage stays on this computer."));
  const QString terms = c.screen->require("consentTerms")->property("text").toString();
  EXPECT_EQ(terms, "By continuing, you agree to our <a href=\"https://vantorel.app/terms\">Terms of Service</a> and "
                   "<a href=\"https://vantorel.app/privacy\">Privacy Policy</a>.");
  EXPECT_EQ(c.screen->require("agreeButton")->property("text").toString(), "Agree & Continue");
  EXPECT_EQ(c.screen->require("quitButton")->property("text").toString(), "Quit");

  // A link goes to the default browser through the desktop's URL handling.
  LinkCatcher catcher;
  QDesktopServices::setUrlHandler("https", &catcher, "open");
  QMetaObject::invokeMethod(c.screen->require("consentTerms"), "linkActivated",
                            Q_ARG(QString, "https://vantorel.app/privacy"));
  QDesktopServices::unsetUrlHandler("https");
  EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl("https://vantorel.app/privacy")});
}

// With no browser to take it, a link says so under the terms, with its address.
TEST(SafetyConsentView, ALinkNoBrowserOpensIsSaidUnderTheTerms) {
  if (QGuiApplication::platformName() != QStringLiteral("offscreen")) GTEST_SKIP() << "needs a desktop without a browser";
  DesktopHandOff::shared().dismiss();
  ConsentScreen c;
  EXPECT_FALSE(c.screen->require("consentLinkError")->isVisible());
  QMetaObject::invokeMethod(c.screen->require("consentTerms"), "linkActivated",
                            Q_ARG(QString, "https://vantorel.app/terms"));
  ASSERT_TRUE(testing::waitFor([&] { return c.screen->require("consentLinkError")->isVisible(); }));
  EXPECT_EQ(c.screen->require("consentLinkError")->property("text").toString(),
            "No web browser on this computer could open https://vantorel.app/terms.");
  // Closed, as the host closes it once the consent is given: the notice does not stay over the
  // window behind.
  QMetaObject::invokeMethod(c.sheet, "close");
  ASSERT_TRUE(testing::waitFor([&] { return !c.sheet->property("visible").toBool(); }));
  EXPECT_TRUE(DesktopHandOff::shared().message().isEmpty()) << DesktopHandOff::shared().message().toStdString();
  DesktopHandOff::shared().dismiss();
}

TEST(SafetyConsentViewScreenshot, TheSheetOverTheWindow) {
  ConsentScreen c;
  c.screen->click("rightsCheckbox");
  const QImage shot = c.screen->screenshot("safety_consent_view");
  ASSERT_FALSE(shot.isNull());
  // The sheet's near-black panel sits in the middle of the window.
  const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 2 - 100);
  EXPECT_LT(centre.lightness(), 60);
}

}  // namespace
}  // namespace vantorel::app

#include "safety_consent_view_test.moc"
