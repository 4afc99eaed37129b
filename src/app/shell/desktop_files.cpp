#include "app/shell/desktop_files.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

namespace vantorel::app {

namespace {

QUrl fileUrl(const std::filesystem::path& file) { return QUrl::fromLocalFile(QString::fromStdString(file.string())); }

constexpr int kShowItemsTimeoutMs = 5000;

}  // namespace

void revealInFileManager(const std::filesystem::path& file, const QDBusConnection& bus) {
  revealItemsInFileManager({file}, bus);
}

void revealItemsInFileManager(const std::vector<std::filesystem::path>& files, const QDBusConnection& bus) {
  if (files.empty()) return;
  const QUrl folder = fileUrl(files.front().parent_path());
  if (!bus.isConnected()) {
    QDesktopServices::openUrl(folder);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                                     QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("ShowItems"));
  QStringList uris;
  for (const auto& file : files) uris << fileUrl(file).toString(QUrl::FullyEncoded);
  call << uris << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kShowItemsTimeoutMs));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* done) {
    if (QDBusPendingReply<> reply = *done; reply.isError()) QDesktopServices::openUrl(folder);
    done->deleteLater();
  });
}

void openWithDefaultApplication(const std::filesystem::path& file) { QDesktopServices::openUrl(fileUrl(file)); }

}  // namespace vantorel::app
