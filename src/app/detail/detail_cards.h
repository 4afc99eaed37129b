#pragma once

#include <QColor>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <filesystem>

namespace vantorel::app {

// The clip actions of the detail cards, on this desktop: open in the default application and
// reveal in the file manager take existing regular files only; sharing puts the file on the
// clipboard as a file URL (there is no share picker here). None reports a failure.
namespace clip_actions {
bool open(const std::filesystem::path& file);
bool reveal(const std::filesystem::path& file, const QDBusConnection& bus = QDBusConnection::sessionBus());
bool copyToClipboard(const std::filesystem::path& file);
}  // namespace clip_actions

// The detail cards' helpers as the QML singleton `DetailCards`.
class DetailCards : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  static constexpr int kCopiedMilliseconds = 1500;

  using QObject::QObject;

  // "%.5f, %.5f", latitude first, whatever the locale.
  Q_INVOKABLE static QString coordinateText(double latitude, double longitude);
  // An icon button's outline: its own colour at 0.35 when that is the theme's red, else the
  // card border at 0.8.
  Q_INVOKABLE static QColor iconButtonOutline(const QColor& color);
  // The quick actions' buttons as {icon, text, primary, action}; the fourth ("Share to
  // Collection") only when `withShareToCollection`.
  Q_INVOKABLE static QVariantList quickActions(bool withShareToCollection);
  Q_INVOKABLE static int copiedMilliseconds() { return kCopiedMilliseconds; }

  Q_INVOKABLE static bool openClip(const QString& file);
  Q_INVOKABLE static bool revealClip(const QString& file);
  Q_INVOKABLE static bool shareClip(const QString& file);
};

}  // namespace vantorel::app
