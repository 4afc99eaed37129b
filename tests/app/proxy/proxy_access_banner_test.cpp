// The proxy access banner: its visibility and dismissal rules, the detail line and the grant
// through an injected chooser, the view rendered off screen.
#include "app/proxy/proxy_access_banner_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "app/shell/app_state.h"
#include "proxy/fake_folder_chooser.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

using testing::FakeFolderChooser;
using testing::QmlScreen;

// The worker's list and what the grant did to it, in call order.
class FakeFolderAccess final : public ProxyFolderAccess {
 public:
  QStringList needsAccessFolders() const override { return folders; }
  // Logs the call before it answers, so a refused folder leaves its entry too. A path ending in
  // "unrecordable" answers false, which lets a test make one add fail among others that succeed.
  bool addOriginFolder(const QString& folder) override {
    calls.append("add " + folder);
    return !folder.endsWith("unrecordable");
  }
  // Drops exact matches only: with /media/a and /media/b listed, a grant of /media/a leaves
  // /media/b. The new list goes through set, so the change signal fires inside this call, while
  // the banner is still handling the grant.
  void noteGrantedFolders(const QStringList& granted) override {
    calls.append("note " + granted.join(","));
    QStringList kept;
    for (const QString& f : folders)
      if (!granted.contains(f)) kept.append(f);
    set(kept);
  }
  // Emits on every call, even when the value is the one already held, and the list is in place
  // before the signal so that a slot reads the new one.
  void set(const QStringList& value) {
    folders = value;
    emit needsAccessFoldersChanged();
  }
  QStringList folders;
  QStringList calls;
};

TEST(ProxyAccessBannerModel, TheDetailLineCountsTheFoldersAndNamesTheFirst) {
  // One folder and three take different wording ("1 folder", "3 folders"), and both lines name
  // only the first path.
  EXPECT_EQ(ProxyAccessBannerModel::detailLineFor({"/media/card"}),
            QString::fromUtf8("1 folder with your originals can't be read — e.g. /media/card"));
  EXPECT_EQ(ProxyAccessBannerModel::detailLineFor({"/media/a", "/media/b", "/media/c"}),
            QString::fromUtf8("3 folders with your originals can't be read — e.g. /media/a"));
  EXPECT_TRUE(ProxyAccessBannerModel::detailLineFor({}).isEmpty());
}

TEST(ProxyAccessBannerModel, DismissalLastsUntilTheListChangesAndACancelChangesNothing) {
  FakeFolderAccess access;
  FakeFolderChooser chooser;
  ProxyAccessBannerModel banner;
  banner.setAccess(&access);
  banner.setChooser(&chooser);
  QSignalSpy granted(&banner, &ProxyAccessBannerModel::granted);
  EXPECT_FALSE(banner.isVisible());  // an empty list

  access.set({"/media/a"});
  EXPECT_TRUE(banner.isVisible());
  banner.setDismissed(true);
  EXPECT_FALSE(banner.isVisible());
  // The list grows while the banner is dismissed, and that change alone ends the dismissal.
  access.set({"/media/a", "/media/b"});
  EXPECT_TRUE(banner.isVisible());
  // Dismissed while hidden by an empty list, it still comes back with the next folders.
  access.set({});
  banner.setDismissed(true);
  access.set({"/media/c"});
  EXPECT_TRUE(banner.isVisible());

  // Only opens the chooser; the grant waits for the answer, which the fake gives through cancel or
  // choose. The start folder is the first one listed, here the only one.
  banner.grantAccess();
  EXPECT_EQ(chooser.opened, 1);
  EXPECT_EQ(chooser.prompt, "Grant Access");
  EXPECT_EQ(chooser.message,
            "Select the folder(s) that contain your original videos. One top-level folder covers everything inside it.");
  EXPECT_EQ(chooser.startFolder, "/media/c");
  chooser.cancel();
  EXPECT_TRUE(banner.isVisible());
  EXPECT_TRUE(access.calls.isEmpty());
  EXPECT_EQ(granted.count(), 0);
  // An answer nobody asked for is no grant.
  chooser.choose({"/media/c"});
  EXPECT_TRUE(access.calls.isEmpty());
}

