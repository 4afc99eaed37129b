#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace vantorel::app {

class UserDefaults;

// Where the folder dialogs open: the folder the caller names, else the last folder the person
// chose in a dialog of the same kind ("source", "export", ...), else the user's Videos folder,
// else home. Never the process's working folder. Views read it as the QML singleton
// `FolderPlaces`; the remembered folders live in the user defaults.
class FolderPlaces final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(FolderPlaces)
  QML_SINGLETON

 public:
  static FolderPlaces& shared();
  static FolderPlaces* create(QQmlEngine*, QJSEngine*);

  // The place to open in, as a plain path; the first of the candidates above that is a folder.
  static std::filesystem::path startFolder(UserDefaults& defaults, const QString& given, const QString& kind);
  static std::optional<std::filesystem::path> remembered(UserDefaults& defaults, const QString& kind);
  static void remember(UserDefaults& defaults, const QString& kind, const QString& folder);
  static QString rememberedKey(const QString& kind);

  // The same over the standard user defaults, for the views; paths, not URLs.
  Q_INVOKABLE QString startFolder(const QString& given, const QString& kind) const;
  Q_INVOKABLE QString startFolderUrl(const QString& given, const QString& kind) const;
  Q_INVOKABLE void remember(const QString& kind, const QString& folder);
  // A new empty folder "New Folder" inside `parentUrl` ("New Folder 2" and on when taken); its
  // URL, empty when it cannot be made.
  Q_INVOKABLE QString makeNewFolder(const QString& parentUrl) const;

 private:
  FolderPlaces() = default;
};

}  // namespace vantorel::app
