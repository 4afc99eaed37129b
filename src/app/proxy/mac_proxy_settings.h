#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "sync_core/proxy_encoding_configuration.h"

namespace vantorel::app {

class UserDefaults;

// The user's proxy settings, bound by the settings screen and read by the sync coordinator at
// the start of every proxy pass. Values load from the user defaults at creation (writing
// nothing) and every assignment is written back at once. Lives on the GUI thread.
class MacProxySettings final : public QObject {
  Q_OBJECT
  Q_PROPERTY(qint64 maxLocalProxyMB READ maxLocalProxyMB WRITE setMaxLocalProxyMB NOTIFY maxLocalProxyMBChanged)
  Q_PROPERTY(bool hlsEnabled READ hlsEnabled WRITE setHlsEnabled NOTIFY hlsEnabledChanged)
  Q_PROPERTY(bool icloudProxyWrites READ icloudProxyWrites WRITE setIcloudProxyWrites NOTIFY icloudProxyWritesChanged)

 public:
  static constexpr const char* kConfigKey = "settings.proxyEncoding";
  static constexpr const char* kMaxLocalMBKey = "settings.proxyMaxLocalMB";
  static constexpr const char* kHLSEnabledKey = "settings.proxyHLSEnabled";
  static constexpr const char* kICloudWritesKey = "settings.proxyICloudWrites";
  static constexpr const char* kOriginFolderBookmarksKey = "proxy.originFolderBookmarks";
  static constexpr const char* kLastSourceBookmarkKey = "lastSourceBookmark";
  static constexpr std::int64_t kDefaultMaxLocalProxyMB = 40960;  // 40 GiB

  // Over the process's user defaults unless another store is given (tests).
  explicit MacProxySettings(UserDefaults* defaults = nullptr, QObject* parent = nullptr);

  const sync_core::ProxyEncodingConfiguration& config() const { return config_; }
  void setConfig(const sync_core::ProxyEncodingConfiguration& config);
  std::int64_t maxLocalProxyMB() const { return maxLocalProxyMB_; }
  void setMaxLocalProxyMB(std::int64_t megabytes);
  bool hlsEnabled() const { return hlsEnabled_; }
  void setHlsEnabled(bool enabled);
  bool icloudProxyWrites() const { return icloudProxyWrites_; }
  void setIcloudProxyWrites(bool enabled);

  // Stores `config` under "settings.proxyEncoding"; a configuration that does not encode (a
  // non-finite rate) leaves the stored data as it was.
  void persistConfig();

  // --- Origin folders: the folders of originals the user granted, in the order added.
  // Type-level; safe from any thread (the user defaults are).

  // The stored bookmarks; empty when the key is absent, not an array, or any element is no data.
  static QList<QByteArray> originFolderBookmarks(UserDefaults* defaults = nullptr);
  // The stored folders plus 1 when "lastSourceBookmark" holds data, resolvable or not.
  static int grantedFolderCount(UserDefaults* defaults = nullptr);
  // Stores a bookmark of the folder, replacing an entry of the same standardized path and
  // moving it last; entries that no longer resolve stay. False when the folder cannot be
  // bookmarked (it is no existing directory); nothing is stored then.
  static bool addOriginFolder(const QString& folder, UserDefaults* defaults = nullptr);
  // The folders that resolve and can be read: the stored list in order, then the last source
  // folder. Stopping access needs nothing here.
  static QStringList startOriginFolderAccess(UserDefaults* defaults = nullptr);

 signals:
  void configChanged();
  void maxLocalProxyMBChanged();
  void hlsEnabledChanged();
  void icloudProxyWritesChanged();

 private:
  UserDefaults& defaults_;
  sync_core::ProxyEncodingConfiguration config_;
  std::int64_t maxLocalProxyMB_ = kDefaultMaxLocalProxyMB;
  bool hlsEnabled_ = true;
  bool icloudProxyWrites_ = false;
};

}  // namespace vantorel::app
