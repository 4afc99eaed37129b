/*
 * Checks how the proxy settings are read from and written to a UserDefaults store backed by a JSON
 * file. Each test gets its own temporary folder and store. Values go in through a MacProxySettings
 * object or straight under its keys, and come back through the same store or a second one over a
 * copy of the file. The folder tests use static functions that take the store, so they need no
 * settings object.
 */
#include "app/proxy/mac_proxy_settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "app/shell/user_defaults.h"
#include "platform/system/folder_bookmark.h"

namespace vantorel::app {
namespace {

using sync_core::ProxyEncodingConfiguration;

// The members are built in the order they stand: the folder first, then the path inside it, then
// the store on that path. Moving them would use one before it exists.
struct SettingsFixture : ::testing::Test {
  QTemporaryDir dir;
  QString file = dir.filePath("Vantorel.json");
  std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(file);

  // A second store over the same file, as the next launch would read it.
  UserDefaults& reopen() {
    // The copy below sees only what is in the file, so values still in memory have to be written
    // out first.
    defaults->sync();
    const QString copy = dir.filePath(QString("launch-%1.json").arg(++launches));
    // QFile::copy does not overwrite, so a file already at the target would make it fail.
    QFile::remove(copy);
    EXPECT_TRUE(QFile::copy(file, copy));
    relaunched = std::make_unique<UserDefaults>(copy);
    return *relaunched;
  }
  QString folder(const QString& name) {
    EXPECT_TRUE(QDir(dir.path()).mkpath(name));
    return dir.filePath(name);
  }
  QByteArray bookmarkOf(const QString& path) {
    // Only paths made by folder() are passed in, as the result of make() is dereferenced without a
    // check.
    return QByteArray::fromStdString(system::FolderBookmark::make(path.toStdString())->encode());
  }
  int launches = 0;
  std::unique_ptr<UserDefaults> relaunched;
};

TEST_F(SettingsFixture, AFreshStoreGivesTheDefaultsAndStaysEmpty) {
  MacProxySettings settings(defaults.get());
  EXPECT_EQ(settings.config(), ProxyEncodingConfiguration{});
  EXPECT_EQ(settings.maxLocalProxyMB(), 40960);
  EXPECT_TRUE(settings.hlsEnabled());
  EXPECT_FALSE(settings.icloudProxyWrites());
  // The getters above hand out defaults without writing them, so no key has appeared.
  EXPECT_TRUE(defaults->allKeys().isEmpty());
}

TEST_F(SettingsFixture, AssignmentsPersistAtOnceWithTheirTypes) {
  ProxyEncodingConfiguration changed;
  changed.enabled = true;
  changed.resolutionTier = ProxyEncodingConfiguration::ResolutionTier::p720;
  changed.overrideBitrateMbps = 5.5;
  {
    // The block ends this object before the store is reopened, so the values read later cannot
    // come from its memory.
    MacProxySettings settings(defaults.get());
    QSignalSpy hlsSpy(&settings, &MacProxySettings::hlsEnabledChanged);
    settings.setHlsEnabled(false);
    EXPECT_EQ(hlsSpy.count(), 1);
    // Read before any sync(): the setter has put a real Bool into the store by the time it
    // returns.
    EXPECT_EQ(defaults->boolValue(MacProxySettings::kHLSEnabledKey), std::optional<bool>(false));
    settings.setMaxLocalProxyMB(0);
    settings.setIcloudProxyWrites(true);
    settings.setConfig(changed);
  }
  MacProxySettings next(&reopen());
  EXPECT_FALSE(next.hlsEnabled());
  EXPECT_EQ(next.maxLocalProxyMB(), 0) << "0 is no limit, not a missing value";
  EXPECT_TRUE(next.icloudProxyWrites());
  EXPECT_EQ(next.config(), changed);
}

TEST_F(SettingsFixture, ValuesOfTheWrongTypeReadAsDefaultsAndStayStored) {
  defaults->setValue(MacProxySettings::kHLSEnabledKey, QString("yes"));
  // The integer 1 is not taken for true; the switch keeps its default, false.
  defaults->setValue(MacProxySettings::kICloudWritesKey, 1);
  defaults->setValue(MacProxySettings::kMaxLocalMBKey, QString("100"));
  // These are bytes, but they hold a single field. The result is the plain default configuration,
  // not a mix of stored and default fields.
  defaults->setValue(MacProxySettings::kConfigKey, QByteArray("{\"enabled\":true}"));
  MacProxySettings settings(defaults.get());
  EXPECT_TRUE(settings.hlsEnabled());
  EXPECT_FALSE(settings.icloudProxyWrites());
  EXPECT_EQ(settings.maxLocalProxyMB(), 40960);
  EXPECT_EQ(settings.config(), ProxyEncodingConfiguration{});
  // Falling back to a default on reading does not overwrite the stored text.
  EXPECT_EQ(defaults->stringValue(MacProxySettings::kHLSEnabledKey), std::optional<QString>("yes"));
}

TEST_F(SettingsFixture, AConfigurationThatDoesNotEncodeLeavesTheStoredOne) {
  MacProxySettings settings(defaults.get());
  ProxyEncodingConfiguration good;
  good.enabled = true;
  settings.setConfig(good);
  const auto stored = defaults->dataValue(MacProxySettings::kConfigKey);
  ProxyEncodingConfiguration bad = good;
  // JSON has no number for infinity, so this configuration cannot be encoded.
  bad.overrideBitrateMbps = std::numeric_limits<double>::infinity();
  settings.setConfig(bad);
  EXPECT_EQ(defaults->dataValue(MacProxySettings::kConfigKey), stored);
}

TEST_F(SettingsFixture, AddingAFolderAgainReplacesItsEntryAndMovesItLast) {
  const QString a = folder("a"), b = folder("b"), sub = folder("a/sub");
  ASSERT_TRUE(MacProxySettings::addOriginFolder(a, defaults.get()));
  ASSERT_TRUE(MacProxySettings::addOriginFolder(b, defaults.get()));
  ASSERT_TRUE(MacProxySettings::addOriginFolder(sub, defaults.get()));
  // The trailing slash still names folder a, so its first entry goes and the order a, b, sub
  // becomes b, sub, a.
  ASSERT_TRUE(MacProxySettings::addOriginFolder(a + "/", defaults.get()));
  const auto list = MacProxySettings::originFolderBookmarks(defaults.get());
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list[0], bookmarkOf(b));
  EXPECT_EQ(list[1], bookmarkOf(sub)) << "a subfolder is an entry of its own";
  EXPECT_EQ(list[2], bookmarkOf(a));
  EXPECT_FALSE(MacProxySettings::addOriginFolder(dir.filePath("missing"), defaults.get()));
  EXPECT_EQ(MacProxySettings::originFolderBookmarks(defaults.get()).size(), 3);
}

TEST_F(SettingsFixture, GrantedFoldersAndAccessWithAFolderGone) {
  const QString a = folder("a"), b = folder("b"), last = folder("last");
  ASSERT_TRUE(MacProxySettings::addOriginFolder(a, defaults.get()));
  ASSERT_TRUE(MacProxySettings::addOriginFolder(b, defaults.get()));
  // The last source has a key of its own outside the list; it counts as the third folder and comes
  // last.
  defaults->setValue(MacProxySettings::kLastSourceBookmarkKey, bookmarkOf(last));
  EXPECT_EQ(MacProxySettings::grantedFolderCount(defaults.get()), 3);
  EXPECT_EQ(MacProxySettings::startOriginFolderAccess(defaults.get()), (QStringList{a, b, last}));

  ASSERT_TRUE(QDir(b).removeRecursively());  // its volume is gone
  // The count goes by stored bookmarks, access by folders that can still be reached: 3 against 2
  // here.
  EXPECT_EQ(MacProxySettings::grantedFolderCount(defaults.get()), 3);
  EXPECT_EQ(MacProxySettings::startOriginFolderAccess(defaults.get()), (QStringList{a, last}));
  const QString c = folder("c");
  ASSERT_TRUE(MacProxySettings::addOriginFolder(c, defaults.get()));
  EXPECT_EQ(MacProxySettings::originFolderBookmarks(defaults.get()).size(), 3) << "the dead entry stays";

  // A folder this process may not read is left out; so is a last-source value that is no data.
  if (::geteuid() != 0) {
    // Mode 0300 leaves write and search but no read permission. Root is not held back by modes,
    // hence the check of the user id.
    ASSERT_EQ(::chmod(QFile::encodeName(a).constData(), 0300), 0);
    EXPECT_EQ(MacProxySettings::startOriginFolderAccess(defaults.get()), (QStringList{c, last}));
    ::chmod(QFile::encodeName(a).constData(), 0700);
  }
  // The list still holds a, b and c, and the text adds nothing; a bookmark here would make it 4.
  defaults->setValue(MacProxySettings::kLastSourceBookmarkKey, QString("/x"));
  EXPECT_EQ(MacProxySettings::grantedFolderCount(defaults.get()), 3);
}

TEST_F(SettingsFixture, AListWithAnythingButDataIsEmpty) {
  // One wrong element empties the whole list; the valid bookmark before it is not kept.
  defaults->setValue(MacProxySettings::kOriginFolderBookmarksKey, QVariantList{bookmarkOf(folder("a")), QString("/b")});
  EXPECT_TRUE(MacProxySettings::originFolderBookmarks(defaults.get()).isEmpty());
  defaults->setValue(MacProxySettings::kOriginFolderBookmarksKey, bookmarkOf(folder("a")));
  EXPECT_TRUE(MacProxySettings::originFolderBookmarks(defaults.get()).isEmpty());
  EXPECT_EQ(MacProxySettings::grantedFolderCount(defaults.get()), 0);
}

}  // namespace
}  // namespace vantorel::app
