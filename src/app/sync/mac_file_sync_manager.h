#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/sync/icloud_file_backend.h"
#include "app/sync/preview_file_passes.h"
#include "sync_core/sync/file_sync_engine.h"

namespace vantorel {
class MainExecutor;
}

namespace vantorel::app {

class AuthManager;
class MacSyncKeyManager;
class UserDefaults;

// The application's one cloud-drive file sync object: it holds the store, builds file sync
// engines for the signed-in user, stores new proxy files off the GUI thread and publishes the
// storage notice of the preview-file passes. Lives on the GUI thread.
class MacFileSyncManager final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariant storageNotice READ storageNoticeValue NOTIFY storageNoticeChanged)

 public:
  // The user-default key of a folder that the user's own sync client keeps, used as the
  // container in place of the default.
  static constexpr const char* kContainerFolderKey = "fileSync.containerFolder";

  explicit MacFileSyncManager(std::shared_ptr<ICloudFileBackend> icloudBackend, MainExecutor* mainExecutor = nullptr,
                              QObject* parent = nullptr);

  // The container folder: the absolute folder the defaults name, else
  // $XDG_DATA_HOME/Vantorel/CloudDrive.
  static std::filesystem::path containerRoot(const UserDefaults& defaults);
  // The store with id "icloud" over containerRoot, the folder being its own store.
  static std::shared_ptr<ICloudFileBackend> makeFolderBackend(const UserDefaults& defaults);

  const std::shared_ptr<ICloudFileBackend>& icloudBackend() const { return icloudBackend_; }
  const std::optional<QString>& storageNotice() const { return storageNotice_; }
  void setStorageNotice(std::optional<QString> text);

  // An engine of the signed-in user (id lower-cased) in plain mode; none without a user id or
  // a catalog key.
  std::shared_ptr<sync_core::FileSyncEngine> makeSyncFileStore(const AuthManager& auth,
                                                               const MacSyncKeyManager& keys) const;
  static std::shared_ptr<sync_core::FileSyncEngine> makeSyncFileStore(const std::optional<QString>& userId,
                                                                      const std::optional<sync_core::CryptoBox>& box,
                                                                      std::shared_ptr<sync_core::FileBackend> backend);

  using StoreOutcome = std::variant<StoredFile, std::exception_ptr>;
  // Moves a freshly made proxy into the container at the path, hashing and moving on the
  // worker pool; `done` gets the digest and size, or the failure, on the GUI thread. Throws
  // FileSyncBackendError unavailable at once when the container is not available.
  void storeFile(const std::filesystem::path& local, const std::string& relativePath,
                 std::function<void(StoreOutcome)> done);

  // The preview-file passes' services, with the account and key as they are now (call on the
  // GUI thread at the start of a pass). The notice is applied on the GUI thread; `defaults`
  // (the standard store in the application) must outlive the services.
  PreviewFileServices previewFileServices(const AuthManager& auth, const MacSyncKeyManager& keys,
                                          UserDefaults& defaults);
  PreviewFileServices previewFileServices(const std::optional<QString>& userId,
                                          const std::optional<sync_core::CryptoBox>& box, UserDefaults& defaults);

 signals:
  void storageNoticeChanged();

 private:
  QVariant storageNoticeValue() const { return storageNotice_ ? QVariant(*storageNotice_) : QVariant(); }

  std::shared_ptr<ICloudFileBackend> icloudBackend_;
  MainExecutor* executor_;
  std::optional<QString> storageNotice_;
};

}  // namespace vantorel::app
