/*
 * Keeps one process-wide value that C++ reaches through shared() and QML engines through create().
 */
#include "app/progress/motion_preference.h"

#include <QQmlEngine>

namespace vantorel::app {

MotionPreference& MotionPreference::shared() {
  // Allocated once and not deleted, so the reference stays valid even while other statics are
  // destroyed.
  static MotionPreference* const instance = new MotionPreference();
  return *instance;
}

MotionPreference* MotionPreference::create(QQmlEngine*, QJSEngine*) {
  MotionPreference* instance = &shared();
  // Shared by every engine; none of them owns it.
  QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
  return instance;
}

void MotionPreference::setReduceMotion(bool reduce) {
  if (reduce == reduceMotion_) return;
  reduceMotion_ = reduce;
  emit reduceMotionChanged();
}

}  // namespace vantorel::app
