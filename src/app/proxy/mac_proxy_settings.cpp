#include "app/proxy/mac_proxy_settings.h"

#include <exception>
#include <string>

#include <QFile>

#include "app/shell/user_defaults.h"
#include "platform/system/folder_bookmark.h"

namespace vantorel::app {

namespace {

using sync_core::ProxyEncodingConfiguration;

UserDefaults& store(UserDefaults* defaults) { return defaults ? *defaults : UserDefaults::standard(); }

ProxyEncodingConfiguration loadConfig(const UserDefaults& defaults) {
  const auto data = defaults.dataValue(MacProxySettings::kConfigKey);
  if (!data) return {};
  try {
    return ProxyEncodingConfiguration::fromJson(nlohmann::json::parse(data->toStdString()));
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<system::FolderBookmark> decodeBookmark(const QByteArray& data) {
  return system::FolderBookmark::decode(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
}

}  // namespace

MacProxySettings::MacProxySettings(UserDefaults* defaults, QObject* parent)
    : QObject(parent), defaults_(store(defaults)) {
  config_ = loadConfig(defaults_);
  maxLocalProxyMB_ = defaults_.integerValue(kMaxLocalMBKey, kDefaultMaxLocalProxyMB);
  hlsEnabled_ = defaults_.boolValue(kHLSEnabledKey, true);
  icloudProxyWrites_ = defaults_.boolValue(kICloudWritesKey, false);
}

void MacProxySettings::setConfig(const ProxyEncodingConfiguration& config) {
  config_ = config;
  emit configChanged();
  persistConfig();
}

void MacProxySettings::setMaxLocalProxyMB(std::int64_t megabytes) {
  maxLocalProxyMB_ = megabytes;
  emit maxLocalProxyMBChanged();
  defaults_.setValue(kMaxLocalMBKey, QVariant::fromValue<qint64>(megabytes));
}

void MacProxySettings::setHlsEnabled(bool enabled) {
  hlsEnabled_ = enabled;
  emit hlsEnabledChanged();
  defaults_.setValue(kHLSEnabledKey, enabled);
}

void MacProxySettings::setIcloudProxyWrites(bool enabled) {
  icloudProxyWrites_ = enabled;
  emit icloudProxyWritesChanged();
  defaults_.setValue(kICloudWritesKey, enabled);
}

void MacProxySettings::persistConfig() {
  std::string text;
  try {
    text = config_.toJson().dump();
  } catch (const std::exception&) {
    return;
  }
  defaults_.setValue(kConfigKey, QByteArray::fromStdString(text));
}

QList<QByteArray> MacProxySettings::originFolderBookmarks(UserDefaults* defaults) {
  const auto array = store(defaults).arrayValue(kOriginFolderBookmarksKey);
  if (!array) return {};
  QList<QByteArray> out;
  for (const QVariant& item : *array) {
    if (item.metaType().id() != QMetaType::QByteArray) return {};
    out.append(item.toByteArray());
  }
  return out;
}

int MacProxySettings::grantedFolderCount(UserDefaults* defaults) {
  UserDefaults& d = store(defaults);
  return static_cast<int>(originFolderBookmarks(&d).size()) + (d.dataValue(kLastSourceBookmarkKey) ? 1 : 0);
}

bool MacProxySettings::addOriginFolder(const QString& folder, UserDefaults* defaults) {
  const auto bookmark = system::FolderBookmark::make(QFile::encodeName(folder).toStdString());
  if (!bookmark) return false;
  UserDefaults& d = store(defaults);
  QVariantList kept;
  for (const QByteArray& entry : originFolderBookmarks(&d)) {
    const auto stored = decodeBookmark(entry);
    const auto resolved = stored ? stored->resolve() : std::nullopt;
    if (resolved && system::standardizedFolderPath(resolved->folder).string() == bookmark->path) continue;
    kept.append(entry);
  }
  kept.append(QByteArray::fromStdString(bookmark->encode()));
  d.setValue(kOriginFolderBookmarksKey, kept);
  return true;
}

QStringList MacProxySettings::startOriginFolderAccess(UserDefaults* defaults) {
  UserDefaults& d = store(defaults);
  QList<QByteArray> candidates = originFolderBookmarks(&d);
  if (const auto last = d.dataValue(kLastSourceBookmarkKey)) candidates.append(*last);
  QStringList opened;
  for (const QByteArray& candidate : candidates) {
    const auto bookmark = decodeBookmark(candidate);
    const auto resolved = bookmark ? bookmark->resolve() : std::nullopt;
    if (!resolved || !system::canReadFolder(resolved->folder)) continue;
    opened.append(QFile::decodeName(QByteArray::fromStdString(resolved->folder.string())));
  }
  return opened;
}

}  // namespace vantorel::app
