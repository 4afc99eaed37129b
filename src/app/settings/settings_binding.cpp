/*
 * Connects one typed property to one key of a defaults store, in both directions. Reads go to the
 * store each time and fall back to the default, while writes go only to the store and raise no
 * signal themselves. The valueChanged that follows a write comes back through the store's
 * notifier, which also covers writes made elsewhere.
 */
#include "app/settings/settings_binding.h"

#include <cmath>

#include "app/shell/user_defaults.h"

namespace vantorel::app {

SettingsBinding::SettingsBinding(QObject* parent) : QObject(parent) { attach(UserDefaults::standard()); }

SettingsBinding::SettingsBinding(QString key, ValueType type, QVariant defaultValue, UserDefaults& store,
                                 QObject* parent)
    : QObject(parent), key_(std::move(key)), type_(type), default_(std::move(defaultValue)) {
  attach(store);
}

void SettingsBinding::attach(UserDefaults& store) {
  store_ = &store;
  // The key is compared when the notice arrives, not when connecting, so setKey needs no new
  // connection.
  connect(&store.notifier(), &UserDefaultsNotifier::changed, this, [this](const QString& changedKey) {
    if (changedKey == key_) emit valueChanged();
  });
}

void SettingsBinding::setKey(const QString& key) {
  if (key == key_) return;
  key_ = key;
  emit keyChanged();
  emit valueChanged();
}

void SettingsBinding::setType(ValueType type) {
  if (type == type_) return;
  type_ = type;
  emit typeChanged();
  emit valueChanged();
}

void SettingsBinding::setDefaultValue(const QVariant& value) {
  default_ = value;
  emit defaultValueChanged();
  emit valueChanged();
}

QVariant SettingsBinding::value() const {
  switch (type_) {
    case ValueType::Bool:
      return QVariant(store_->boolValue(key_).value_or(default_.toBool()));
    case ValueType::Double:
      return QVariant(store_->doubleValue(key_).value_or(default_.toDouble()));
    case ValueType::Text:
      return QVariant(store_->stringValue(key_).value_or(default_.toString()));
    case ValueType::Bytes:
      return QVariant(store_->dataValue(key_).value_or(default_.toByteArray()));
  }
  return {};
}

void SettingsBinding::setValue(const QVariant& value) {
  // Without a key there is no entry to write, as before QML has set one.
  if (key_.isEmpty()) return;
  switch (type_) {
    case ValueType::Bool:
      store_->setValue(key_, value.toBool());
      return;
    case ValueType::Double: {
      bool ok = false;
      const double number = value.toDouble(&ok);
      // Text such as "abc" leaves ok false, and infinity or NaN fails the second test; either way
      // the stored number stays.
      if (ok && std::isfinite(number)) store_->setValue(key_, number);
      return;
    }
    case ValueType::Text:
      store_->setValue(key_, value.toString());
      return;
    case ValueType::Bytes:
      store_->setValue(key_, value.toByteArray());
      return;
  }
}

}  // namespace vantorel::app
