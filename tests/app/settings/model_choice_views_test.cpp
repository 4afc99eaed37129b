// The engine pill and the labelled row on screen: the pill's name, icons and accessibility
// texts, the open menu's sections and entries, and a pick reported to the host, which passes the
// new selection back.

#include <gtest/gtest.h>

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include "app/account/backend_configuration.h"
#include "app/settings/model_choice.h"
#include "app/shell/app_state.h"
#include "player/wait_for.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

using testing::QmlScreen;

// The selection travels in a circle: the host's property feeds the row, a pick comes back through
// onSelect, and the handler stores it in the host, which moves the pill. The picks list is
// replaced by a concatenated copy because a QML var property signals a change on assignment, not
// when its array is altered in place.
constexpr const char* kRowHost = R"(import QtQuick
import Vantorel
Rectangle {
    id: host
    color: "#1e1a17"
    property string selection: "local:medium"
    property var picks: []
    ModelPickerRow {
        x: 24; y: 24
        width: 720
        title: "Processing model"
        subtitle: "Used for this scan \u2014 description, folders & embeddings"
        selection: host.selection
        recommended: "medium"
        onSelect: (choice) => { host.picks = host.picks.concat([choice]); host.selection = choice }
    }
}
)";

// One row on its own screen. The members are destroyed in reverse order, so the screen goes first,
// while the state it points to and the folder holding its QML file still exist.
struct RowScreen {
  QTemporaryDir dir;
  AppState state;
  std::unique_ptr<QmlScreen> screen;
  RowScreen() {
    QFile host(dir.filePath("RowHost.qml"));
    EXPECT_TRUE(host.open(QIODevice::WriteOnly));
    host.write(kRowHost);
    // Closing flushes the buffered text to disk; the screen built next loads the file by its URL
    // and must find it complete.
    host.close();
    screen = std::make_unique<QmlScreen>(QUrl::fromLocalFile(host.fileName()).toString(), &state,
                                         QmlScreen::ContextObjects{}, QSize(780, 420));
  }
  QString text(const char* name) const { return screen->require(QString::fromLatin1(name))->property("text").toString(); }
  // The pill hands out its popup as a property, so the open state is read from the popup itself
  // and not guessed from which entries can be found.
  QObject* menu() const { return screen->require(QStringLiteral("modelMenuPill"))->property("menu").value<QObject*>(); }
  bool menuOpen() const { return menu()->property("opened").toBool(); }
  // Popups animate on the screen's clock.
  bool until(const std::function<bool()>& condition) {
    // The clock moves by 50 before every test of the condition. Without that step an opening or
    // closing popup would stay in mid-animation and the wait would run out.
    return testing::waitFor([&] {
      screen->clock().advance(50);
      return condition();
    });
  }
  // The icons share one object name across entries, so the search starts inside the entry at this
  // position. An entry without an icon gives an empty string, which fails the comparison instead
  // of crashing.
  QString entryIcon(int position) const {
    QQuickItem* entry = screen->require(QStringLiteral("modelMenuEntry_%1").arg(position));
    const auto icons = entry->findChildren<QQuickItem*>(QStringLiteral("entryIcon"));
    return icons.isEmpty() ? QString() : icons.front()->property("symbol").toString();
  }
};

TEST(ModelMenuPill, ShowsTheChoiceAndItsAccessibilityTexts) {
  RowScreen s;
  EXPECT_EQ(s.text("pillName"), QStringLiteral("Local \u00B7 Medium"));
  EXPECT_EQ(s.screen->require("pillIcon")->property("symbol").toString(), QStringLiteral("desktopcomputer"));
  QQuickItem* pill = s.screen->require("modelMenuPill");
  EXPECT_EQ(pill->property("accessibleName").toString(), QStringLiteral("Model"));
  EXPECT_EQ(pill->property("accessibleValue").toString(), QStringLiteral("Local \u00B7 Medium, on-device, free"));

  // This is the host changing the selection by itself; the pill must follow through the binding,
  // with no click involved.
  s.screen->root()->setProperty("selection", QStringLiteral("cloudGemini"));
  EXPECT_EQ(s.text("pillName"), QStringLiteral("Gemini 3.5 Flash"));
  EXPECT_EQ(s.screen->require("pillIcon")->property("symbol").toString(), QStringLiteral("bolt.fill"));
  // The pill keeps its natural size beside the row's title.
  EXPECT_GE(pill->width(), pill->implicitWidth());
}

