#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalogkit/data/processing_task.h"

namespace vantorel::app {

class AppState;

// One entry per file, in the given order: the key is the file path, or the file name when the
// path is empty; the first task listed for a file decides its stage, severity and error.
std::vector<catalogkit::FailedTask> uniqueTasks(const std::vector<catalogkit::FailedTask>& tasks);
// "3 failed · 2 degraded", "3 failed", "2 degraded", or empty, over unique tasks.
std::string failuresSummaryText(const std::vector<catalogkit::FailedTask>& unique);

// The processing issues sheet's rows over the app state's failed tasks, one per file, each row
// at its position in the unique list. Reveal and open act on the path the row shows, and only
// when that path is still one of the listed files and an existing regular file: the catalog's
// paths are not handed to the desktop otherwise. GUI thread only.
class ProcessingFailuresModel : public QAbstractListModel, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  // The app state whose failed tasks are listed.
  Q_PROPERTY(QObject* mainState READ appStateObject WRITE setAppStateObject NOTIFY summaryChanged)
  Q_PROPERTY(QString summaryText READ summaryText NOTIFY summaryChanged)

 public:
  using FileAction = std::function<void(const std::filesystem::path&)>;
  // The desktop calls; the defaults are revealInFileManager and openWithDefaultApplication.
  struct Actions {
    FileAction reveal;
    FileAction open;
  };

  enum Role {
    FileNameRole = Qt::UserRole + 1,
    FilePathRole,
    HasPathRole,
    StageLabelRole,
    ErrorRole,
    IsDegradedRole,
  };

  explicit ProcessingFailuresModel(QObject* parent = nullptr);
  // Tests and hosts without QML: the state at once.
  void attach(AppState& state);
  static void setActions(Actions actions);  // tests only
  static Actions defaultActions();

  const std::vector<catalogkit::FailedTask>& tasks() const { return unique_; }
  QString summaryText() const { return QString::fromStdString(summary_); }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  Q_INVOKABLE bool reveal(const QString& filePath);
  Q_INVOKABLE bool open(const QString& filePath);

  void classBegin() override {}
  void componentComplete() override {}

 signals:
  void summaryChanged();

 private:
  QObject* appStateObject() const;
  void setAppStateObject(QObject* object);
  void reload();
  // The listed file at that path, when it is an existing regular file.
  std::optional<std::filesystem::path> actionableFile(const QString& filePath) const;

  QPointer<AppState> state_;
  std::vector<catalogkit::FailedTask> unique_;
  std::string summary_;
};

}  // namespace vantorel::app
