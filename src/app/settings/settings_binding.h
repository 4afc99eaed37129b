#pragma once

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace vantorel::app {

class UserDefaults;

// One user-default key as a live, two-way value for the settings views: `value` is read from the
// store on every use (the stored value when it has the binding's type, else the default), and a
// write goes to the store at once. Every binding of a key, in any view, notifies when any of
// them (or anything else) writes it, in the same event-loop turn when the write is on the main
// thread. Lives on the main thread.
class SettingsBinding : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString key READ key WRITE setKey NOTIFY keyChanged)
  Q_PROPERTY(ValueType type READ type WRITE setType NOTIFY typeChanged)
  Q_PROPERTY(QVariant defaultValue READ defaultValue WRITE setDefaultValue NOTIFY defaultValueChanged)
  Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged)

 public:
  enum class ValueType { Bool, Double, Text, Bytes };
  Q_ENUM(ValueType)

  // Over the standard store; QML sets the key, type and default.
  explicit SettingsBinding(QObject* parent = nullptr);
  SettingsBinding(QString key, ValueType type, QVariant defaultValue, UserDefaults& store,
                  QObject* parent = nullptr);

  QString key() const { return key_; }
  void setKey(const QString& key);
  ValueType type() const { return type_; }
  void setType(ValueType type);
  QVariant defaultValue() const { return default_; }
  void setDefaultValue(const QVariant& value);

  // Typed as the binding's type.
  QVariant value() const;
  // Converted to the binding's type; a value that does not convert (or a non-finite number)
  // is not written.
  void setValue(const QVariant& value);

  bool boolValue() const { return value().toBool(); }
  double doubleValue() const { return value().toDouble(); }
  QString textValue() const { return value().toString(); }
  QByteArray bytesValue() const { return value().toByteArray(); }

 signals:
  void keyChanged();
  void typeChanged();
  void defaultValueChanged();
  void valueChanged();

 private:
  void attach(UserDefaults& store);

  UserDefaults* store_ = nullptr;
  QString key_;
  ValueType type_ = ValueType::Text;
  QVariant default_;
};

}  // namespace vantorel::app
