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
  const QUrl folder = fileUrl(file.parent_path());
  if (!bus.isConnected()) {
    QDesktopServices::openUrl(folder);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                                     QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("ShowItems"));
  call << QStringList{fileUrl(file).toString(QUrl::FullyEncoded)} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kShowItemsTimeoutMs));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* done) {
    if (QDBusPendingReply<> reply = *done; reply.isError()) QDesktopServices::openUrl(folder);
    done->deleteLater();
  });
}

void openWithDefaultApplication(const std::filesystem::path& file) { QDesktopServices::openUrl(fileUrl(file)); }

}  // namespace vantorel::app
