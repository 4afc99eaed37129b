#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <functional>
#include <vector>

class QQmlEngine;
class QJSEngine;

namespace vantorel::app {

// What the export sheets take from C++: their wording and the reveal of written files.
class ExportSheetSupport final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ExportSheetText)
  QML_SINGLETON

 public:
  using Revealer = std::function<void(const std::vector<std::filesystem::path>&)>;

  using QObject::QObject;
  static ExportSheetSupport* create(QQmlEngine*, QJSEngine*) { return new ExportSheetSupport(); }

  Q_INVOKABLE QString uncutTitle(int count) const;
  Q_INVOKABLE QString uncutExplanation(int count) const;
  Q_INVOKABLE QString uncutExportLabel(int count) const;
  Q_INVOKABLE QString uncutUnselectLabel(int count) const;
  Q_INVOKABLE QString percent(double progress) const;
  Q_INVOKABLE QString doneCount(int count) const;
  Q_INVOKABLE QString doneDrag(int count) const;
  // Shows the written files selected in the file manager, else the done state's file or folder.
  Q_INVOKABLE void reveal(const QStringList& completedURLs, const QString& doneURL) const;

  // The files that reveal would show, in order: the local files among `completedURLs`, else the
  // done URL (a file URL or a plain path).
  static std::vector<std::filesystem::path> revealTargets(const QStringList& completedURLs, const QString& doneURL);
  // Tests put a recorder in place of the file manager; an empty function restores it.
  static void setRevealer(Revealer revealer);
};

}  // namespace vantorel::app
