/*
 * Decides when the folder access banner shows and carries the user's choice from the chooser to
 * the access object. grantAccess opens the chooser, which answers through onChosen or onCancelled;
 * choosing_ spans that wait and keeps a second request out. A change in the folder list brings a
 * dismissed banner back, unless noting_ marks it as raised by the grant itself.
 */
#include "app/proxy/proxy_access_banner_model.h"

namespace vantorel::app {

ProxyAccessBannerModel::ProxyAccessBannerModel(QObject* parent) : QObject(parent) {}

void ProxyAccessBannerModel::setAccess(ProxyFolderAccess* access) {
  if (access_ == access) return;
  if (access_) disconnect(access_, nullptr, this, nullptr);
  access_ = access;
  if (access_)
    connect(access_, &ProxyFolderAccess::needsAccessFoldersChanged, this, &ProxyAccessBannerModel::onFoldersChanged);
  emit accessChanged();
  emit stateChanged();
}

void ProxyAccessBannerModel::setChooser(QObject* chooser) {
  if (chooser_ == chooser) return;
  if (chooser_) disconnect(chooser_, nullptr, this, nullptr);
  chooser_ = chooser;
  // The old chooser can no longer answer once disconnected, so a flag left set would block
  // grantAccess for good.
  choosing_ = false;
  if (chooser_) {
    // The chooser is known only as a QObject, so its signals are matched by text at run time and
    // must keep these exact signatures.
    connect(chooser_, SIGNAL(chosen(QVariant)), this, SLOT(onChosen(QVariant)));
    connect(chooser_, SIGNAL(cancelled()), this, SLOT(onCancelled()));
  }
  emit chooserChanged();
}

void ProxyAccessBannerModel::setDismissed(bool value) {
  if (dismissed_ == value) return;
  dismissed_ = value;
  emit stateChanged();
}

bool ProxyAccessBannerModel::isVisible() const {
  return access_ && !dismissed_ && !access_->needsAccessFolders().isEmpty();
}

QString ProxyAccessBannerModel::detailLineFor(const QStringList& folders) {
  if (folders.isEmpty()) return {};
  const qsizetype n = folders.size();
  return QString::number(n) + QStringLiteral(" folder") + (n == 1 ? QString() : QStringLiteral("s")) +
         QStringLiteral(" with your originals can't be read — e.g. ") + folders.first();
}

QString ProxyAccessBannerModel::detailLine() const {
  return access_ ? detailLineFor(access_->needsAccessFolders()) : QString();
}

void ProxyAccessBannerModel::onFoldersChanged() {
  if (!noting_) setDismissed(false);
  emit stateChanged();
}

void ProxyAccessBannerModel::grantAccess() {
  if (!chooser_ || !access_ || choosing_) return;
  const QStringList folders = access_->needsAccessFolders();
  // Set before the call because a chooser that answers within open would otherwise be ignored by
  // onChosen.
  choosing_ = true;
  QMetaObject::invokeMethod(chooser_, "open", Q_ARG(QVariant, QString::fromUtf8(kPrompt)),
                            Q_ARG(QVariant, QString::fromUtf8(kMessage)),
                            Q_ARG(QVariant, folders.isEmpty() ? QString() : folders.first()));
}

void ProxyAccessBannerModel::onCancelled() { choosing_ = false; }

void ProxyAccessBannerModel::onChosen(const QVariant& value) {
  if (!choosing_) return;
  choosing_ = false;
  const QStringList folders = value.toStringList();
  // An empty choice ends the wait but leaves the banner up, so the user can try again.
  if (!access_ || folders.isEmpty()) return;
  // A folder that cannot be recorded is passed over; the worker still hears of every one.
  for (const QString& folder : folders) (void)access_->addOriginFolder(folder);
  // A list change signalled during this call then skips the reset of the dismissal in
  // onFoldersChanged.
  noting_ = true;
  access_->noteGrantedFolders(folders);
  noting_ = false;
  setDismissed(true);
  emit granted();
}

}  // namespace vantorel::app
