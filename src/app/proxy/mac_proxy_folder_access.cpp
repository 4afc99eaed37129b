#include "app/proxy/mac_proxy_folder_access.h"

#include "app/proxy/mac_proxy_settings.h"

namespace vantorel::app {

MacProxyFolderAccess::MacProxyFolderAccess(MacProxyWorker* worker, UserDefaults* defaults, QObject* parent)
    : ProxyFolderAccess(parent), worker_(worker), defaults_(defaults) {
  if (worker_)
    connect(worker_, &MacProxyWorker::needsAccessFoldersChanged, this, &ProxyFolderAccess::needsAccessFoldersChanged);
}

QStringList MacProxyFolderAccess::needsAccessFolders() const {
  return worker_ ? worker_->needsAccessFolders() : QStringList();
}

bool MacProxyFolderAccess::addOriginFolder(const QString& folder) {
  return MacProxySettings::addOriginFolder(folder, defaults_);
}

void MacProxyFolderAccess::noteGrantedFolders(const QStringList& folders) {
  if (worker_) worker_->noteGrantedFolders(folders);
}

}  // namespace vantorel::app
