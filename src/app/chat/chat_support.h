#pragma once

// What the chat's views take from C++: the reply clean-up and its rich text, the send rule of
// the input, links opened only by a click and only for the web, the reasoning fold's notice, and
// the copy button's confirmation.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace vantorel::app {

class ChatTextObject final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ChatText)
  QML_SINGLETON

 public:
  using LinkOpener = std::function<void(const QUrl&)>;

  using QObject::QObject;
  static ChatTextObject* create(QQmlEngine*, QJSEngine*) { return new ChatTextObject(); }

  // The answer as the message text shows it: normalised into its sections, then rich text.
  Q_INVOKABLE QString answerRichText(const QString& markdown) const;
  // Reasoning is shown as written, without the normalisation.
  Q_INVOKABLE QString reasoningRichText(const QString& markdown) const;
  // {"thinking": text or undefined, "inProgress": bool, "answer": text}
  Q_INVOKABLE QVariantMap splitThinking(const QString& text) const;
  Q_INVOKABLE bool canSend(const QString& text) const;
  // Opens an http or https address through the desktop; anything else is ignored.
  Q_INVOKABLE bool openLink(const QString& url) const;
  // Emits the hub's thinkingBlockCollapsed.
  Q_INVOKABLE void postThinkingBlockCollapsed() const;

  // Tests put a fake in place of the desktop's opener; an empty function restores it.
  static void setLinkOpener(LinkOpener opener);
};

// The copy button's state: each copy puts the text on the clipboard and shows the confirmation;
// 1.5 s after each copy a reset runs, whatever happened in between.
class BeatCopyController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)

 public:
  static constexpr int kConfirmationMs = 1500;

  using QObject::QObject;
  bool copied() const { return copied_; }
  Q_INVOKABLE void copy(const QString& text);

 signals:
  void copiedChanged();

 private:
  void setCopied(bool copied);
  bool copied_ = false;
};

}  // namespace vantorel::app
