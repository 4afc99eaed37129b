#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <filesystem>
#include <functional>
#include <optional>

namespace vantorel::app {

// The chat page's folder chooser, a QML object or a test's with open(prompt, message,
// startFolder) and then chosen(list of paths) or cancelled(). It is not modal, so the one who
// asked is answered later; a second question replaces the first, which is never answered.
// GUI thread only.
class ChatFolderChooser final : public QObject {
  Q_OBJECT

 public:
  using Answer = std::function<void(std::optional<std::filesystem::path>)>;

  explicit ChatFolderChooser(QObject* parent = nullptr) : QObject(parent) {}

  // A question waiting for the old chooser is dropped.
  void setChooser(QObject* chooser);
  QObject* chooser() const { return chooser_; }
  bool available() const { return !chooser_.isNull(); }
  bool isAsking() const { return static_cast<bool>(waiting_); }

  // `answered` gets the first chosen folder, or none when the person cancels. Nothing is asked
  // without a chooser.
  void ask(const QString& prompt, const QString& message, const QString& startFolder, Answer answered);

 private slots:
  void chosen(const QVariant& folders);
  void cancelled();

 private:
  QPointer<QObject> chooser_;
  Answer waiting_;
};

}  // namespace vantorel::app
