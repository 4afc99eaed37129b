#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace vantorel::app::testing {

// A folder chooser that keeps what it was opened with and answers when the test says.
class FakeFolderChooser final : public QObject {
  Q_OBJECT

 public:
  Q_INVOKABLE void open(const QVariant& prompt, const QVariant& message, const QVariant& startFolder) {
    ++opened;
    this->prompt = prompt.toString();
    this->message = message.toString();
    this->startFolder = startFolder.toString();
  }
  void choose(const QStringList& folders) { emit chosen(QVariant(folders)); }
  void cancel() { emit cancelled(); }

  int opened = 0;
  QString prompt;
  QString message;
  QString startFolder;

 signals:
  void chosen(const QVariant& folders);
  void cancelled();
};

}  // namespace vantorel::app::testing
