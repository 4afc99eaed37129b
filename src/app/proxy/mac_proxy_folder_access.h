#pragma once

#include <QPointer>

#include "app/proxy/mac_proxy_worker.h"
#include "app/proxy/proxy_folder_access.h"

namespace vantorel::app {

class UserDefaults;

// The banner's folder access over the proxy worker and the origin folders of the proxy settings.
class MacProxyFolderAccess final : public ProxyFolderAccess {
  Q_OBJECT

 public:
  // `defaults` as the settings take it: the process's user defaults when null.
  explicit MacProxyFolderAccess(MacProxyWorker* worker, UserDefaults* defaults = nullptr,
                                QObject* parent = nullptr);

  QStringList needsAccessFolders() const override;
  bool addOriginFolder(const QString& folder) override;
  void noteGrantedFolders(const QStringList& folders) override;

 private:
  QPointer<MacProxyWorker> worker_;
  UserDefaults* defaults_;
};

}  // namespace vantorel::app
