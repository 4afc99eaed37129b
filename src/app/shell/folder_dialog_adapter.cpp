#include "app/shell/folder_dialog_adapter.h"

#include <QFileInfo>
#include <QQuickItem>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWindow>

namespace vantorel::app {

namespace {

constexpr const char* kPopupClass = "QQuickFolderDialogImpl";

}  // namespace

FolderDialogAdapter::FolderDialogAdapter(QObject* parent) : QObject(parent) {}

void FolderDialogAdapter::setDialog(QObject* dialog) {
  if (dialog == dialog_) return;
  if (dialog_) disconnect(dialog_, nullptr, this, nullptr);
  dialog_ = dialog;
  popup_ = nullptr;
  if (dialog_) {
    // By name: the dialog's class is Qt's own, with no public header.
    connect(dialog_, SIGNAL(visibleChanged()), this, SLOT(dialogVisibilityChanged()));
    connect(dialog_, SIGNAL(currentFolderChanged()), this, SLOT(folderEntered()));
  }
  emit dialogChanged();
  emit popupChanged();
}

bool FolderDialogAdapter::dialogShown() const { return dialog_ && dialog_->property("visible").toBool(); }

// This dialog's popup: its own (still under the dialog before its first showing), else the one
// in the dialog's window that shows the dialog's folder, a shown one first.
QObject* FolderDialogAdapter::findPopup() const {
  if (!dialog_) return nullptr;
  const QUrl folder = dialog_->property("currentFolder").toUrl();
  QList<QObject*> candidates = dialog_->findChildren<QObject*>();
  if (auto* window = qobject_cast<QWindow*>(dialog_->property("parentWindow").value<QObject*>())) {
    candidates += window->findChildren<QObject*>();
  }
  QObject* hidden = nullptr;
  for (QObject* candidate : candidates) {
    if (!candidate->inherits(kPopupClass) || candidate->property("currentFolder").toUrl() != folder) continue;
    if (candidate->property("visible").toBool()) return candidate;
    if (!hidden) hidden = candidate;
  }
  return hidden;
}

void FolderDialogAdapter::dialogVisibilityChanged() {
  if (!dialogShown()) return;
  if (QObject* found = findPopup(); found && found != popup_) {
    popup_ = found;
    emit popupChanged();
  }
  showFolderAsChoice();
}

void FolderDialogAdapter::folderEntered() {
  // A folder set while the dialog is closed is handled as it shows.
  if (dialogShown()) showFolderAsChoice();
}

void FolderDialogAdapter::showFolderAsChoice() {
  if (popup_) {
    QObject* list = popup_->property("contentItem").value<QObject*>();
    if (!list || list->objectName() != QStringLiteral("folderDialogListView")) {
      list = popup_->findChild<QObject*>(QStringLiteral("folderDialogListView"));
    }
    if (list) {
      // -1 set by hand stays when the folder's rows arrive later; the selection is left alone
      // as the list has no current row to report.
      list->setProperty("currentIndex", -1);
      if (list != list_) {
        list_ = list;
        if (QObject* model = list->property("model").value<QObject*>()) model->setProperty("showFiles", true);
        // Rows are made as the folder's entries arrive and as the list scrolls; each new one
        // is looked at once it has its entry.
        if (auto* content = qobject_cast<QQuickItem*>(list->property("contentItem").value<QObject*>())) {
          connect(content, &QQuickItem::childrenChanged, this,
                  [this] { QTimer::singleShot(0, this, &FolderDialogAdapter::dimFileRows); });
        }
      }
      dimFileRows();
    }
  }
  dialog_->setProperty("selectedFolder", dialog_->property("currentFolder"));
}

void FolderDialogAdapter::dimFileRows() {
  auto* content = list_ ? qobject_cast<QQuickItem*>(list_->property("contentItem").value<QObject*>()) : nullptr;
  if (!content) return;
  for (QQuickItem* row : content->childItems()) {
    if (!row->objectName().startsWith(QStringLiteral("folderDialogDelegate"))) continue;
    const bool folder = QFileInfo(row->property("fileUrl").toUrl().toLocalFile()).isDir();
    row->setEnabled(folder);
    row->setOpacity(folder ? 1.0 : 0.4);
  }
}

}  // namespace vantorel::app
