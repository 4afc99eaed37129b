#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "app/proxy/proxy_folder_access.h"

namespace vantorel::app {

// The proxy access banner's state: shown while folders need access and the person has not
// dismissed it; every change of the worker's list shows it again, except the change a grant
// makes. The folder chooser is injected: any object with `open(prompt, message, startFolder)`
// that answers with `chosen(QVariant folders)` (a list of paths) or `cancelled()`.
class ProxyAccessBannerModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* access READ accessObject WRITE setAccessObject NOTIFY accessChanged)
  Q_PROPERTY(QObject* chooser READ chooser WRITE setChooser NOTIFY chooserChanged)
  Q_PROPERTY(bool dismissed READ dismissed WRITE setDismissed NOTIFY stateChanged)
  Q_PROPERTY(bool visible READ isVisible NOTIFY stateChanged)
  Q_PROPERTY(QString detailLine READ detailLine NOTIFY stateChanged)

 public:
  static constexpr const char* kPrompt = "Grant Access";
  static constexpr const char* kMessage =
      "Select the folder(s) that contain your original videos. One top-level folder covers everything inside it.";

  explicit ProxyAccessBannerModel(QObject* parent = nullptr);

  void setAccess(ProxyFolderAccess* access);
  QObject* chooser() const { return chooser_; }
  void setChooser(QObject* chooser);
  bool dismissed() const { return dismissed_; }
  void setDismissed(bool value);
  bool isVisible() const;
  // "<n> folder(s) with your originals can't be read — e.g. <first path>"; empty for no folder.
  QString detailLine() const;
  static QString detailLineFor(const QStringList& folders);

  // Opens the chooser at the first listed folder.
  Q_INVOKABLE void grantAccess();

 signals:
  void accessChanged();
  void chooserChanged();
  void stateChanged();
  // After folders were granted (never after a cancelled chooser).
  void granted();

 private slots:
  void onChosen(const QVariant& folders);
  void onCancelled();

 private:
  QObject* accessObject() const { return access_; }
  void setAccessObject(QObject* object) { setAccess(qobject_cast<ProxyFolderAccess*>(object)); }
  void onFoldersChanged();

  QPointer<ProxyFolderAccess> access_;
  QPointer<QObject> chooser_;
  bool dismissed_ = false;
  // The list change of a grant's own note leaves the banner dismissed.
  bool noting_ = false;
  // A chooser is open for this banner.
  bool choosing_ = false;
};

}  // namespace vantorel::app
