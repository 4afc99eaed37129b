#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace vantorel::app {

// The application's reduce-motion choice. Linux desktops share no common setting for it, so it
// is one application-wide value, off unless the application (or a test) turns it on; views read
// it as the QML singleton `Motion`.
class MotionPreference final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Motion)
  QML_SINGLETON
  Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)

 public:
  static MotionPreference& shared();
  static MotionPreference* create(QQmlEngine*, QJSEngine*);

  bool reduceMotion() const { return reduceMotion_; }
  void setReduceMotion(bool reduce);

 signals:
  void reduceMotionChanged();

 private:
  // Private, so that every engine takes the one instance from create().
  MotionPreference() = default;
  bool reduceMotion_ = false;
};

}  // namespace vantorel::app
