/*
 * Files are revealed by a D-Bus request to the file manager, with the containing folder as the
 * fallback, and opened through the desktop's own handlers. The request is asynchronous: the caller
 * gets control back at once, and a failed reply triggers the fallback later, from the event loop.
 * Whatever the desktop refuses ends as a sentence in DesktopHandOff.
 */
#include "app/shell/desktop_files.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

#include "app/shell/desktop_hand_off.h"

namespace vantorel::app {

namespace {

QUrl fileUrl(const std::filesystem::path& file) { return QUrl::fromLocalFile(QString::fromStdString(file.string())); }

constexpr int kShowItemsTimeoutMs = 5000;

QString quotedName(const std::filesystem::path& file) {
  return QStringLiteral("\"") + QString::fromStdString(file.filename().string()) + QStringLiteral("\"");
}

// The last resort of a reveal: the folder in whatever opens folders; said when nothing does.
void openFolderOf(const std::filesystem::path& file) {
  if (QDesktopServices::openUrl(fileUrl(file.parent_path()))) return;
  DesktopHandOff::shared().report(QStringLiteral("No file manager on this computer could show ") + quotedName(file) +
                                  QStringLiteral("."));
}

}  // namespace

void revealInFileManager(const std::filesystem::path& file, const QDBusConnection& bus) {
  revealItemsInFileManager({file}, bus);
}

void revealItemsInFileManager(const std::vector<std::filesystem::path>& files, const QDBusConnection& bus) {
  if (files.empty()) return;
  // A copy, because the reply handler runs after the caller's vector may be gone.
  const std::filesystem::path first = files.front();
  if (!bus.isConnected()) {
    openFolderOf(first);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                                     QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("ShowItems"));
  QStringList uris;
  for (const auto& file : files) uris << fileUrl(file).toString(QUrl::FullyEncoded);
  // ShowItems takes a second argument, the startup id; it is left empty but must be present for
  // the signature to match.
  call << uris << QString();
  // The application owns the watch, so that one still unanswered at quit goes with it.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kShowItemsTimeoutMs), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [first](QDBusPendingCallWatcher* done) {
    // A missing file manager, a refusal and a timeout after 5000 ms all arrive here as an error.
    if (QDBusPendingReply<> reply = *done; reply.isError()) openFolderOf(first);
    // Deleted later, not at once, since the watcher is still emitting this signal.
    done->deleteLater();
  });
}

bool openWithDefaultApplication(const std::filesystem::path& file) {
  if (QDesktopServices::openUrl(fileUrl(file))) return true;
  DesktopHandOff::shared().report(QStringLiteral("No application on this computer opens ") + quotedName(file) +
                                  QStringLiteral("."));
  return false;
}

}  // namespace vantorel::app
