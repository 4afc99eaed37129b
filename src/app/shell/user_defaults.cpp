#include "app/shell/user_defaults.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QThread>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include "platform/foundation/user_folders.h"

namespace vantorel::app {

namespace {

using nlohmann::json;

// Bytes are the one type JSON lacks: an object with this single key and base64 text.
constexpr const char* kBytesKey = "$bytes";

json toJson(const QVariant& v) {
  switch (v.metaType().id()) {
    case QMetaType::Bool:
      return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
      return static_cast<std::int64_t>(v.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
      return static_cast<std::uint64_t>(v.toULongLong());
    case QMetaType::Float:
    case QMetaType::Double:
      return v.toDouble();
    case QMetaType::QByteArray:
      return json{{kBytesKey, v.toByteArray().toBase64().toStdString()}};
    case QMetaType::QStringList: {
      json out = json::array();
      for (const QString& s : v.toStringList()) out.push_back(s.toStdString());
      return out;
    }
    case QMetaType::QVariantList: {
      json out = json::array();
      for (const QVariant& e : v.toList()) out.push_back(toJson(e));
      return out;
    }
    case QMetaType::QVariantMap: {
      json out = json::object();
      const QVariantMap map = v.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) out[it.key().toStdString()] = toJson(it.value());
      return out;
    }
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
      return nullptr;
    default:
      return v.toString().toStdString();
  }
}

QVariant fromJson(const json& j) {
  switch (j.type()) {
    case json::value_t::boolean:
      return QVariant(j.get<bool>());
    case json::value_t::number_integer:
      return QVariant(static_cast<qlonglong>(j.get<std::int64_t>()));
    case json::value_t::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return QVariant(static_cast<qlonglong>(u));
      return QVariant(static_cast<qulonglong>(u));
    }
    case json::value_t::number_float:
      return QVariant(j.get<double>());
    case json::value_t::string:
      return QVariant(QString::fromStdString(j.get<std::string>()));
    case json::value_t::array: {
      QVariantList list;
      for (const json& e : j) list.push_back(fromJson(e));
      return list;
    }
    case json::value_t::object: {
      if (j.size() == 1 && j.contains(kBytesKey) && j[kBytesKey].is_string()) {
        const std::string text = j[kBytesKey].get<std::string>();
        return QVariant(QByteArray::fromBase64(QByteArray::fromStdString(text)));
      }
      QVariantMap map;
      for (auto it = j.begin(); it != j.end(); ++it) map.insert(QString::fromStdString(it.key()), fromJson(it.value()));
      return map;
    }
    default:
      return {};
  }
}

bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
  const QByteArray bytes = device.readAll();
  if (bytes.trimmed().isEmpty()) return true;
  const json doc = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
  if (!doc.is_object()) return false;
  for (auto it = doc.begin(); it != doc.end(); ++it) map.insert(QString::fromStdString(it.key()), fromJson(it.value()));
  return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map) {
  json doc = json::object();
  for (auto it = map.begin(); it != map.end(); ++it) doc[it.key().toStdString()] = toJson(it.value());
  const std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  return device.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

bool isInteger(const QVariant& v) {
  switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
      return true;
    case QMetaType::ULongLong:
      return v.toULongLong() <= static_cast<qulonglong>(INT64_MAX);
    default:
      return false;
  }
}

}  // namespace

QSettings::Format UserDefaults::jsonFormat() {
  static const QSettings::Format format = QSettings::registerFormat("json", readJson, writeJson);
  return format;
}

UserDefaults& UserDefaults::standard() {
  static UserDefaults defaults([] {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path base = config && config[0] == '/' ? std::filesystem::path(config)
                                                                   : userHomeFolder() / ".config";
    return QString::fromStdString((base / "Vantorel" / "Vantorel.json").string());
  }());
  return defaults;
}

UserDefaults::UserDefaults(const QString& filePath)
    : settings_(std::make_unique<QSettings>(filePath, jsonFormat())),
      notifier_(std::make_unique<UserDefaultsNotifier>()) {
  // The store may be made before the application object or on a worker; its notices and saves
  // belong to the main thread either way.
  if (QCoreApplication* application = QCoreApplication::instance()) {
    if (notifier_->thread() != application->thread()) notifier_->moveToThread(application->thread());
  }
}

UserDefaults::~UserDefaults() {
  notifier_.reset();  // drops a queued save; the settings' own destructor writes what is left
}

void UserDefaults::didChange(const QString& key) {
  // One save for all writes of the turn: queued behind them on the main thread's loop.
  if (!syncPending_.exchange(true)) {
    QMetaObject::invokeMethod(
        notifier_.get(),
        [this] {
          syncPending_ = false;
          sync();
        },
        Qt::QueuedConnection);
  }
  emit notifier_->changed(key);
}

QVariant UserDefaults::value(const QString& key) const {
  std::lock_guard lock(mutex_);
  return settings_->value(key);
}

bool UserDefaults::contains(const QString& key) const {
  std::lock_guard lock(mutex_);
  return settings_->contains(key);
}

std::optional<bool> UserDefaults::boolValue(const QString& key) const {
  const QVariant v = value(key);
  if (v.metaType().id() != QMetaType::Bool) return std::nullopt;
  return v.toBool();
}

std::optional<std::int64_t> UserDefaults::integerValue(const QString& key) const {
  const QVariant v = value(key);
  if (!isInteger(v)) return std::nullopt;
  return static_cast<std::int64_t>(v.toLongLong());
}

std::optional<double> UserDefaults::doubleValue(const QString& key) const {
  const QVariant v = value(key);
  const int id = v.metaType().id();
  if (id != QMetaType::Double && id != QMetaType::Float && !isInteger(v)) return std::nullopt;
  return v.toDouble();
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const {
  const QVariant v = value(key);
  if (v.metaType().id() != QMetaType::QString) return std::nullopt;
  return v.toString();
}

std::optional<QByteArray> UserDefaults::dataValue(const QString& key) const {
  const QVariant v = value(key);
  if (v.metaType().id() != QMetaType::QByteArray) return std::nullopt;
  return v.toByteArray();
}

std::optional<QVariantList> UserDefaults::arrayValue(const QString& key) const {
  const QVariant v = value(key);
  const int id = v.metaType().id();
  if (id != QMetaType::QVariantList && id != QMetaType::QStringList) return std::nullopt;
  return v.toList();
}

std::optional<QStringList> UserDefaults::stringArrayValue(const QString& key) const {
  const QVariant v = value(key);
  if (v.metaType().id() == QMetaType::QStringList) return v.toStringList();
  if (v.metaType().id() != QMetaType::QVariantList) return std::nullopt;
  QStringList out;
  for (const QVariant& e : v.toList()) {
    if (e.metaType().id() != QMetaType::QString) return std::nullopt;
    out.push_back(e.toString());
  }
  return out;
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
  {
    std::lock_guard lock(mutex_);
    settings_->setValue(key, value);
  }
  didChange(key);
}

void UserDefaults::remove(const QString& key) {
  {
    std::lock_guard lock(mutex_);
    settings_->remove(key);
  }
  didChange(key);
}

QStringList UserDefaults::allKeys() const {
  std::lock_guard lock(mutex_);
  return settings_->allKeys();
}

void UserDefaults::sync() {
  std::lock_guard lock(mutex_);
  settings_->sync();
}

QString UserDefaults::fileName() const {
  std::lock_guard lock(mutex_);
  return settings_->fileName();
}

}  // namespace vantorel::app
