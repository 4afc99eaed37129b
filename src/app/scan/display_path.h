#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace vantorel::app {

// How the folder card shows a chosen path: under the home folder, relative to it with a house
// symbol ("Home" for the home folder itself); anywhere else, in full. Only the home folder
// itself or a path below it (home + "/") counts, so "/home/bobby" is not under "/home/bob".
struct DisplayPath {
  bool underHome = false;
  QString text;

  static DisplayPath of(const QString& path, const QString& home);
};

// For QML, as the singleton `FolderPaths`: displayPath(path) -> {underHome, text}.
class FolderPathsObject final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(FolderPaths)
  QML_SINGLETON

 public:
  using QObject::QObject;
  static FolderPathsObject* create(QQmlEngine*, QJSEngine*) { return new FolderPathsObject(); }
  Q_INVOKABLE QVariantMap displayPath(const QString& path) const;
};

}  // namespace vantorel::app
