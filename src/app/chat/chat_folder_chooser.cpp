/*
 * Relays one folder question at a time to a chooser object that is called by method and signal
 * name: ask() parks the callback, and chosen() or cancelled() takes it out and answers once.
 */
#include "app/chat/chat_folder_chooser.h"

#include <QStringList>

namespace vantorel::app {

void ChatFolderChooser::setChooser(QObject* chooser) {
  if (chooser == chooser_) return;
  if (chooser_) disconnect(chooser_, nullptr, this, nullptr);
  // A question still pending with the old chooser is dropped; its callback is not run.
  waiting_ = nullptr;
  chooser_ = chooser;
  if (chooser_) {
    // By name: the chooser has no common C++ class.
    connect(chooser_, SIGNAL(chosen(QVariant)), this, SLOT(chosen(QVariant)));
    connect(chooser_, SIGNAL(cancelled()), this, SLOT(cancelled()));
  }
}

void ChatFolderChooser::ask(const QString& prompt, const QString& message, const QString& startFolder,
                            Answer answered) {
  if (!chooser_) return;
  // Stored before "open" runs, since a chooser that signals at once would otherwise find nothing
  // waiting.
  waiting_ = std::move(answered);
  QMetaObject::invokeMethod(chooser_, "open", Q_ARG(QVariant, prompt), Q_ARG(QVariant, message),
                            Q_ARG(QVariant, startFolder));
}

void ChatFolderChooser::chosen(const QVariant& folders) {
  if (!waiting_) return;
  // Emptied before the call, so the callback can ask again without its new question being wiped.
  Answer answered = std::move(waiting_);
  waiting_ = nullptr;
  const QStringList list = folders.toStringList();
  if (list.isEmpty() || list.front().isEmpty()) {
    answered(std::nullopt);
    return;
  }
  answered(std::filesystem::path(list.front().toStdString()));
}

void ChatFolderChooser::cancelled() {
  if (!waiting_) return;
  Answer answered = std::move(waiting_);
  waiting_ = nullptr;
  answered(std::nullopt);
}

}  // namespace vantorel::app
