#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace vantorel::app {

// What the proxy access banner reads and calls: the worker's folders that need access, the
// origin-folder record and the worker's note of a grant. The proxy library implements it over
// the worker and its settings; tests give their own.
class ProxyFolderAccess : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  // In the worker's order.
  virtual QStringList needsAccessFolders() const = 0;
  // False when the folder cannot be recorded (nothing is stored then).
  virtual bool addOriginFolder(const QString& folder) = 0;
  virtual void noteGrantedFolders(const QStringList& folders) = 0;

 signals:
  void needsAccessFoldersChanged();
};

}  // namespace vantorel::app
