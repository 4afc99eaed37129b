#pragma once
// Points HOME and the XDG folders into `root`, so that nothing a test does reaches the user's own
// folders or settings.
#include <QByteArray>
#include <QtGlobal>

namespace vantorel::app::testing {

inline void pointHomeAt(const QByteArray& root) {
  qputenv("HOME", root);
  qputenv("XDG_DATA_HOME", root + "/data");
  qputenv("XDG_CACHE_HOME", root + "/cache");
  qputenv("XDG_CONFIG_HOME", root + "/config");
}

}  // namespace vantorel::app::testing