TEST(ProxyAccessBannerModel, AGrantAddsEveryFolderItCanThenTellsTheWorkerThenHides) {
  FakeFolderAccess access;
  FakeFolderChooser chooser;
  ProxyAccessBannerModel banner;
  banner.setAccess(&access);
  banner.setChooser(&chooser);
  QStringList stateAtGrant;
  // Runs while granted is being emitted and copies the calls made up to then. The later comparison
  // with the full log therefore proves that the adds and the note all came before the signal, and
  // that nothing was called after it.
  QObject::connect(&banner, &ProxyAccessBannerModel::granted, [&] {
    stateAtGrant = access.calls;
    EXPECT_FALSE(banner.isVisible());
  });
  access.set({"/media/a", "/media/b"});
  banner.grantAccess();
  // The folder that fails comes first, to show that a refused add neither stops the next one nor
  // drops out of the list passed on to noteGrantedFolders.
  chooser.choose({"/media/unrecordable", "/media/a"});
  EXPECT_EQ(access.calls, (QStringList{"add /media/unrecordable", "add /media/a", "note /media/unrecordable,/media/a"}));
  EXPECT_EQ(stateAtGrant, access.calls);
  // The grant's own change of the list leaves the banner hidden.
  EXPECT_EQ(access.folders, QStringList{"/media/b"});
  EXPECT_FALSE(banner.isVisible());
  // /media/d is new to the list, so this counts as a change from outside the grant and brings the
  // banner back.
  access.set({"/media/b", "/media/d"});
  EXPECT_TRUE(banner.isVisible());
}

// Holds the view under test with its state. The screen is given the address of state, so state has
// to stay declared before it: it is then built first and destroyed last. The chooser and the
// folder access belong to the test, which declares them before this object so that they outlive
// the view.
struct BannerScreen {
  explicit BannerScreen(FakeFolderAccess& access, FakeFolderChooser& chooser)
      : screen(QStringLiteral("qrc:/Vantorel/qml/proxy/ProxyAccessBanner.qml"), &state, {}, QSize(720, 60)) {
    screen.root()->setProperty("chooser", QVariant::fromValue(static_cast<QObject*>(&chooser)));
    screen.root()->setProperty("access", QVariant::fromValue(static_cast<QObject*>(&access)));
    screen.window()->setColor(QColor(20, 18, 17));
    // An EXPECT because GoogleTest's ASSERT macros return from the function, which a constructor
    // does not allow.
    EXPECT_TRUE(screen.nextFrame());
  }
  AppState state;
  QmlScreen screen;
};

TEST(ProxyAccessBanner, ShowsTheFoldersGrantsThroughTheChooserAndDismisses) {
  FakeFolderAccess access;
  FakeFolderChooser chooser;
  access.set({"/media/ann/Card 1/DCIM"});
  BannerScreen banner(access, chooser);
  // The signal is named by text because it is looked up on the root object at run time.
  QSignalSpy granted(banner.screen.root(), SIGNAL(granted()));
  ASSERT_TRUE(banner.screen.require("proxyAccessBanner")->isVisible());
  EXPECT_EQ(banner.screen.require("proxyAccessDetail")->property("text").toString(),
            QString::fromUtf8("1 folder with your originals can't be read — e.g. /media/ann/Card 1/DCIM"));
  banner.screen.screenshot("proxy_access_banner_one");

  // The first path is far too long for a window 720 wide, so a single line at this point shows
  // that the text is not wrapped.
  access.set({"/media/ann/a-very-long-volume-name/with/many/nested/folders/of/footage/Day 1",
              "/media/ann/b", "/media/ann/c"});
  QQuickItem* detail = banner.screen.require("proxyAccessDetail");
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return detail->property("text").toString().startsWith("3 folders with your originals"); }, 10000));
  ASSERT_TRUE(banner.screen.nextFrame());  // the line count follows the layout
  EXPECT_EQ(detail->property("lineCount").toInt(), 1);
  EXPECT_EQ(banner.screen.require("proxyAccessDismiss")->property("helpText").toString(),
            "Dismiss (reappears if more folders need access)");
  banner.screen.screenshot("proxy_access_banner_three");

  banner.screen.click("proxyAccessGrant");
  EXPECT_EQ(chooser.opened, 1);
  chooser.choose({"/media/ann/b"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return granted.count() == 1; }, 10000));
  EXPECT_FALSE(banner.screen.root()->property("visible").toBool());

  // The grant left two folders listed; cutting them to one is a change again, so the banner
  // returns and can be dismissed by its button.
  access.set({"/media/ann/c"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return banner.screen.root()->property("visible").toBool(); }, 10000));
  banner.screen.click("proxyAccessDismiss");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !banner.screen.root()->property("visible").toBool(); }, 10000));
}

}  // namespace
}  // namespace vantorel::app
