/*
 * Exercises MacFileSyncManager against an ICloudFileBackend rooted in a scratch folder, with
 * AuthPeer and an in-memory keychain behind sign-in and keys. The cases follow one chain: which
 * container folder is picked, when an engine may exist, how a proxy is moved into the container,
 * and how a pass reports its state. Store outcomes and notices come back as events on the GUI
 * thread, so a test that expects one has to pump the event loop through waitFor before it reads
 * the result.
 */
#include "app/sync/mac_file_sync_manager.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSignalSpy>

#include <thread>

#include "app/account/auth_manager.h"
#include "app/shell/user_defaults.h"
#include "app/sync/mac_sync_key_manager.h"
#include "auth_peer.h"
#include "file_sync_test_support.h"
#include "platform/backend/auth_storage.h"
#include "platform/foundation/user_folders.h"
#include "platform/keychain/memory_keychain.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::ScratchFolder;
using testing::writeFile;

// Pumps the event loop instead of sleeping, because the awaited results are delivered on this very
// thread and a blocking wait would hold them back. The condition is tested before the clock, so
// one that already holds returns true without processing events. The default of 15 seconds
// converts to 15000 milliseconds, the unit of elapsed().
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// The root is the container itself; documents land below it in "Documents", as the paths checked
// in the store test show.
std::shared_ptr<ICloudFileBackend> folderBackend(const fs::path& root) {
  return std::make_shared<ICloudFileBackend>("icloud", clouddrive::CloudDriveContainer(root),
                                             std::make_shared<clouddrive::FolderCloudDriveAgent>());
}

TEST(MacFileSyncManager, EnginesOnlyForASignedInUserWithAKey) {
  vantorel::testing::AuthPeer peer;
  const std::string id = peer.addUser("ann@example.com", "correct horse");
  AuthManager::Services services;
  services.storage = std::make_shared<backend::MemoryAuthStorage>();  // not the session keychain
  services.processingAPIBaseURL = peer.url() + "/api/";
  AuthManager auth(QString::fromStdString(peer.url()), QString::fromStdString(peer.publishableKey()), services);
  MacSyncKeyManager keys(std::make_shared<keychain::MemoryKeychain>());
  ScratchFolder scratch;
  MacFileSyncManager manager(folderBackend(scratch / "drive"));

  EXPECT_EQ(manager.makeSyncFileStore(auth, keys), nullptr) << "signed out";
  auth.signIn("ann@example.com", "correct horse");
  // signIn doesn't hand back a result here; the session shows up while events are processed.
  ASSERT_TRUE(waitFor([&] { return auth.isSignedIn(); }));
  ASSERT_TRUE(auth.userId());
  EXPECT_EQ(*auth.userId(), QString::fromStdString(id).toUpper());
  EXPECT_EQ(manager.makeSyncFileStore(auth, keys), nullptr) << "no catalog key yet";

  // The user is already signed in, so the key is the one thing that changes between the null above
  // and the engine below.
  keys.setCryptoBox(sync_core::CryptoBox(crypto::SymmetricKey::random(256)));
  const auto engine = manager.makeSyncFileStore(auth, keys);
  ASSERT_NE(engine, nullptr);
  // AuthManager reports the id in upper case, yet the engine carries it as the peer issued it. The
  // static overload below shows the folding: "ABC" becomes "abc".
  EXPECT_EQ(engine->userId(), id);
  EXPECT_TRUE(engine->encrypt()) << "only the account's devices read the frames";
  EXPECT_EQ(engine->backend(), manager.icloudBackend());
  EXPECT_EQ(manager.icloudBackend()->id(), "icloud");
  EXPECT_EQ(MacFileSyncManager::makeSyncFileStore(QString("ABC"), keys.cryptoBox(), manager.icloudBackend())->userId(),
            "abc");
}

