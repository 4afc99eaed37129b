#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace vantorel::app::testing {

// Spins the event loop until `condition` holds; false once `milliseconds` have passed.
inline bool waitFor(const std::function<bool()>& condition, int milliseconds = 30000) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace vantorel::app::testing
