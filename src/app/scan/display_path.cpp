/*
 * Shortens a path for display by comparing it with the home folder as plain text; links and ".."
 * are not resolved.
 */
#include "app/scan/display_path.h"

#include <QDir>

namespace vantorel::app {

DisplayPath DisplayPath::of(const QString& path, const QString& home) {
  // Trailing slashes go first, so home "/home/bob/" still turns "/home/bob/Videos" into "Videos".
  QString prefix = home;
  while (prefix.size() > 1 && prefix.endsWith(QLatin1Char('/'))) prefix.chop(1);
  if (prefix.isEmpty() || prefix == QLatin1String("/")) return {false, path};
  if (path == prefix) return {true, QStringLiteral("Home")};
  if (path.startsWith(prefix + QLatin1Char('/'))) {
    const QString rest = path.mid(prefix.size() + 1);
    return {true, rest.isEmpty() ? QStringLiteral("Home") : rest};
  }
  return {false, path};
}

QVariantMap FolderPathsObject::displayPath(const QString& path) const {
  const DisplayPath shown = DisplayPath::of(path, QDir::homePath());
  return {{QStringLiteral("underHome"), shown.underHome}, {QStringLiteral("text"), shown.text}};
}

}  // namespace vantorel::app
