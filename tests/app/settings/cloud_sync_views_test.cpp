/*
 * Loads the cloud sync card as QML in a test window, clicks and types into its items by object
 * name, and checks the labels, visibility and enabled states that follow. CardScreen builds the
 * whole stack: settings and a proxy worker over a temporary folder, the models on top, and a small
 * host document that binds to them. Key operations are scripted: a test answers the pending
 * callback in card->ops, or queues an answer before it submits. Changes to card->status reach the
 * card through card->model->refresh(). After either kind of change settle() lets the screen catch
 * up before the test looks.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QProcess>
#include <QQuickItem>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>

#include "app/account/auth_manager.h"
#include "app/collections/fingerprint_qr.h"
#include "app/proxy/mac_proxy_folder_access.h"
#include "app/proxy/mac_proxy_settings.h"
#include "app/proxy/mac_proxy_worker.h"
#include "app/settings/cross_device_proxies_model.h"
#include "app/settings/grant_originals_access_row.h"
#include "app/settings/proxy_cache_limit_control.h"
#include "app/settings/proxy_pipeline_status.h"
#include "app/settings/settings_section.h"
#include "app/settings/settings_view_model.h"
#include "app/shell/app_state.h"
#include "cloud_sync_card_fixture.h"
#include "fake_folder_chooser.h"
#include "player/wait_for.h"
#include "proxy_test_probes.h"
#include "platform/net/http_session.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// CardScreen has to supply cardModel and chooserObject under exactly these names, or the bindings
// find nothing. The sizes fit the default window: 32 left of the card, 716 for the card and 32 to
// its right make 780. The added 64 in contentHeight is the same margin above and below. The
// Flickable lets the card grow taller than the window.
constexpr const char* kCardHost = R"(import QtQuick
import Vantorel
Rectangle {
    color: "#1e1a17"
    GradientRect { anchors.fill: parent; fill: AppTheme.backdropGradient }
    Flickable {
        anchors.fill: parent
        contentHeight: card.implicitHeight + 64
        CloudSyncCard {
            id: card
            x: 32
            y: 32
            width: 716
            model: cardModel
            chooser: chooserObject
        }
    }
}
)";

// The card on screen over scripted operations, with its proxies section over a real worker.
struct CardScreen {
  // The build order follows the dependencies: worker, folder access, proxies model, card, and last
  // the QML that binds to the card's model. The initialiser list relies on dir and defaults being
  // declared before proxySettings, because members are initialised in declaration order.
  explicit CardScreen(QSize size = QSize(780, 900), AuthManager* auth = nullptr, QString streamingNotice = {})
      : defaults(dir.filePath("proxy.json")), proxySettings(&defaults) {
    MacProxyWorker::Services ws;
    ws.defaults = &defaults;
    ws.probes = machine.probes();
    // Work handed to schedule is dropped, so no scheduled pass changes the figures that a test
    // sets through setBacklog() and the other setters.
    ws.schedule = [](auto, auto, auto) {};
    ws.printLine = [](const std::string&) {};
    ws.catalogDatabaseFile = fs::path(dir.path().toStdString()) / "catalog.sqlite3";
    worker = std::make_unique<MacProxyWorker>(ws);
    access = std::make_unique<MacProxyFolderAccess>(worker.get(), &defaults);
    CrossDeviceProxiesModel::Services s;
    // The same path as the worker got above, so both look at one catalog inside the temporary
    // folder.
    s.catalogDatabaseFile = fs::path(dir.path().toStdString()) / "catalog.sqlite3";
    s.userId = [] { return std::optional<std::string>(kUser); };
    // Answers at once, inside the call, with zero files removed. The counter is what tests read to
    // tell whether a removal was requested at all.
    s.deleteAllProxies = [this](const std::string&, std::function<void(std::optional<int>)> done) {
      ++deletes;
      done(0);
    };
    s.printLine = [](const std::string&) {};
    s.streamingNotice = std::move(streamingNotice);
    // The three row models receive raw pointers to proxySettings, access, defaults and worker, so
    // those members must live as long as the rows do.
    proxies = new CrossDeviceProxiesModel(&proxySettings, &state, std::move(s), new ProxyCacheLimitControlModel(&proxySettings),
                                          new GrantOriginalsAccessRowModel(access.get(), &defaults),
                                          new ProxyPipelineStatusModel(worker.get()));
    card = std::make_unique<Card>(proxies, auth);
    // Set before the first refresh so that the card starts with its drive present; without it the
    // preview text and the proxies section are hidden.
    card->status.cloudDriveAvailable = true;
    card->model->refresh();
    // QmlScreen takes a URL, so the host document goes to disk first. It is closed before loading
    // because buffered text might otherwise not be in the file yet.
    QFile host(dir.filePath("CardHost.qml"));
    EXPECT_TRUE(host.open(QIODevice::WriteOnly));
    host.write(kCardHost);
    host.close();
    screen = std::make_unique<QmlScreen>(QUrl::fromLocalFile(host.fileName()).toString(), &state,
                                         QmlScreen::ContextObjects{{"cardModel", card->model.get()}, {"chooserObject", &chooser}},
                                         size);
    settle();
  }
  // The screen goes first because its bindings point at card->model, chooser and state. The card
  // follows while the settings, worker and access behind its proxies model still exist. Reverse
  // declaration order gives the same result, but the explicit resets keep it if members are
  // rearranged.
  ~CardScreen() {
    screen.reset();
    card.reset();
  }
  // The frame lies between two clock steps, so a transition that starts only with that frame also
  // gets time to run. A failed ASSERT here returns from settle() alone; the calling test carries
  // on.
  void settle() {
    screen->clock().advance(400);
    ASSERT_TRUE(screen->nextFrame());
    screen->clock().advance(400);
  }
  // An item that does not exist counts as not shown, so tests need not care whether the QML hides
  // an item or never creates it. isVisible() includes the parents: an item inside a hidden one is
  // not shown. Being scrolled out of view makes no difference.
  bool shown(const QString& name) const {
    QQuickItem* item = screen->item(name);
    return item && item->isVisible();
  }
  // Reads the QML property by name. An item without a text property gives an empty string rather
  // than an error, so a comparison with "" proves little unless the item is known to have one.
  QString text(const QString& name) const { return screen->require(name)->property("text").toString(); }
  // isEnabled() takes the parents into account, so a control inside a disabled container reads as
  // disabled too.
  bool enabled(const QString& name) const { return screen->require(name)->isEnabled(); }
  // Takes the card from its keyless body to the sync-on body without going through a passphrase
  // sheet. Tests of the fingerprint, the proxies section or the sync status call it first.
  void keyed() {
    card->installKey(keyOf(5));
    card->status.lastSyncSummary = QStringLiteral("↑12 ↓3");
    card->model->refresh();
    settle();
  }
  // Text as an input method commits it, so any character reaches the field whole.
  void type(const QString& name, const QString& text) {
    // The commit goes in at the cursor, so repeated calls add to what is there: "typed befor"
    // followed by "e" gives "typed before". A test that wants to replace the text must clear the
    // field itself. sendEvent() delivers before it returns, so the outcome can be checked without
    // settle().
    QQuickItem* field = screen->require(name);
    field->forceActiveFocus();
    QInputMethodEvent event;
    event.setCommitString(text);
    QCoreApplication::sendEvent(field, &event);
  }
  // Settles first so that no half-finished transition is pictured. The check here is only that an
  // image came back; its content is not compared.
  QImage shoot(const QString& name) {
    settle();
    const QImage image = screen->screenshot(name);
    EXPECT_FALSE(image.isNull());
    return image;
  }

  QTemporaryDir dir;
  UserDefaults defaults;
  MacProxySettings proxySettings;
  AppState state;
  FakeMachine machine;
  std::unique_ptr<MacProxyWorker> worker;
  std::unique_ptr<MacProxyFolderAccess> access;
  CrossDeviceProxiesModel* proxies = nullptr;
  FakeFolderChooser chooser;
  int deletes = 0;
  std::unique_ptr<Card> card;
  std::unique_ptr<QmlScreen> screen;
};

// One card goes through the enable path and then the recovery path, so ops.calls grows from one
// entry to two and the later checks depend on the earlier steps.
TEST(CloudSyncCardView, EnableSyncShowsWorkingThenTheRefusedPasskeyOpensTheSheetWhoseButtonCountsCharacters) {
  CardScreen s;
  EXPECT_TRUE(s.shown("keylessBody"));
  EXPECT_FALSE(s.shown("syncOnBody"));
  EXPECT_EQ(s.text("keylessText"), "End-to-end encrypted, protected by your recovery passphrase.");

  // There is no settle() before these checks: the operation stays pending until the test answers
  // it, and both ways in are disabled for that time.
  s.screen->click("enableSyncButton");
  EXPECT_EQ(s.text("enableSyncButtonLabel"), "Working…");
  EXPECT_FALSE(s.enabled("enableSyncButton"));
  EXPECT_FALSE(s.enabled("recoverButton"));
  // This refusal is not shown as an error. The button gets its label back and the card falls back
  // to the passphrase sheet, with sheetError hidden.
  s.card->ops.pendingPasskey(vaultError(VaultCode::prfUnsupported));
  s.settle();
  EXPECT_EQ(s.text("enableSyncButtonLabel"), "Enable Sync");
  ASSERT_TRUE(s.shown("passphraseSheet"));
  EXPECT_EQ(s.text("sheetTitle"), "Set a recovery passphrase");
  EXPECT_FALSE(s.shown("sheetError"));

  // Five letters, a space and five letters make eleven, one short of the limit. The "e" below
  // makes twelve, so the limit itself is accepted.
  s.type("passphraseField", "typed befor");
  EXPECT_FALSE(s.enabled("sheetPrimaryButton")) << "eleven characters";
  EXPECT_EQ(s.text("passphraseHint"), "Use at least 12 characters.");
  s.type("passphraseField", "e");
  EXPECT_EQ(s.card->model->passphrase(), "typed before");
  EXPECT_TRUE(s.enabled("sheetPrimaryButton")) << "twelve characters";
  EXPECT_EQ(s.text("passphraseHint"), "Strength: fair.");
  EXPECT_TRUE(s.shown("recoveryKeyButton"));
  EXPECT_FALSE(s.shown("recoveryKeyText"));
  // The primary button is enabled at this point, so a key press that submitted would show up as a
  // second call. The one call counted is the passkey attempt.
  s.screen->key(Qt::Key_Return);
  s.screen->key(Qt::Key_Enter);
  EXPECT_EQ(s.card->ops.calls.size(), 1u) << "Return submits nothing";

  // Cancel has to empty the passphrase in the model as well as close the sheet; otherwise the
  // recovery sheet opened next would start with the old text.
  s.screen->click("sheetCancelButton");
  s.settle();
  EXPECT_FALSE(s.shown("passphraseSheet"));
  EXPECT_EQ(s.card->model->passphrase(), "");

  s.screen->click("usePassphraseButton");
  s.settle();
  ASSERT_TRUE(s.shown("passphraseSheet"));
  EXPECT_EQ(s.text("sheetTitle"), "Enter your recovery passphrase");
  EXPECT_EQ(s.screen->require("passphraseField")->property("text").toString(), "") << "the field starts empty";
  // Each emoji with its skin tone is two code points and four UTF-16 units, so five of them have a
  // QString length of 20. They are still refused, which shows that the recovery limit of six
  // counts characters as a person sees them and not units.
  s.type("passphraseField", QString::fromUtf8("👍🏽👍🏽👍🏽👍🏽👍🏽"));
  EXPECT_FALSE(s.enabled("sheetPrimaryButton")) << "five emoji";
  s.type("passphraseField", QString::fromUtf8("👍🏽"));
  EXPECT_TRUE(s.enabled("sheetPrimaryButton")) << "six emoji with skin tones";
  s.screen->click("sheetPrimaryButton");
  ASSERT_EQ(s.card->ops.calls.size(), 2u);
  EXPECT_EQ(s.card->ops.calls[1].name, "recoverWithPassphrase");
  EXPECT_EQ(s.text("sheetPrimaryButtonLabel"), "Working…");
  // Cancelling closes the sheet but does not withdraw the operation, which answers afterwards.
  // With no sheet left to carry the error, it must appear on the card itself.
  s.screen->click("sheetCancelButton");
  s.card->ops.pendingDone(std::make_exception_ptr(std::runtime_error("The request timed out.")));
  s.settle();
  EXPECT_FALSE(s.shown("passphraseSheet"));
  EXPECT_TRUE(s.shown("cardError"));
  EXPECT_EQ(s.text("cardError"), "The request timed out.");
}

TEST(CloudSyncCardView, WithNoBackendTheCardSaysSoAndAnUnreachableOneIsNamedWithItsSetting) {
  struct Case {
    const char* name;
    BackendSettingSource source;
    bool notice;
    const char* failureStart;
  };
  const Case cases[] = {
      {"nothing configured", BackendSettingSource::builtIn, true, "No sync backend is configured on this computer"},
      {"a configured backend", BackendSettingSource::userSettings, false,
       "Couldn't reach the sync backend at https://b.example.net. Check \"SupabaseURL\""},
  };
  for (const auto& c : cases) {
    BackendConfiguration settings;
    settings.url = "https://b.example.net";
    // The URL is filled in for both cases, so the notice must follow from where the setting came
    // from, not from an empty address.
    settings.urlSource = settings.keySource = c.source;
    settings.settingsFile = "/home/ann/.config/Vantorel/Vantorel.json";
    AuthManager::Services services;
    services.storage = std::make_shared<backend::MemoryAuthStorage>();
    // Declared before the CardScreen, which receives its address, so the manager is destroyed
    // after the card that uses it.
    AuthManager auth(settings, services);
    CardScreen s(QSize(780, 900), &auth);
    EXPECT_EQ(s.shown("syncBackendNotice"), c.notice) << c.name;
    if (c.notice) {
      EXPECT_EQ(s.text("syncBackendNotice").toStdString(), settings.notice()) << c.name;
    }
    if (c.source == BackendSettingSource::builtIn) s.screen->screenshot("cloud_sync_card_no_backend");

    // A key flow that meets no backend names the setting, not the transport's words.
    s.screen->click("usePassphraseButton");
    s.settle();
    // Six characters are the fewest that enable the button in recovery mode; the enable sheet
    // would refuse this text.
    s.type("passphraseField", "abcdef");
    s.screen->click("sheetPrimaryButton");
    // Checked before the call, so a click that started no operation ends the test with the case's
    // name instead of invoking an empty callback.
    ASSERT_TRUE(static_cast<bool>(s.card->ops.pendingDone)) << c.name;
    s.card->ops.pendingDone(std::make_exception_ptr(net::NetError(net::NetError::Code::network, "Couldn't connect to server")));
    s.settle();
    const std::string error = s.card->model->errorText().toStdString();
    // rfind() from position 0 can match only at the very start, which makes this a prefix test. It
    // pins the first words of each message, while the next check compares the full text with what
    // the configuration produces.
    EXPECT_EQ(error.rfind(c.failureStart, 0), 0u) << c.name << ": " << error;
    EXPECT_EQ(error, settings.unreachableText()) << c.name;
  }
}

TEST(CloudSyncCardView, TheKeyedBodyCopiesTheFingerprintDrawsItsCodeAndAsksBeforeDisabling) {
  CardScreen s(QSize(780, 1500));
  s.keyed();
  EXPECT_TRUE(s.shown("syncOnBody"));
  EXPECT_EQ(s.text("syncHeaderStatus"), "On");
  EXPECT_EQ(s.text("syncHeaderSummary"), "↑12 ↓3");
  EXPECT_TRUE(s.shown("fingerprintBlock"));
  EXPECT_EQ(s.text("fingerprintText"), s.card->model->fingerprint());
  // Preview frames are sealed now: the card no longer calls them viewable like any file.
  EXPECT_EQ(s.text("previewFramesText"),
            "Preview frames sync through your cloud-drive folder, in the Vantorel folder, end-to-end encrypted — only "
            "your signed-in devices can open them; frames stored by earlier versions stay plain. Requires every device "
            "signed into the same cloud-drive account.");
  // The copy is observed through card->copied, which must hold exactly one entry after one click.
  s.screen->click("copyFingerprintButton");
  ASSERT_EQ(s.card->copied.size(), 1u);
  EXPECT_EQ(s.card->copied[0], s.card->model->fingerprint());

  // The code beside it is the fingerprint's: the picture it paints reads back as the text.
  QTest::mouseMove(s.screen->window(), QPoint(5, 5));
  s.shoot("cloud_sync_keyed");
  QQuickItem* qr = s.screen->require("fingerprintQR");
  EXPECT_EQ(qr->width(), 56);
  EXPECT_EQ(qr->property("text").toString(), s.card->model->fingerprint());
  // The QML item is checked for its size and text. The image that goes to the reader is made here
  // by fingerprintQRImage() from the same fingerprint.
  const auto code = fingerprintQRImage(s.card->model->fingerprint());
  ASSERT_TRUE(code.has_value());
  const QString file = s.dir.filePath("code.png");
  ASSERT_TRUE(code->save(file));
  // A computer without the tool fails the test instead of skipping the check. ADD_FAILURE is not
  // fatal, so the dialog steps below still run.
  if (QStandardPaths::findExecutable("zbarimg").isEmpty()) {
    ADD_FAILURE() << "zbarimg is not installed (scripts/install.sh installs zbar-tools)";
  } else {
    QProcess zbar;
    // --raw leaves out the symbology prefix and -q the statistics, so only the decoded text and a
    // line end remain; trimmed() takes off the latter.
    zbar.start("zbarimg", {"--raw", "-q", file});
    ASSERT_TRUE(zbar.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), s.card->model->fingerprint());
  }

  // The dialog is opened twice: once to show that Cancel leaves the count at 0, once to confirm
  // and bring it to 1. The count is read straight after the confirming click because the operation
  // is called within it.
  s.screen->click("disableSyncButton");
  s.settle();
  EXPECT_TRUE(s.shown("disableConfirmDialog"));
  s.shoot("cloud_sync_disable_dialog");
  s.screen->click("cancelDisableButton");
  s.settle();
  EXPECT_EQ(s.card->ops.disables, 0) << "Cancel leaves everything";
  s.screen->click("disableSyncButton");
  s.settle();
  s.screen->click("confirmDisableButton");
  EXPECT_EQ(s.card->ops.disables, 1);
}

TEST(CloudSyncCardView, WithoutTheStreamingServiceTheStreamSwitchIsOffBesideItsNotice) {
  // The notice passed here is what marks the streaming service as absent. The card then shows the
  // switch as off without writing that to the settings, so the stored value and the displayed one
  // differ on purpose.
  CardScreen s(QSize(780, 1700), nullptr, QString::fromLatin1(kMakerServicesOffNotice));
  s.keyed();
  s.screen->click("proxiesToggle");
  s.settle();
  ASSERT_TRUE(s.shown("proxiesOptions"));
  EXPECT_TRUE(s.proxySettings.hlsEnabled()) << "the stored choice stays for a backend that has the service";
  EXPECT_FALSE(s.enabled("encryptedStreamsBox"));
  EXPECT_FALSE(s.screen->require("encryptedStreamsBox")->property("checked").toBool());
  EXPECT_FALSE(s.enabled("icloudCopiesBox"));
  ASSERT_TRUE(s.shown("streamingNotice"));
  EXPECT_EQ(s.text("streamingNotice").toStdString(), kMakerServicesOffNotice);
  // The click aims at a disabled control. Had it got through, the stored true would have turned
  // false, or been rewritten from the unchecked look.
  s.screen->clickWhenStill("encryptedStreamsBox");
  s.settle();
  EXPECT_TRUE(s.proxySettings.hlsEnabled()) << "a disabled switch keeps its value";
  s.shoot("cloud_sync_proxies_no_streaming");

  // With the service there, nothing is said.
  CardScreen on(QSize(780, 1700));
  on.keyed();
  on.screen->click("proxiesToggle");
  on.settle();
  EXPECT_TRUE(on.enabled("encryptedStreamsBox"));
  EXPECT_FALSE(on.shown("streamingNotice"));
}

TEST(CloudSyncCardView, TheProxiesSectionAsksBeforeTurningOffAndItsBoxesFollowTheStreams) {
  CardScreen s(QSize(780, 1700));
  s.keyed();
  ASSERT_TRUE(s.shown("crossDeviceProxiesSection"));
  EXPECT_FALSE(s.shown("proxiesOptions")) << "off by default: the switch alone";
  // Switching on takes effect with this one click; only switching off, at the end of the test,
  // goes through a dialog.
  s.screen->click("proxiesToggle");
  s.settle();
  EXPECT_TRUE(s.proxySettings.config().enabled);
  EXPECT_TRUE(s.shown("proxiesOptions"));

  s.screen->clickWhenStill("customBitrateBox");
  s.settle();
  EXPECT_TRUE(s.shown("bitrateField"));
  EXPECT_EQ(s.text("bitrateField"), "20");
  EXPECT_TRUE(s.shown("customBitrateCaption"));

  // The copies box depends on the streams switch. With streams off it is disabled, and the click
  // on it must leave icloudProxyWrites() false. Streams are then switched on again for the steps
  // that follow.
  s.screen->clickWhenStill("encryptedStreamsBox");
  s.settle();
  EXPECT_FALSE(s.proxySettings.hlsEnabled());
  EXPECT_FALSE(s.enabled("icloudCopiesBox"));
  s.screen->clickWhenStill("icloudCopiesBox");
  EXPECT_FALSE(s.proxySettings.icloudProxyWrites()) << "a disabled box keeps its value";
  s.screen->clickWhenStill("encryptedStreamsBox");
  s.settle();

  // The worker reports nothing as uploading or being transcoded, so the backlog of 3 is what the
  // status line falls through to. The ready and total counts feed the separate progress line.
  s.worker->setNeedsAccessFolders({"/media/disk/Shoot A", "/media/disk/Shoot B"});
  s.worker->setProxyTotal(40);
  s.worker->setProxiesReady(12);
  s.worker->setBacklog(3);
  s.settle();
  EXPECT_EQ(s.text("proxyProgressText"), "12 of 40 clips have proxies");
  EXPECT_EQ(s.text("proxyStatusText"), "3 clips queued for the next pass");
  s.shoot("cloud_sync_proxies");

  // The cache limit: "Custom" opens the field on the limit in force; Return commits the text.
  EXPECT_EQ(s.text("cacheLimitPickerLabel"), "40 GB");
  EXPECT_FALSE(s.shown("cacheLimitField"));
  s.screen->clickWhenStill("cacheLimitPicker");
  s.settle();
  // Entry 5 is Custom. The entries before it are presets; the next test picks entry 1 for 20 GB.
  s.screen->clickWhenStill("cacheLimitEntry5");
  s.settle();
  EXPECT_EQ(s.text("cacheLimitPickerLabel"), "Custom");
  ASSERT_TRUE(s.shown("cacheLimitField"));
  EXPECT_EQ(s.text("cacheLimitField"), "40");
  QQuickItem* field = s.screen->require("cacheLimitField");
  field->forceActiveFocus();
  // Cleared through the property because type() inserts at the cursor and would otherwise mix the
  // new text with the "40" already there.
  field->setProperty("text", "");
  s.type("cacheLimitField", "1,5");
  s.screen->key(Qt::Key_Return);
  // The comma is dropped, not read as a decimal mark, so "1,5" becomes 15 GB, stored as 15 * 1024
  // = 15360 MB. The field then shows the number that was stored.
  EXPECT_EQ(s.proxySettings.maxLocalProxyMB(), 15 * 1024);
  EXPECT_EQ(s.text("cacheLimitField"), "15");

  s.screen->clickWhenStill("proxiesToggle");
  s.settle();
  EXPECT_TRUE(s.shown("proxyDisableDialog"));
  EXPECT_TRUE(s.proxySettings.config().enabled) << "still on while asked";
  s.shoot("cloud_sync_proxies_disable_dialog");
  // Keeping the proxies still switches the feature off; the only difference from the delete choice
  // is that no removal is requested, hence a count of 0.
  s.screen->click("keepProxiesButton");
  s.settle();
  EXPECT_FALSE(s.proxySettings.config().enabled);
  EXPECT_EQ(s.deletes, 0);
}

TEST(CloudSyncCardView, AStoredLimitThatIsNoPresetOpensTheCustomFieldWhenTheControlComesIntoView) {
  CardScreen s(QSize(780, 1700));
  // Stored before the control is first shown. 50000 / 1024 is about 48.8, which the field rounds
  // down to 48. The stored 50000 must survive that rounding for as long as nobody commits the
  // field.
  s.proxySettings.setMaxLocalProxyMB(50000);
  s.keyed();
  s.screen->click("proxiesToggle");
  s.settle();
  ASSERT_TRUE(s.shown("cacheLimitField"));
  EXPECT_EQ(s.text("cacheLimitField"), "48");
  EXPECT_EQ(s.text("cacheLimitPickerLabel"), "Custom");
  EXPECT_EQ(s.proxySettings.maxLocalProxyMB(), 50000) << "showing writes nothing";
  s.screen->clickWhenStill("cacheLimitPicker");
  s.settle();
  // Choosing a preset does write: 20 GB is stored as 20 * 1024 = 20480 MB, and the custom field
  // goes away.
  s.screen->clickWhenStill("cacheLimitEntry1");
  s.settle();
  EXPECT_FALSE(s.shown("cacheLimitField"));
  EXPECT_EQ(s.text("cacheLimitPickerLabel"), "20 GB");
  EXPECT_EQ(s.proxySettings.maxLocalProxyMB(), 20480);
}

TEST(CloudSyncCardView, TheSettingsPageShowsTheCardInItsSectionWhenThePageModelHasOne) {
  for (bool withCard : {true, false}) {
    SCOPED_TRACE(withCard ? "with a card" : "without");
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("d.json"));
    AppState state;
    Card card;
    SettingsViewModel::Dependencies deps;
    deps.defaults = &defaults;
    deps.userId = [] { return std::optional<QString>(); };
    if (withCard) deps.cloudSync = card.model.get();
    // The page gets pointers and references to the objects above it, and the screen below binds to
    // the page. Declared in this order, they are destroyed from the screen backwards.
    SettingsViewModel page(state, nullptr, fs::path(dir.path().toStdString()) / "catalog.sqlite3",
                           SettingsViewModel::Actions{}, std::move(deps));
    QFile host(dir.filePath("PageHost.qml"));
    ASSERT_TRUE(host.open(QIODevice::WriteOnly));
    host.write("import QtQuick\nimport Vantorel\nSettingsView { model: settingsModel }\n");
    host.close();
    QmlScreen screen(QUrl::fromLocalFile(host.fileName()).toString(), &state, {{"settingsModel", &page}},
                     QSize(900, 700));
    // The section changes after the page has loaded, so the QML has to react to the state; the
    // frame that follows gives it the chance to do so.
    state.setSettingsSection(SettingsSection::cloudSync);
    ASSERT_TRUE(screen.nextFrame());
    QQuickItem* shown = screen.item("cloudSyncCard");
    // An item that is absent and one that is present but hidden are both accepted as "no card",
    // since either looks the same to a person.
    EXPECT_EQ(shown != nullptr && shown->isVisible(), withCard);
    state.setSettingsSection(SettingsSection::account);
    ASSERT_TRUE(screen.nextFrame());
    shown = screen.item("cloudSyncCard");
    EXPECT_FALSE(shown != nullptr && shown->isVisible());
  }
}

TEST(CloudSyncCardViewScreenshot, BothBodiesTheDriveWarningAndEverySheetMode) {
  CardScreen s;
  s.shoot("cloud_sync_keyless");

  for (const char* mode : {"enable", "updateEscrow", "recover", "finishEnable"}) {
    s.card->model->openPassphraseSheet(mode);
    s.settle();
    ASSERT_TRUE(s.shown("passphraseSheet"));
    s.shoot(QStringLiteral("cloud_sync_sheet_") + mode);
    // Closes the sheet between modes, so each one is opened from a closed sheet and not switched
    // within an open one.
    s.card->model->cancelSheet();
  }
  s.card->model->openPassphraseSheet("enable");
  s.type("passphraseField", "violet kettle harbour");
  // Queued before submit(), so the operation answers by itself and no pendingDone call is needed.
  // The sheet stays open, turns from enabling to recovering and explains why.
  s.card->ops.doneAnswers.push_back(syncError(MacCatalogSyncError::Code::escrowExists));
  s.card->model->submit();
  s.settle();
  EXPECT_EQ(s.text("sheetTitle"), "Enter your recovery passphrase");
  EXPECT_EQ(s.text("sheetError"), "This account already has sync set up. Enter your recovery passphrase.");
  s.shoot("cloud_sync_sheet_escrow_exists");
  s.card->model->cancelSheet();

  s.keyed();
  // Losing the drive hides what depends on it, the preview text and the proxies section. Syncing
  // the catalog does not need it, so the sync button stays enabled, even with an error from the
  // last pass.
  s.card->status.cloudDriveAvailable = false;
  s.card->status.lastError = QStringLiteral("The network connection was lost.");
  s.card->model->refresh();
  s.settle();
  EXPECT_TRUE(s.shown("driveWarning"));
  EXPECT_FALSE(s.shown("previewFramesText"));
  EXPECT_FALSE(s.shown("crossDeviceProxiesSection"));
  EXPECT_EQ(s.text("driveWarningText"),
            "The preview sync folder isn't available — check that it exists and can be written.");
  EXPECT_TRUE(s.enabled("syncNowButton"));
  s.shoot("cloud_sync_keyed_without_drive");

  // A running sync takes over the header: its summary is hidden and a second sync cannot be
  // started.
  s.card->status.isSyncing = true;
  s.card->model->refresh();
  s.settle();
  EXPECT_EQ(s.text("syncHeaderStatus"), "Syncing…");
  EXPECT_FALSE(s.shown("syncHeaderSummary"));
  EXPECT_FALSE(s.enabled("syncNowButton"));
  s.shoot("cloud_sync_syncing");
}

TEST(CloudSyncCardViewScreenshot, ACommonPasswordIsRefusedAndAReWrappedWeakPassphraseIsOfferedAReplacement) {
  CardScreen s;
  s.card->model->openPassphraseSheet("enable");
  s.settle();
  // The generated key comes first, above the field.
  EXPECT_LT(s.screen->require("recoveryKeyButton")->mapToScene({0, 0}).y(),
            s.screen->require("passphraseField")->mapToScene({0, 0}).y());
  // Exactly twelve characters, so the length rule is met and the refusal can come only from the
  // password being too common.
  s.type("passphraseField", "Password1234");
  s.settle();
  EXPECT_FALSE(s.enabled("sheetPrimaryButton"));
  EXPECT_TRUE(s.text("passphraseHint").startsWith("Too easy to guess"));
  s.shoot("cloud_sync_sheet_common_password");
  s.card->model->cancelSheet();

  s.card->model->openPassphraseSheet("recover");
  s.settle();
  s.type("passphraseField", "abcdef");
  CloudSyncCardModel::Done rewrapped;
  // A successful recovery with this flag does not close the sheet. It moves on to a replacement
  // step, while the short passphrase has already done its work.
  rewrapped.escrowRewrapped = true;
  s.card->ops.doneAnswers.push_back(rewrapped);
  s.screen->click("sheetPrimaryButton");
  s.settle();
  ASSERT_TRUE(s.shown("passphraseSheet"));
  EXPECT_EQ(s.text("sheetTitle"), "Replace your recovery passphrase");
  EXPECT_EQ(s.text("sheetPrimaryButtonLabel"), "Save Passphrase");
  s.shoot("cloud_sync_sheet_replace_weak");
  // Showing a generated key enables the save button without anything being typed.
  s.screen->click("recoveryKeyButton");
  s.settle();
  EXPECT_TRUE(s.shown("recoveryKeyText"));
  EXPECT_TRUE(s.enabled("sheetPrimaryButton"));
  s.shoot("cloud_sync_sheet_replace_weak_with_key");
}

// A pass that found the cloud copy older than this computer has seen says so in one sentence,
// wrapped under the card's buttons, in the failure colour; the next clean pass clears it.
TEST(CloudSyncCardViewScreenshot, AFreshnessRegressionIsOneWrappedSentenceUnderTheButtons) {
  CardScreen s;
  s.keyed();
  for (const char* sentence :
       {MacCatalogSyncCoordinator::kCatalogRegressionText, MacCatalogSyncCoordinator::kMemoryRegressionText}) {
    s.card->status.lastError = QString::fromUtf8(sentence);
    s.card->model->refresh();
    s.settle();
    ASSERT_TRUE(s.shown("syncLastError"));
    EXPECT_EQ(s.text("syncLastError"), QString::fromUtf8(sentence));
    QQuickItem* line = s.screen->require("syncLastError");
    // A height above 20 is taken as proof of more than one line of text, and the width must stay
    // inside the 780-wide window.
    EXPECT_GT(line->height(), 20.0) << "wraps rather than running off the card";
    EXPECT_LE(line->width(), 780.0);
  }
  s.card->status.lastError = QString::fromUtf8(MacCatalogSyncCoordinator::kCatalogRegressionText);
  s.card->model->refresh();
  s.shoot("cloud_sync_freshness_regression");
  // lastError is optional: resetting it, not setting an empty string, is what marks a clean pass
  // and removes the line.
  s.card->status.lastError.reset();
  s.card->model->refresh();
  s.settle();
  EXPECT_FALSE(s.shown("syncLastError"));
}

}  // namespace
}  // namespace vantorel::app
