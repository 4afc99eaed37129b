/*
 * Prepares reply text for the chat's views and carries out their small actions: opening links,
 * announcing a fold and copying. Markdown goes through one shared style, and answers are
 * normalised first while reasoning is not. The link opener is one process-wide setting, so
 * replacing it affects later clicks everywhere.
 */
#include "app/chat/chat_support.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QTimer>

#include "app/chat/markdown_writer.h"
#include "app/chat/reply_text.h"
#include "app/shell/app_theme.h"
#include "app/shell/notification_hub.h"
#include "platform/foundation/text.h"

namespace vantorel::app {
namespace {

ChatTextObject::LinkOpener& linkOpener() {
  static ChatTextObject::LinkOpener opener;
  return opener;
}

MarkdownStyle chatStyle() {
  MarkdownStyle style;
  style.accentColor = AppTheme::color("accent").name().toStdString();
  style.linkColor = style.accentColor;
  return style;
}

QString rich(const std::string& markdown) {
  // The style is built on the first call and reused, so the accent colour is read once.
  static const MarkdownStyle style = chatStyle();
  return QString::fromStdString(renderMarkdownRichText(markdown, style));
}

}  // namespace

QString ChatTextObject::answerRichText(const QString& markdown) const {
  return rich(normalizeQuestionsSection(markdown.toStdString()));
}

QString ChatTextObject::reasoningRichText(const QString& markdown) const { return rich(markdown.toStdString()); }

QVariantMap ChatTextObject::splitThinking(const QString& text) const {
  const ThinkingSplit split = splitThinkingChannel(text.toStdString());
  QVariantMap map;
  // The key is left out when there is no reasoning, so a view reads undefined rather than an empty
  // string.
  if (split.thinking) map.insert(QStringLiteral("thinking"), QString::fromStdString(*split.thinking));
  map.insert(QStringLiteral("inProgress"), split.inProgress);
  map.insert(QStringLiteral("answer"), QString::fromStdString(split.answer));
  return map;
}

bool ChatTextObject::canSend(const QString& text) const {
  return !text::trimWhitespaceAndNewlines(text.toStdString()).empty();
}

bool ChatTextObject::openLink(const QString& url) const {
  // The address must pass both the link rule and strict parsing before an opener sees it; false
  // means nothing was opened.
  if (!isLinkableUrl(url.toStdString())) return false;
  const QUrl address(url, QUrl::StrictMode);
  if (!address.isValid()) return false;
  if (linkOpener()) {
    linkOpener()(address);
  } else {
    QDesktopServices::openUrl(address);
  }
  return true;
}

void ChatTextObject::postThinkingBlockCollapsed() const { emit NotificationHub::shared().thinkingBlockCollapsed(); }

void ChatTextObject::setLinkOpener(LinkOpener opener) { linkOpener() = std::move(opener); }

void BeatCopyController::copy(const QString& text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    clipboard->clear();
    clipboard->setText(text);
  }
  setCopied(true);
  // Every copy has its own reset; the guard drops it when the button has gone.
  QPointer<BeatCopyController> self(this);
  // Copies at 0 and 1000 ms set resets for 1500 and 2500 ms: the first hides the confirmation, the
  // second then changes nothing and sends no signal.
  QTimer::singleShot(kConfirmationMs, this, [self] {
    if (self) self->setCopied(false);
  });
}

void BeatCopyController::setCopied(bool copied) {
  if (copied_ == copied) return;
  copied_ = copied;
  emit copiedChanged();
}

}  // namespace vantorel::app