TEST(ModelMenuPill, OpensTheMenuAndReportsAPick) {
  RowScreen s;
  s.screen->clickWhenStill("modelMenuPill");
  // The wait is asserted, so the test ends here if the menu never opens, before the lines below
  // look for entries in it.
  ASSERT_TRUE(s.until([&] { return s.menuOpen(); }));
  EXPECT_EQ(s.text("modelMenuSection_0"), QStringLiteral("Cloud"));
  EXPECT_EQ(s.text("modelMenuSection_1"), QStringLiteral("On-device \u00B7 Free"));
  EXPECT_EQ(s.text("modelMenuEntry_0"), QStringLiteral("Gemini 3.5 Flash"));
  // Entry numbers run on through both sections: 0 is the cloud, 1 to 3 are the local tiers. Medium
  // is therefore entry 2, although it is the second one in its section.
  EXPECT_EQ(s.text("modelMenuEntry_2"), QStringLiteral("Local \u00B7 Medium \u2014 Balanced quality & speed  (Recommended)"));
  EXPECT_EQ(s.entryIcon(0), QStringLiteral("bolt"));
  EXPECT_EQ(s.entryIcon(1), QStringLiteral("desktopcomputer"));
  // The check takes the place of the entry's usual icon. Medium has it because the host starts
  // with "local:medium".
  EXPECT_EQ(s.entryIcon(2), QStringLiteral("checkmark"));
  s.screen->screenshot("model_menu_open");

  s.screen->clickWhenStill("modelMenuEntry_1");
  ASSERT_TRUE(s.until([&] { return !s.menuOpen(); }));
  // A pick is reported as the choice's code, "local:fast", not as the label the user sees. The
  // pill's new name below shows that the host stored it and passed it back.
  EXPECT_EQ(s.screen->root()->property("picks").toStringList(), QStringList{QStringLiteral("local:fast")});
  EXPECT_EQ(s.text("pillName"), QStringLiteral("Local \u00B7 Fast"));

  // The same entry again is reported again; the host decides what it means.
  s.screen->clickWhenStill("modelMenuPill");
  ASSERT_TRUE(s.until([&] { return s.menuOpen(); }));
  EXPECT_EQ(s.entryIcon(1), QStringLiteral("checkmark"));
  s.screen->clickWhenStill("modelMenuEntry_1");
  ASSERT_TRUE(s.until([&] { return !s.menuOpen(); }));
  // The second pick equals the current selection, so nothing changes on the pill; only the length
  // of the list reveals that it was reported.
  EXPECT_EQ(s.screen->root()->property("picks").toStringList().size(), 2);
}

TEST(ModelMenuPill, WithoutTheMakersServicesTheCloudEntryIsOffBesideItsNotice) {
  // The notice is set through a static call and so is not tied to one screen. The guard clears it
  // even when an assertion leaves the test early, and since it is declared before the screen, the
  // notice lasts until the screen is gone.
  struct Notice {
    Notice() { ModelChoicesObject::setCloudNotice(QString::fromLatin1(kMakerServicesOffNotice)); }
    ~Notice() { ModelChoicesObject::setCloudNotice(QString()); }
  } notice;
  RowScreen s;
  s.screen->clickWhenStill("modelMenuPill");
  ASSERT_TRUE(s.until([&] { return s.menuOpen(); }));
  EXPECT_FALSE(s.screen->require("modelMenuEntry_0")->isEnabled());
  EXPECT_TRUE(s.screen->require("modelMenuEntry_1")->isEnabled());
  QQuickItem* said = s.screen->require("modelMenuCloudNotice");
  EXPECT_TRUE(said->isVisible());
  EXPECT_EQ(said->property("contentItem").value<QQuickItem*>()->property("text").toString().toStdString(),
            kMakerServicesOffNotice);
  s.screen->screenshot("model_menu_cloud_off");

  // Clicking the disabled entry must neither report a pick nor close the menu: the next click
  // still needs entry 1 on screen, and the list at the end holds that one pick alone.
  s.screen->clickWhenStill("modelMenuEntry_0");
  s.screen->clickWhenStill("modelMenuEntry_1");
  ASSERT_TRUE(s.until([&] { return !s.menuOpen(); }));
  EXPECT_EQ(s.screen->root()->property("picks").toStringList(), QStringList{QStringLiteral("local:fast")});
}

}  // namespace
}  // namespace vantorel::app
