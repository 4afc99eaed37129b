#pragma once

// Failed tasks, a private session bus with a stand-in for the desktop's file manager, and a
// recorder of the URLs handed to QDesktopServices, for the processing issues sheet's tests.

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <string>

#include "catalogkit/data/processing_task.h"

namespace vantorel::app::testing {

inline catalogkit::FailedTask task(std::string path, catalogkit::FailureSeverity severity,
                                   catalogkit::ProcessingTaskType type = catalogkit::ProcessingTaskType::description,
                                   std::string error = "The model returned no description.",
                                   std::string name = {}) {
  if (name.empty()) name = std::filesystem::path(path).filename().string();
  return {std::move(name), std::move(path), type, std::move(error), severity};
}

// A bus that the test starts and ends.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
    if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) return;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateSessionBus() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.terminate();
    daemon_.waitForFinished(5000);
  }
  bool ok() const { return !address_.isEmpty(); }
  QDBusConnection connect(const QString& name) {
    names_.append(name);
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  QProcess daemon_;
  QString address_;
  QStringList names_;
};

// org.freedesktop.FileManager1 at /org/freedesktop/FileManager1, recording each ShowItems call;
// one told to hold its replies never answers, like a file manager that hangs.
class FileManagerStandIn : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QList<QStringList> calls;
  bool holdReplies = false;

  bool registerOn(QDBusConnection& bus) {
    return bus.registerObject("/org/freedesktop/FileManager1", this, QDBusConnection::ExportAllSlots) &&
           bus.registerService("org.freedesktop.FileManager1");
  }

 public slots:
  void ShowItems(const QStringList& uris, const QString& startupId) {
    (void)startupId;
    calls.append(uris);
    if (holdReplies) setDelayedReply(true);
  }
};

// Takes the file URLs that would go to the desktop's default applications, while it lives.
class DesktopUrlRecorder : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;
  DesktopUrlRecorder() { QDesktopServices::setUrlHandler("file", this, "take"); }
  ~DesktopUrlRecorder() override { QDesktopServices::unsetUrlHandler("file"); }

 public slots:
  void take(const QUrl& url) { urls.append(url); }
};

}  // namespace vantorel::app::testing
