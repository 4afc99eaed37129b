#pragma once

#include <QByteArray>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantorel::app {

// Tells which key of a store was written or removed. It lives on the application's main thread:
// a write on that thread reaches its receivers there at once, a write on another thread reaches
// them queued.
class UserDefaultsNotifier final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
 signals:
  void changed(const QString& key);
};

// The application's user defaults: one store over QSettings in a JSON file format of our own
// that keeps each value's type (bool, 64-bit integer, double, text, bytes, arrays, maps), so a
// reader asking for a bool gets a bool or nothing; INI files would read a stored bool back as
// text. Safe from any thread; a write is visible to every reader at once. The writes of one
// event-loop turn are saved to the file together right after it (QSettings saves atomically), so a
// change never waits in memory for a later, undefined moment.
class UserDefaults {
 public:
  // The process-wide store: "Vantorel.json" in $XDG_CONFIG_HOME/Vantorel.
  static UserDefaults& standard();
  // The registered format (registered on first use).
  static QSettings::Format jsonFormat();

  // A store over this file.
  explicit UserDefaults(const QString& filePath);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The stored value when it has the asked type, else none. A double accepts a stored integer
  // (JSON keeps no other distinction a reader could rely on); nothing else is converted.
  std::optional<bool> boolValue(const QString& key) const;
  std::optional<std::int64_t> integerValue(const QString& key) const;
  std::optional<double> doubleValue(const QString& key) const;
  std::optional<QString> stringValue(const QString& key) const;
  std::optional<QByteArray> dataValue(const QString& key) const;
  std::optional<QVariantList> arrayValue(const QString& key) const;
  std::optional<QStringList> stringArrayValue(const QString& key) const;

  bool boolValue(const QString& key, bool fallback) const { return boolValue(key).value_or(fallback); }
  std::int64_t integerValue(const QString& key, std::int64_t fallback) const {
    return integerValue(key).value_or(fallback);
  }
  double doubleValue(const QString& key, double fallback) const { return doubleValue(key).value_or(fallback); }
  QString stringValue(const QString& key, const QString& fallback) const {
    return stringValue(key).value_or(fallback);
  }

  QVariant value(const QString& key) const;
  bool contains(const QString& key) const;
  void setValue(const QString& key, const QVariant& value);
  void remove(const QString& key);
  // Keys of the store, in order.
  QStringList allKeys() const;
  // Writes pending changes to the file (also done on its own shortly after a change).
  void sync();
  QString fileName() const;

  // Emits changed(key) after every setValue and remove, outside the store's lock.
  UserDefaultsNotifier& notifier() const { return *notifier_; }

 private:
  void didChange(const QString& key);

  mutable std::mutex mutex_;  // guards settings_
  std::unique_ptr<QSettings> settings_;
  std::unique_ptr<UserDefaultsNotifier> notifier_;
  std::atomic<bool> syncPending_{false};  // a save is queued on the notifier's thread
};

}  // namespace vantorel::app
