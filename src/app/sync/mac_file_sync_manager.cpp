/*
 * Ties proxy storage and the preview passes to one shared container backend and brings worker
 * results back to the GUI thread. Engines and service closures take copies of the user id and
 * crypto box when they are made, so a later sign-out does not change work already under way.
 * Anything meant for the manager itself goes through the executor with a QPointer that is tested
 * on the GUI thread, so a result that arrives after its destruction is dropped.
 */
#include "app/sync/mac_file_sync_manager.h"

#include <QPointer>

#include <chrono>

#include "app/account/auth_manager.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/user_defaults.h"
#include "app/sync/mac_sync_key_manager.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {

// The executor is not owned: worker jobs still post to it after the manager has gone, so it must
// outlive them too.
MacFileSyncManager::MacFileSyncManager(std::shared_ptr<ICloudFileBackend> icloudBackend, MainExecutor* mainExecutor,
                                       QObject* parent)
    : QObject(parent),
      icloudBackend_(std::move(icloudBackend)),
      executor_(mainExecutor ? mainExecutor : &QtMainExecutor::shared()) {}

std::filesystem::path MacFileSyncManager::containerRoot(const UserDefaults& defaults) {
  if (const auto chosen = defaults.stringValue(kContainerFolderKey)) {
    // An empty setting makes an empty path, which is not absolute, so it ends at the default root
    // just as an unset one does.
    const std::filesystem::path folder = chosen->toStdString();
    // Only an absolute folder: a relative one would follow the process's working folder.
    if (folder.is_absolute()) return folder;
  }
  return clouddrive::CloudDriveContainer::defaultRoot();
}

std::shared_ptr<ICloudFileBackend> MacFileSyncManager::makeFolderBackend(const UserDefaults& defaults) {
  // The root is read once, here; changing the default later does not move a backend that already
  // exists.
  return std::make_shared<ICloudFileBackend>("icloud", clouddrive::CloudDriveContainer(containerRoot(defaults)),
                                             std::make_shared<clouddrive::FolderCloudDriveAgent>());
}

void MacFileSyncManager::setStorageNotice(std::optional<QString> text) {
  // Setting the same text again, or clearing an empty notice, emits nothing.
  if (storageNotice_ == text) return;
  storageNotice_ = std::move(text);
  emit storageNoticeChanged();
}

std::shared_ptr<sync_core::FileSyncEngine> MacFileSyncManager::makeSyncFileStore(const AuthManager& auth,
                                                                                 const MacSyncKeyManager& keys) const {
  return makeSyncFileStore(auth.userId(), keys.cryptoBox(), icloudBackend_);
}

std::shared_ptr<sync_core::FileSyncEngine> MacFileSyncManager::makeSyncFileStore(
    const std::optional<QString>& userId, const std::optional<sync_core::CryptoBox>& box,
    std::shared_ptr<sync_core::FileBackend> backend) {
  if (!userId || !box) return nullptr;
  return std::make_shared<sync_core::FileSyncEngine>(*box, userId->toLower().toStdString(), std::move(backend),
                                                     PreviewFilePasses::kStorageMode);
}

void MacFileSyncManager::storeFile(const std::filesystem::path& local, const std::string& relativePath,
                                   std::function<void(StoreOutcome)> done) {
  // This throws on the caller's thread before anything is queued, so `done` is not called; later
  // failures reach `done` as the outcome's exception.
  if (!icloudBackend_->isAvailable()) throw FileSyncBackendError(FileSyncBackendError::Code::unavailable);
  // The job shares ownership of the backend and copies both paths, so the move can finish after
  // the manager is destroyed; the file is then stored without `done` being called.
  QPointer<MacFileSyncManager> self(this);
  MainExecutor* executor = executor_;
  // A proxy of several gigabytes takes a while to hash.
  (void)WorkerPool::shared().submit([backend = icloudBackend_, local, relativePath, self, executor,
                                     done = std::move(done)] {
    StoreOutcome outcome;
    try {
      outcome = storeFileInContainer(*backend, local, relativePath);
    } catch (...) {
      outcome = std::current_exception();
    }
    executor->post([self, outcome = std::move(outcome), done] {
      if (self) done(outcome);
    });
  });
}

PreviewFileServices MacFileSyncManager::previewFileServices(const AuthManager& auth, const MacSyncKeyManager& keys,
                                                            UserDefaults& defaults) {
  return previewFileServices(auth.userId(), keys.cryptoBox(), defaults);
}

PreviewFileServices MacFileSyncManager::previewFileServices(const std::optional<QString>& userId,
                                                            const std::optional<sync_core::CryptoBox>& box,
                                                            UserDefaults& defaults) {
  PreviewFileServices services;
  // These two closures capture the backend rather than the manager, so a pass may call them from
  // its own thread.
  services.isAvailable = [backend = icloudBackend_] { return backend->isAvailable(); };
  services.makeSyncFileStore = [userId, box, backend = icloudBackend_] {
    return makeSyncFileStore(userId, box, backend);
  };
  QPointer<MacFileSyncManager> self(this);
  services.setStorageNotice = [self, executor = executor_](std::optional<std::string> text) {
    executor->post([self, text = std::move(text)] {
      if (self) self->setStorageNotice(text ? std::optional<QString>(QString::fromStdString(*text)) : std::nullopt);
    });
  };
  // Unlike the account and key, the sweep time is read from the store at each call.
  services.lastDeepSweep = [&defaults] { return defaults.doubleValue(PreviewFilePasses::kDeepSweepKey); };
  services.setLastDeepSweep = [&defaults](double seconds) {
    defaults.setValue(PreviewFilePasses::kDeepSweepKey, seconds);
  };
  return services;
}

}  // namespace vantorel::app
