/*
 * Backs the detail cards' buttons and small display values. A button's action goes from the
 * QML-facing static methods at the bottom to the free functions in clip_actions, which check the
 * path and then hand it to the desktop helpers or the clipboard. No state is kept between calls,
 * so order does not matter.
 */
#include "app/detail/detail_cards.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <QVariantMap>

#include <system_error>

#include "app/shell/app_theme.h"
#include "app/shell/desktop_files.h"

namespace vantorel::app {

namespace {

// The error_code overload reports a missing or unreadable path as false instead of throwing.
// Symbolic links are followed, so a link to a regular file passes and a folder does not.
bool isRegularFile(const std::filesystem::path& file) {
  std::error_code error;
  return !file.empty() && std::filesystem::is_regular_file(file, error);
}

// Scales the alpha the colour already has: 0.5 at factor 0.8 becomes 0.4.
QColor at(QColor color, double factor) {
  color.setAlphaF(static_cast<float>(color.alphaF() * factor));
  return color;
}

}  // namespace

namespace clip_actions {

// True means only that the file was there and the request was handed on, not that an application
// opened it.
bool open(const std::filesystem::path& file) {
  if (!isRegularFile(file)) return false;
  openWithDefaultApplication(file);
  return true;
}

bool reveal(const std::filesystem::path& file, const QDBusConnection& bus) {
  if (!isRegularFile(file)) return false;
  revealInFileManager(file, bus);
  return true;
}

bool copyToClipboard(const std::filesystem::path& file) {
  if (!isRegularFile(file)) return false;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return false;
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
  auto* data = new QMimeData;
  data->setUrls({url});
  data->setText(url.toString(QUrl::FullyEncoded));
  // The clipboard takes ownership of the data here, so it must not be deleted or reused
  // afterwards.
  clipboard->setMimeData(data);
  return true;
}

}  // namespace clip_actions

QString DetailCards::coordinateText(double latitude, double longitude) {
  return QStringLiteral("%1, %2").arg(QString::number(latitude, 'f', 5), QString::number(longitude, 'f', 5));
}

QColor DetailCards::iconButtonOutline(const QColor& color) {
  const QColor red = AppTheme::color(QStringLiteral("red"));
  // The comparison includes alpha, so a red with another opacity gets the card border instead.
  if (color.rgba() == red.rgba()) return at(color, 0.35);
  return at(AppTheme::color(QStringLiteral("cardBorder")), 0.8);
}

QVariantList DetailCards::quickActions(bool withShareToCollection) {
  const auto row = [](const char* icon, const char* text, bool primary, const char* action) {
    return QVariantMap{{QStringLiteral("icon"), QString::fromLatin1(icon)},
                       {QStringLiteral("text"), QString::fromLatin1(text)},
                       {QStringLiteral("primary"), primary},
                       {QStringLiteral("action"), QString::fromLatin1(action)}};
  };
  QVariantList out{row("play.fill", "Play in Default Player", true, "open"),
                   row("folder", "Show in Folder", false, "reveal"),
                   row("square.and.arrow.up", "Share Video", false, "share")};
  if (withShareToCollection) out.push_back(row("person.2.badge.plus", "Share to Collection", false, "collection"));
  return out;
}

bool DetailCards::openClip(const QString& file) { return clip_actions::open(file.toStdString()); }
bool DetailCards::revealClip(const QString& file) { return clip_actions::reveal(file.toStdString()); }
bool DetailCards::shareClip(const QString& file) { return clip_actions::copyToClipboard(file.toStdString()); }

}  // namespace vantorel::app