TEST(MacFileSyncManager, StoresProxiesOffTheGuiThreadAndReportsBackOnIt) {
  ScratchFolder scratch;
  MacFileSyncManager manager(folderBackend(scratch / "drive"));
  const std::string path = ICloudFileBackend::proxyRelativePath("abc", Uuid::random());
  // An older proxy already sits at the target, so the store has to replace a file and not just
  // create one.
  writeFile(scratch / "drive/Documents" / path, "older");
  writeFile(scratch / "fresh.mov", "fresh proxy");
  // Hashed before the store, since a successful store removes the source file.
  const std::string digest = testing::sha256sumOf(scratch / "fresh.mov");

  std::optional<MacFileSyncManager::StoreOutcome> outcome;
  bool onGuiThread = false;
  manager.storeFile(scratch / "fresh.mov", path, [&](MacFileSyncManager::StoreOutcome o) {
    onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    outcome = std::move(o);
  });
  ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
  EXPECT_TRUE(onGuiThread);
  ASSERT_TRUE(std::holds_alternative<StoredFile>(*outcome));
  EXPECT_EQ(std::get<StoredFile>(*outcome).sha256, digest);
  // "fresh proxy" is 11 bytes.
  EXPECT_EQ(std::get<StoredFile>(*outcome).size, 11);
  EXPECT_EQ(readFile(scratch / "drive/Documents" / path), "fresh proxy");
  EXPECT_FALSE(fs::exists(scratch / "fresh.mov"));

  // A missing local file: the failure, and the stored proxy stays.
  outcome.reset();
  // The first store consumed fresh.mov, so the same call now has no source. The outcome had to be
  // reset first, or waitFor would return at once on the earlier result.
  manager.storeFile(scratch / "fresh.mov", path, [&](MacFileSyncManager::StoreOutcome o) { outcome = std::move(o); });
  ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
  EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(*outcome));
  EXPECT_EQ(readFile(scratch / "drive/Documents" / path), "fresh proxy");

  // No container: refused at once, nothing posted.
  writeFile(scratch / "blocker", "x");
  // "blocker" is a regular file, so no folder can exist or be created beneath it and the container
  // is unavailable.
  MacFileSyncManager nowhere(folderBackend(scratch / "blocker/drive"));
  writeFile(scratch / "other.mov", "x");
  try {
    // This failure is thrown to the caller, unlike the missing source above, which arrives through
    // the callback as an exception_ptr. The callback must therefore not run.
    nowhere.storeFile(scratch / "other.mov", path, [](MacFileSyncManager::StoreOutcome) { ADD_FAILURE(); });
    ADD_FAILURE() << "stored";
  } catch (const FileSyncBackendError& e) {
    EXPECT_EQ(e.code(), FileSyncBackendError::Code::unavailable);
  }
  // A refused store leaves the source where it was.
  EXPECT_TRUE(fs::exists(scratch / "other.mov"));
}

TEST(MacFileSyncManager, PassServicesPostTheNoticeAndKeepTheStampInTheDefaults) {
  ScratchFolder scratch;
  MacFileSyncManager manager(folderBackend(scratch / "drive"));
  UserDefaults defaults(QString::fromStdString((scratch / "defaults.json").string()));
  vantorel::testing::AuthPeer peer;
  AuthManager auth(QString::fromStdString(peer.url()), QString::fromStdString(peer.publishableKey()));
  MacSyncKeyManager keys(std::make_shared<keychain::MemoryKeychain>());
  const auto services = manager.previewFileServices(auth, keys, defaults);

  EXPECT_TRUE(services.isAvailable());
  // Nobody is signed in and no key is set, so the service gives null although the container is
  // available.
  EXPECT_EQ(services.makeSyncFileStore(), nullptr);
  EXPECT_EQ(services.lastDeepSweep(), std::nullopt);
  // The half has an exact double representation, so plain equality also proves that the fraction
  // survives the defaults.
  services.setLastDeepSweep(1800000000.5);
  EXPECT_EQ(defaults.doubleValue("fileSync.lastDeepSweep"), 1800000000.5);
  EXPECT_EQ(services.lastDeepSweep(), 1800000000.5);

  // The spy has to exist before the first notice is set, as the count at the end covers both
  // changes.
  QSignalSpy changed(&manager, &MacFileSyncManager::storageNoticeChanged);
  // Joining proves the setter has returned, yet the notice is still unset: the change waits as an
  // event until waitFor lets this thread process it.
  std::thread([&] { services.setStorageNotice(PreviewFilePasses::kUnavailableNotice); }).join();
  EXPECT_FALSE(manager.storageNotice()) << "applied on the GUI thread, not on the pass's";
  ASSERT_TRUE(waitFor([&] { return manager.storageNotice().has_value(); }));
  EXPECT_EQ(*manager.storageNotice(),
            QString::fromUtf8("The cloud-drive folder isn't available — sign into your cloud drive to sync preview frames across your devices."));
  std::thread([&] { services.setStorageNotice(std::nullopt); }).join();
  ASSERT_TRUE(waitFor([&] { return !manager.storageNotice(); }));
  // One change for setting the notice and one for clearing it.
  EXPECT_EQ(changed.count(), 2);
}

TEST(MacFileSyncManager, TheContainerIsTheDataFolderOrTheChosenOne) {
  ScratchFolder scratch;
  UserDefaults defaults(QString::fromStdString((scratch / "defaults.json").string()));
  // With no folder chosen in the defaults, the container falls back to a place under the user data
  // folder.
  const auto standard = MacFileSyncManager::makeFolderBackend(defaults);
  EXPECT_EQ(standard->documentURL("Proxies/a/b.mov"), userDataFolder() / "Vantorel/CloudDrive/Documents/Proxies/a/b.mov");

  defaults.setValue(MacFileSyncManager::kContainerFolderKey, QString::fromStdString((scratch / "Synced Drive").string()));
  EXPECT_EQ(MacFileSyncManager::makeFolderBackend(defaults)->documentURL("x"), scratch / "Synced Drive/Documents/x");
  // A relative path is ignored in favour of the standard folder, so the container never depends on
  // the working directory.
  defaults.setValue(MacFileSyncManager::kContainerFolderKey, QString("relative/folder"));
  EXPECT_EQ(MacFileSyncManager::makeFolderBackend(defaults)->documentURL("x"),
            userDataFolder() / "Vantorel/CloudDrive/Documents/x");
}

}  // namespace
}  // namespace vantorel::app
