#include "app/shell/folder_places.h"

#include <QDir>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QUrl>

#include <system_error>

#include "app/shell/user_defaults.h"

namespace vantorel::app {

namespace fs = std::filesystem;

namespace {

bool isFolder(const fs::path& path) {
  std::error_code error;
  return !path.empty() && path.is_absolute() && fs::is_directory(path, error);
}

}  // namespace

FolderPlaces& FolderPlaces::shared() {
  static FolderPlaces* const instance = new FolderPlaces();
  return *instance;
}

FolderPlaces* FolderPlaces::create(QQmlEngine*, QJSEngine*) {
  FolderPlaces* instance = &shared();
  // Shared by every engine; none of them owns it.
  QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
  return instance;
}

QString FolderPlaces::rememberedKey(const QString& kind) {
  return QStringLiteral("folderDialog.lastFolder.") + kind;
}

std::optional<fs::path> FolderPlaces::remembered(UserDefaults& defaults, const QString& kind) {
  const QString stored = defaults.stringValue(rememberedKey(kind), QString());
  if (stored.isEmpty()) return std::nullopt;
  return fs::path(stored.toStdString());
}

void FolderPlaces::remember(UserDefaults& defaults, const QString& kind, const QString& folder) {
  if (kind.isEmpty() || folder.isEmpty()) return;
  defaults.setValue(rememberedKey(kind), folder);
}

fs::path FolderPlaces::startFolder(UserDefaults& defaults, const QString& given, const QString& kind) {
  if (const fs::path path(given.toStdString()); isFolder(path)) return path;
  if (const auto last = remembered(defaults, kind); last && isFolder(*last)) return *last;
  // The Videos folder as the desktop's user-dirs name it; it need not exist.
  const fs::path videos(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation).toStdString());
  const fs::path home(QDir::homePath().toStdString());
  if (isFolder(videos) && videos != home) return videos;
  return home;
}

QString FolderPlaces::startFolder(const QString& given, const QString& kind) const {
  return QString::fromStdString(startFolder(UserDefaults::standard(), given, kind).string());
}

QString FolderPlaces::startFolderUrl(const QString& given, const QString& kind) const {
  return QUrl::fromLocalFile(startFolder(given, kind)).toString();
}

void FolderPlaces::remember(const QString& kind, const QString& folder) {
  remember(UserDefaults::standard(), kind, folder);
}

QString FolderPlaces::makeNewFolder(const QString& parentUrl) const {
  const QString parent = QUrl(parentUrl).toLocalFile();
  QDir dir(parent);
  if (parent.isEmpty() || !dir.exists()) return {};
  for (int n = 1; n < 1000; ++n) {
    const QString name = n == 1 ? QStringLiteral("New Folder") : QStringLiteral("New Folder %1").arg(n);
    if (dir.exists(name)) continue;
    // mkdir fails when another program made the same name in between: the next number is tried.
    if (dir.mkdir(name)) return QUrl::fromLocalFile(dir.filePath(name)).toString();
  }
  return {};
}

}  // namespace vantorel::app
