/*
 * Puts the settings QML on screen and works it with mouse and key events, checking that visible
 * items follow the view model and the stored settings, and that input reaches them. PageScreen
 * hosts the whole page over a SettingsPage's state and model, while a second host shows single
 * rows over bindings that a test makes itself. Items are found by their objectName. After a change
 * most checks first call settle(), which steps the animation clock and has a frame drawn, since
 * the screen otherwise still shows the old state. The last tests take pictures of the sections and
 * the reset states.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

#include "app/progress/motion_preference.h"
#include "app/settings/app_version.h"
#include "app/settings/settings_section.h"
#include "app/settings/settings_steps.h"
#include "qml_screen.h"
#include "settings_fixtures.h"
#include "settings_model_fixture.h"

namespace vantorel::app {
namespace {

using namespace std::chrono_literals;
using testing::QmlScreen;
using testing::SettingsPage;

// The main window's arrangement of the page: the menu over the sidebar column while it is open,
// the page beside it.
constexpr const char* kPageHost = R"(import QtQuick
import Vantorel
Rectangle {
    color: "#1e1a17"
    GradientRect { anchors.fill: parent; fill: AppTheme.backdropGradient }
    Item {
        id: sidebar
        width: 288
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        SettingsSectionMenu {
            anchors.fill: parent
            visible: appState.showSettingsSectionMenu
            onCloseRequested: appState.showSettingsSectionMenu = false
        }
    }
    SettingsView {
        anchors { left: sidebar.right; right: parent.right; top: parent.top; bottom: parent.bottom }
        model: settingsModel
    }
}
)";

// Returns the file's URL for the screen to load. The QFile is flushed and closed as the function
// returns, so the text is complete on disk before the caller can load it.
QString writeHost(QTemporaryDir& dir, const char* name, const char* text) {
  QFile host(dir.filePath(name));
  EXPECT_TRUE(host.open(QIODevice::WriteOnly));
  host.write(text);
  return QUrl::fromLocalFile(host.fileName()).toString();
}

// The settings page on screen over a page model of its own.
struct PageScreen {
  explicit PageScreen(QSize size = QSize(1280, 864), std::shared_ptr<Updater> updater = nullptr,
                      std::optional<std::string> versionLine = std::nullopt)
      : page(std::move(updater), std::move(versionLine)) {
    // Opened before the QML loads, because the host binds the menu's visibility to this flag and
    // the tests click rows of the menu.
    page.state.setShowSettingsSectionMenu(true);
    screen = std::make_unique<QmlScreen>(writeHost(dir, "PageHost.qml", kPageHost), &page.state,
                                         QmlScreen::ContextObjects{{"settingsModel", page.model.get()}}, size);
    settle();
  }
  void show(SettingsSection section) {
    page.state.setSettingsSection(section);
    settle();
  }
  // The first step finishes animations already running, the frame lets changed bindings and
  // layouts take effect, and the second step finishes what that frame started. A failed
  // ASSERT_TRUE leaves only this function, not the calling test.
  void settle() {
    screen->clock().advance(400);
    ASSERT_TRUE(screen->nextFrame());
    screen->clock().advance(400);
  }
  // The result of require() is used without a check, so this is for items that must exist at that
  // moment.
  QString text(const QString& name) const { return screen->require(name)->property("text").toString(); }
  // A missing item counts as not shown. Cards of other sections may not exist at all, so this goes
  // through item() and allows for null.
  bool shown(const QString& name) const {
    QQuickItem* item = screen->item(name);
    return item && item->isVisible();
  }

  // Members are destroyed in reverse order, so the screen goes first, while the state, the model
  // and the folder it was given are still alive. Keep the screen last.
  SettingsPage page;
  QTemporaryDir dir;
  std::unique_ptr<QmlScreen> screen;
};

TEST(SettingsViewSections, TheMenuListsSevenRowsAndARowChangesHeaderAndCardsWhileTheMenuStaysOpen) {
  PageScreen s;
  const char* order[] = {"account", "processing", "library", "export", "cloudSync", "about", "developer"};
  // Starts below zero so that a first row at y = 0 still passes. Scene coordinates keep the rows
  // comparable whatever items they are nested in.
  double lastY = -1;
  for (const char* raw : order) {
    QQuickItem* row = s.screen->require(QString("settingsMenuRow_") + raw);
    ASSERT_TRUE(row);
    const double y = row->mapToScene(QPointF(0, 0)).y();
    EXPECT_GT(y, lastY) << raw;
    lastY = y;
  }
  // Account is the section shown before any row is clicked.
  EXPECT_EQ(s.text("settingsSectionTitle"), "Account");
  EXPECT_TRUE(s.shown("accountCard"));

  struct Expect {
    const char* raw;
    const char* title;
    std::vector<const char*> cards;
    std::vector<const char*> absent;
  };
  // Account comes last because the page starts on it: clicked first, it would change nothing and
  // prove nothing. This way every step is a real change, and the page ends on the title checked
  // after the menu closes.
  const Expect steps[] = {
      {"processing", "Processing", {"generalSettingsCard"}, {"accountCard", "scanFiltersCard", "settingsVersionLine"}},
      {"library", "Library & Scan", {"scanFiltersCard", "databaseManagementCard"}, {"generalSettingsCard"}},
      {"export", "Export", {}, {"scanFiltersCard", "databaseManagementCard", "settingsVersionLine"}},
      {"cloudSync", "Cloud & Sync", {}, {"settingsVersionLine"}},
      {"about", "About", {"settingsVersionLine"}, {"updatesSettingsCard"}},
      {"developer", "Developer", {"catalogMaintenanceCard"}, {"settingsVersionLine", "databaseManagementCard"}},
      {"account", "Account", {"accountCard"}, {"settingsVersionLine", "catalogMaintenanceCard"}},
  };
  for (const Expect& step : steps) {
    s.screen->click(QString("settingsMenuRow_") + step.raw);
    s.settle();
    // A raw name that is not known gives an empty optional, which equals no section, so a misspelt
    // row fails here before the value is dereferenced below.
    EXPECT_EQ(s.page.state.settingsSection(), settingsSectionFromRaw(step.raw));
    EXPECT_EQ(s.text("settingsSectionTitle"), step.title);
    EXPECT_EQ(s.text("settingsSectionSubtitle").toStdString(),
              settingsSectionSubtitle(*settingsSectionFromRaw(step.raw)));
    for (const char* card : step.cards) EXPECT_TRUE(s.shown(card)) << step.raw << ": " << card;
    for (const char* card : step.absent) EXPECT_FALSE(s.shown(card)) << step.raw << ": " << card;
    EXPECT_TRUE(s.page.state.showSettingsSectionMenu()) << "a row keeps the menu open";
    // All seven rows are checked after each click, so a row that stays selected beside the new one
    // is caught as well.
    for (const char* raw : order) {
      EXPECT_EQ(s.screen->require(QString("settingsMenuRow_") + raw)->property("isSelected").toBool(),
                std::string_view(raw) == step.raw);
    }
  }

  s.screen->click("settingsMenuBack");
  s.settle();
  EXPECT_FALSE(s.page.state.showSettingsSectionMenu());
  EXPECT_FALSE(s.shown("settingsSectionMenu"));
  EXPECT_EQ(s.text("settingsSectionTitle"), "Account") << "the page and its section stay";
}

TEST(SettingsViewSections, AboutShowsTheVersionLineAloneWithoutAnUpdaterAndTheCardWithOne) {
  {
    PageScreen s;
    s.show(SettingsSection::about);
    EXPECT_EQ(s.text("settingsVersionLine").toStdString(), applicationVersionLine());
    EXPECT_FALSE(s.shown("updatesSettingsCard"));
  }
  {
    PageScreen s(QSize(1280, 864), nullptr, versionLine("", ""));
    s.show(SettingsSection::about);
    EXPECT_EQ(s.text("settingsVersionLine"), "Vantorel v\u2014 (\u2014)");
  }
  auto updater = std::make_shared<testing::FakeUpdater>();
  updater->canCheck = false;
  PageScreen s(QSize(1280, 864), updater);
  s.show(SettingsSection::about);
  ASSERT_TRUE(s.shown("updatesSettingsCard"));
  EXPECT_FALSE(s.screen->require("checkForUpdatesButton")->isEnabled()) << "read when the card is built";
  // The flag changes without a signal, so the button on screen keeps what it read. Only the trip
  // to another section and back makes it read the flag again.
  updater->canCheck = true;
  EXPECT_FALSE(s.screen->require("checkForUpdatesButton")->isEnabled());
  s.show(SettingsSection::account);
  s.show(SettingsSection::about);
  ASSERT_TRUE(s.screen->require("checkForUpdatesButton")->isEnabled()) << "built anew";
  s.screen->click("checkForUpdatesButton");
  EXPECT_EQ(updater->checks, 1);
}

// The mouse functions of QTest take window positions, so the item's middle is mapped to the scene
// and rounded to whole pixels.
QPoint centre(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

TEST(SettingsViewInteraction, DraggingTheIntervalSliderStoresAGridValueAndItsLabel) {
  PageScreen s;
  s.show(SettingsSection::processing);
  QQuickItem* slider = s.screen->require("settingSlider");
  ASSERT_TRUE(slider);
  // The label shows the interval and its inverse: 1 / 1.0 s is 1.00 fps.
  EXPECT_EQ(s.text("sliderValueLabel"), "1.0s (1.00 fps)");

  const QPointF origin = slider->mapToScene(QPointF(0, slider->height() / 2));
  const double width = slider->width();
  const auto xAt = [&](double fraction) { return int(origin.x() + fraction * width); };
  // The slider runs from 0.5 to 10, a span of 9.5, so the default of 1.0 sits at 0.5 / 9.5, about
  // 5% along. The press has to land there to take hold of the handle.
  const double handleFraction = (1.0 - 0.5) / 9.5;
  QTest::mousePress(s.screen->window(), Qt::LeftButton, {}, QPoint(xAt(handleFraction), int(origin.y())));
  // The pointer moves in steps of 3% of the width, as a hand would drag, and not in one jump. The
  // release at 37% corresponds to about 0.5 + 0.37 x 9.5 = 4.0, but the checks below accept any
  // grid value above 1.0 and up to 10.
  for (double f = handleFraction; f <= 0.37; f += 0.03) {
    QTest::mouseMove(s.screen->window(), QPoint(xAt(f), int(origin.y())));
  }
  QTest::mouseRelease(s.screen->window(), Qt::LeftButton, {}, QPoint(xAt(0.37), int(origin.y())));
  s.settle();

  const double stored = s.page.model->frameIntervalSeconds()->doubleValue();
  EXPECT_GT(stored, 1.0);
  EXPECT_LE(stored, 10.0);
  // Twice a value on the 0.5 grid is a whole number: 4.0 gives 8, while 4.2 would give 8.4 and
  // fail.
  EXPECT_DOUBLE_EQ(stored * 2, std::round(stored * 2)) << stored << " is on the 0.5 grid";
  EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), stored) << "the slider shows the stored value";
  EXPECT_EQ(s.text("sliderValueLabel").toStdString(), frameIntervalLabel(stored));

  // A value stored out of range shows the slider at its end and the label as stored.
  s.page.defaults->setValue("settings.frameIntervalSeconds", 12.0);
  s.settle();
  EXPECT_EQ(slider->property("value").toDouble(), 10.0);
  // 1 / 12 is 0.083, shown with two decimals as 0.08. The label follows the stored 12 and not the
  // 10 at which the slider stops.
  EXPECT_EQ(s.text("sliderValueLabel"), "12.0s (0.08 fps)");
}

TEST(SettingsViewInteraction, TypingWritesEveryKeystrokeAndResetToDefaultsRestoresTheTexts) {
  // Taller than the default 864, so that controls far down the library section lie inside the
  // window, where a click can reach them.
  PageScreen s(QSize(1280, 1500));
  s.show(SettingsSection::library);
  QQuickItem* row = s.screen->require("excludedFolderNamesRow");
  ASSERT_TRUE(row);
  auto* field = row->property("field").value<QQuickItem*>();
  ASSERT_TRUE(field);
  EXPECT_EQ(field->property("text").toString(), "Proxy, Proxies, Cache, Backup, Archive");

  // The click gives the field the focus; without it the key events below would go elsewhere.
  QTest::mouseClick(s.screen->window(), Qt::LeftButton, {}, centre(field));
  QTest::keyClick(s.screen->window(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(s.screen->window(), Qt::Key_Backspace);
  // Emptying the field stores the empty text. The default does not come back by itself, only
  // through the reset button further down.
  EXPECT_EQ(s.page.model->excludedFolderNames()->textValue(), "");
  EXPECT_EQ(field->property("placeholderText").toString(), "e.g. Proxy, Archive");
  QString typed;
  // The binding is read straight after each key with no settle() between, so the write has to
  // happen within the key event: "T", then "Te", and so on.
  for (const char c : std::string("Temp, X")) {
    QTest::keyClick(s.screen->window(), c);
    typed += QChar(c);
    EXPECT_EQ(s.page.model->excludedFolderNames()->textValue(), typed) << "written at each keystroke";
  }
  // The other two filters are changed through the model, so that the reset button has three
  // altered values to restore.
  s.page.model->excludedFilePatterns()->setValue(QString("_draft"));
  s.page.model->minFileSizeMB()->setValue(150.0);
  s.settle();
  // The label is looked up inside its own row because slider rows share the name sliderValueLabel.
  EXPECT_EQ(s.screen->require("minFileSizeRow")->findChild<QQuickItem*>("sliderValueLabel")->property("text"), "150 MB");

  s.screen->click("resetFiltersButton");
  s.settle();
  EXPECT_EQ(s.page.model->excludedFolderNames()->textValue(), "Proxy, Proxies, Cache, Backup, Archive");
  EXPECT_EQ(s.page.model->excludedFilePatterns()->textValue(), "_proxy, _lowres, _offline");
  EXPECT_EQ(s.page.model->minFileSizeMB()->doubleValue(), 0.0);
  // The field was typed into by hand, yet it must follow the stored text again.
  EXPECT_EQ(field->property("text").toString(), "Proxy, Proxies, Cache, Backup, Archive");
  // A minimum size of 0 filters nothing and is shown as "Off" instead of "0 MB".
  EXPECT_EQ(s.screen->require("minFileSizeRow")->findChild<QQuickItem*>("sliderValueLabel")->property("text"), "Off");
}

// A switch row and a plain slider row over bindings of their own.
constexpr const char* kRowsHost = R"(import QtQuick
import QtQuick.Layouts
import Vantorel
Rectangle {
    color: "#1e1a17"
    ColumnLayout {
        x: 20; y: 20; width: 600; spacing: 12
        SettingToggleRow {
            objectName: "toggleRow"
            Layout.fillWidth: true
            title: "Include audio"
            description: "Export clips with their sound."
            isOn: audioBinding
        }
        SettingSliderRow {
            objectName: "plainSliderRow"
            Layout.fillWidth: true
            title: "Plain"
            description: "Range 0.5 to 10."
            value: numberBinding
            from: 0.5; to: 10; step: 0.5
        }
        GlassmorphicCard {
            Layout.fillWidth: true
            padding: 24
            contentItem: ColumnLayout {
                StatCard { Layout.fillWidth: true; value: "1200"; label: "Videos Indexed" }
                InfoNotice { Layout.fillWidth: true }
            }
        }
    }
}
)";

TEST(SettingsViewInteraction, TheSwitchFlipsOnItsGraphicOnlyAndFollowsOutsideChanges) {
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("Vantorel.json"));
  // Both bindings work on the same defaults object, so a value written there under their keys
  // reaches them from outside, as the test does further down.
  SettingsBinding audio("settings.export.includeAudio", SettingsBinding::ValueType::Bool, true, defaults);
  SettingsBinding number("settings.frameIntervalSeconds", SettingsBinding::ValueType::Double, 1.0, defaults);
  AppState state;
  // The screen is given plain pointers to the state and the bindings. Declared after them, it is
  // destroyed before them.
  QmlScreen screen(writeHost(dir, "RowsHost.qml", kRowsHost), &state,
                   {{"audioBinding", &audio}, {"numberBinding", &number}}, QSize(700, 600));
  QQuickItem* knob = screen.require("toggleKnob");
  ASSERT_TRUE(knob);
  // Lets any opening animation end, so that the place measured next is the knob's resting place in
  // the on position. The later checks are relative to it.
  screen.clock().advance(1000);
  const double onX = knob->x();

  screen.click("settingToggle");
  EXPECT_FALSE(audio.boolValue());
  screen.clock().advance(1000);
  EXPECT_NEAR(knob->x(), onX - 20, 0.5) << "20 points between the two knob places";
  EXPECT_NEAR(screen.require("toggleTrackOn")->opacity(), 0, 0.02);

  screen.click("rowTitle");
  EXPECT_FALSE(audio.boolValue()) << "the title is no switch";

  // Written past the binding, straight into the store, to show that the switch follows changes it
  // did not make itself.
  defaults.setValue("settings.export.includeAudio", true);
  screen.clock().advance(1000);
  EXPECT_NEAR(knob->x(), onX, 0.5);
  EXPECT_NEAR(screen.require("toggleTrackOn")->opacity(), 1, 0.02);

  // With reduced motion the knob jumps.
  MotionPreference::shared().setReduceMotion(true);
  // The clock is not advanced between click and check, and the comparison is exact: the knob must
  // be in place as soon as the click is handled.
  screen.click("settingToggle");
  EXPECT_EQ(knob->x(), onX - 20);
  screen.click("settingToggle");
  EXPECT_EQ(knob->x(), onX);
  // The preference is one object shared by the whole process, so leaving it on would make
  // animations jump in later tests. The checks before it use EXPECT, which lets the test get here
  // even after one fails.
  MotionPreference::shared().setReduceMotion(false);

  // A stored 12 shows the slider at its end and the label as stored until the slider moves.
  defaults.setValue("settings.frameIntervalSeconds", 12);
  QQuickItem* slider = screen.require("settingSlider");
  EXPECT_EQ(slider->property("value").toDouble(), 10.0);
  EXPECT_EQ(screen.require("sliderValueLabel")->property("text").toString(), "12");
  // 3.26 is (3.26 - 0.5) / 0.5 = 5.52 steps above the minimum, which rounds to 6, so 0.5 + 6 x 0.5
  // = 3.5 is stored. The argument is passed as a QVariant because that is how untyped parameters
  // of QML functions appear to C++.
  QMetaObject::invokeMethod(screen.require("plainSliderRow"), "moveTo", Q_ARG(QVariant, 3.26));
  EXPECT_EQ(number.doubleValue(), 3.5);
  EXPECT_EQ(screen.require("sliderValueLabel")->property("text").toString(), "3.5");

  EXPECT_EQ(screen.require("statValue")->property("text").toString(), "1200");
  EXPECT_EQ(screen.require("infoNoticeTitle")->property("text").toString(), "About Local Database");
  EXPECT_EQ(screen.require("infoNoticeText")->property("text").toString(),
            "All video descriptions and analysis data are stored locally on your device for privacy and fast access.");
  screen.screenshot("settings_building_blocks");
}

TEST(SettingsViewInteraction, TheResetIsConfirmedCancelledRefusedWhileBusyAndShowsItsProgressAndSuccess) {
  PageScreen s(QSize(1280, 1500));
  s.show(SettingsSection::library);
  const auto label = [&] { return s.text("resetDatabaseButtonLabel"); };
  EXPECT_EQ(label(), "Reset Database");

  s.screen->click("resetDatabaseButton");
  s.settle();
  EXPECT_TRUE(s.page.model->showConfirmation());
  EXPECT_TRUE(s.shown("resetConfirmation"));
  // The confirmation takes the button's place, so the two are never expected on screen together.
  EXPECT_FALSE(s.shown("resetDatabaseButton"));
  s.screen->click("cancelResetButton");
  s.settle();
  EXPECT_FALSE(s.page.model->showConfirmation());
  EXPECT_FALSE(s.shown("resetConfirmation"));
  EXPECT_TRUE(s.shown("resetDatabaseButton"));

  s.page.state.setIsScanning(true);
  s.settle();
  EXPECT_EQ(label(), "Reset Unavailable While Scanning");
  EXPECT_FALSE(s.screen->require("resetDatabaseButton")->isEnabled());
  // Busy dims the disabled button to 0.6. A running reset disables it too but keeps it at full
  // opacity, as checked further down, so that its progress stays easy to read.
  EXPECT_DOUBLE_EQ(s.screen->require("resetDatabaseButton")->opacity(), 0.6);
  s.screen->click("resetDatabaseButton");
  EXPECT_FALSE(s.page.model->showConfirmation()) << "no confirmation while busy";
  // Cleared again before the next part, as the button would otherwise stay disabled and its click
  // would open no confirmation.
  s.page.state.setIsScanning(false);
  s.settle();

  // Held before the click, so that the progress state lasts until it has been checked.
  s.page.reset.hold();
  s.screen->click("resetDatabaseButton");
  s.settle();
  s.screen->click("confirmResetButton");
  s.settle();
  EXPECT_EQ(s.page.reset.calls, 1);
  EXPECT_EQ(label(), "Resetting Database...");
  EXPECT_TRUE(s.shown("resetSpinner"));
  EXPECT_FALSE(s.screen->require("resetDatabaseButton")->isEnabled());
  EXPECT_DOUBLE_EQ(s.screen->require("resetDatabaseButton")->opacity(), 1.0);
  s.page.reset.release();
  // The page's settle() waits for the reset to finish; the screen's settle() then lets the QML
  // catch up. The other way round, the screen could be checked before the result has arrived.
  ASSERT_TRUE(s.page.settle());
  s.settle();
  EXPECT_TRUE(s.shown("resetCompleteNotice"));
  EXPECT_FALSE(s.shown("resetDatabaseButton"));
  // The notice runs on the page's timers and not on the animation clock, so the settle() calls
  // before this use up none of its 3 s.
  s.page.timers.advance(3s);
  s.settle();
  EXPECT_FALSE(s.shown("resetCompleteNotice"));
  EXPECT_TRUE(s.shown("resetDatabaseButton"));

  // A failed reset shows its text above a usable button.
  s.page.reset.failWith = "The catalog file is locked.";
  s.screen->click("resetDatabaseButton");
  s.settle();
  s.screen->click("confirmResetButton");
  ASSERT_TRUE(s.page.settle());
  s.settle();
  EXPECT_TRUE(s.shown("resetErrorBanner"));
  EXPECT_EQ(s.text("resetErrorText"), "The catalog file is locked.");
  EXPECT_TRUE(s.screen->require("resetDatabaseButton")->isEnabled());
  EXPECT_EQ(s.screen->require("statDatabaseSize")->findChild<QQuickItem*>("statValue")->property("text"), "0 MB");
}

// --- Screenshots of every section and reset state.

class SettingsViewScreenshot : public ::testing::Test {
 protected:
  // A failed ASSERT_FALSE returns from here before the pixel is read from a null image. Lightness
  // runs from 0 to 255, so a blank white picture fails the limit of 90.
  void shoot(PageScreen& s, const QString& name) {
    const QImage image = s.screen->screenshot(name);
    ASSERT_FALSE(image.isNull());
    // The page's header sits on the dark backdrop in bright text.
    EXPECT_LT(image.pixelColor(image.width() - 10, image.height() - 10).lightness(), 90) << name.toStdString();
  }
};

TEST_F(SettingsViewScreenshot, EverySection) {
  PageScreen s(QSize(1280, 1400));
  using C = catalogkit::VideoAsset::Category;
  // Three clips in two categories and a file of 12,300,000 bytes give the statistics figures other
  // than zero in the library picture.
  s.page.state.setAssets({testing::clipOf(C::aRoll), testing::clipOf(C::bRoll), testing::clipOf(C::bRoll)});
  testing::sizedFile(s.page.folder / "catalog.sqlite3", 12'300'000);
  // The list comes from menuSections(), so a section added to the menu gets its picture without a
  // change here.
  for (SettingsSection section : menuSections()) {
    s.show(section);
    // The database size is measured on another thread, which stepping the animation clock does not
    // wait for. This real pause runs the event loop so the result can arrive, and the settle()
    // after it draws it.
    QTest::qWait(50);
    s.settle();
    shoot(s, QStringLiteral("settings_section_") + QString::fromUtf8(toRaw(section)));
  }
}

TEST_F(SettingsViewScreenshot, AboutWithAnUpdater) {
  // A fixed version line keeps the picture the same from build to build.
  PageScreen s(QSize(1280, 864), std::make_shared<testing::FakeUpdater>(), versionLine("1.4.2", "317"));
  s.show(SettingsSection::about);
  shoot(s, "settings_section_about_with_updater");
}

TEST_F(SettingsViewScreenshot, EveryResetState) {
  PageScreen s(QSize(1280, 1400));
  s.show(SettingsSection::library);
  s.page.model->setShowConfirmation(true);
  s.settle();
  shoot(s, "settings_reset_confirming");

  // Without the hold the reset could be over before the picture of the running state is taken.
  s.page.reset.hold();
  s.page.model->performReset();
  s.settle();
  shoot(s, "settings_reset_resetting");
  s.page.reset.release();
  ASSERT_TRUE(s.page.settle());
  s.settle();
  shoot(s, "settings_reset_complete");
  // Ends the success notice, so that it is gone before the failing run starts.
  s.page.timers.advance(3s);

  s.page.reset.failWith = "The catalog file is locked.";
  s.page.model->performReset();
  ASSERT_TRUE(s.page.settle());
  s.settle();
  shoot(s, "settings_reset_failed");

  // Nothing has cleared the failed run's error by now, so this picture is of the busy state with
  // that error still set.
  s.page.state.setIsScanning(true);
  s.settle();
  shoot(s, "settings_reset_busy");
}

}  // namespace
}  // namespace vantorel::app
