#pragma once

#include <QObject>
#include <QMetaObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace vantorel::app {

// Qt Quick's non-native folder dialog as the window wants it. On entering a folder Qt selects
// its first subfolder, so Open picks that row rather than the folder shown, and in a folder
// without subfolders it has nothing selected and Open stays disabled. While the dialog shows,
// this makes the folder shown the selection on every entry and clears the row highlight that Qt
// set, so Open chooses the shown folder unless the person clicks a row. It also hands the view
// the dialog's popup (Qt creates it on the first open), which the view dresses in the window's
// colours. The folder's files are listed too, dimmed and not choosable, so that a folder of
// videos does not look empty. Only the dialog's public properties and its popup's own are used.
class FolderDialogAdapter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The FolderDialog it serves.
  Q_PROPERTY(QObject* dialog READ dialog WRITE setDialog NOTIFY dialogChanged)
  // The dialog's popup once it has shown; null before.
  Q_PROPERTY(QObject* popup READ popup NOTIFY popupChanged)

 public:
  explicit FolderDialogAdapter(QObject* parent = nullptr);

  QObject* dialog() const { return dialog_; }
  void setDialog(QObject* dialog);
  QObject* popup() const { return popup_; }

 signals:
  void dialogChanged();
  void popupChanged();

 private slots:
  void dialogVisibilityChanged();
  void folderEntered();
  void dimFileRows();

 private:
  bool dialogShown() const;
  QObject* findPopup() const;
  void showFolderAsChoice();

  QPointer<QObject> dialog_;
  QPointer<QObject> popup_;
  QPointer<QObject> list_;  // the popup's folder list, once its files are shown
};

}  // namespace vantorel::app
