/*
 * Shows how many folders are granted, lists the first few that still wait for access and runs the
 * folder chooser for the row. grantAccess() opens the chooser and marks a request as pending;
 * onChosen() or onCancelled() clears the mark when the answer comes. Picked folders go to the
 * access object, then the count is read again from the stored settings and changed() refreshes the
 * texts.
 */
#include "app/settings/grant_originals_access_row.h"

#include "app/proxy/mac_proxy_settings.h"
#include "app/proxy/proxy_folder_access.h"

namespace vantorel::app {

GrantOriginalsAccessRowModel::GrantOriginalsAccessRowModel(ProxyFolderAccess* access, UserDefaults* defaults,
                                                           QObject* parent)
    : QObject(parent), access_(access), defaults_(defaults), granted_(MacProxySettings::grantedFolderCount(defaults)) {
  if (access) connect(access, &ProxyFolderAccess::needsAccessFoldersChanged, this, &GrantOriginalsAccessRowModel::changed);
}

void GrantOriginalsAccessRowModel::setChooser(QObject* chooser) {
  if (chooser_ == chooser) return;
  // Without this a replaced chooser would stay connected and its answers would still reach
  // onChosen().
  if (chooser_) disconnect(chooser_, nullptr, this, nullptr);
  chooser_ = chooser;
  if (chooser) {
    // Connected by name: the chooser is a QML object or a test's.
    connect(chooser, SIGNAL(chosen(QVariant)), this, SLOT(onChosen(QVariant)));
    connect(chooser, SIGNAL(cancelled()), this, SLOT(onCancelled()));
  }
  emit chooserChanged();
}

QStringList GrantOriginalsAccessRowModel::folders() const { return access_ ? access_->needsAccessFolders() : QStringList(); }

QString GrantOriginalsAccessRowModel::grantedText() const {
  if (granted_ <= 0) return QStringLiteral("No folders granted — proxies can't read your originals");
  return QString::number(granted_) + QLatin1String(granted_ == 1 ? " folder" : " folders") + QStringLiteral(" granted");
}

QStringList GrantOriginalsAccessRowModel::shownFolders() const { return folders().mid(0, kShownFolders); }

QString GrantOriginalsAccessRowModel::moreText() const {
  // Nine waiting folders give 9 - 6 = 3, so "…and 3 more"; with six or fewer the text stays empty.
  const qsizetype extra = folders().size() - kShownFolders;
  return extra > 0 ? QStringLiteral("…and ") + QString::number(extra) + QStringLiteral(" more") : QString();
}

void GrantOriginalsAccessRowModel::grantAccess() {
  if (!chooser_) return;
  const QStringList waiting = folders();
  // Set before the call, since a chooser that answers from inside open() would otherwise be
  // ignored by onChosen().
  choosing_ = true;
  QMetaObject::invokeMethod(chooser_, "open", Q_ARG(QVariant, QString::fromLatin1(kPrompt)),
                            Q_ARG(QVariant, QString::fromUtf8(kMessage)),
                            Q_ARG(QVariant, waiting.isEmpty() ? QString() : waiting.first()));
}

void GrantOriginalsAccessRowModel::onChosen(const QVariant& chosen) {
  // The chooser may be shared with the access banner: only a pick this row asked for counts.
  if (!choosing_) return;
  choosing_ = false;
  const QStringList picked = chosen.toStringList();
  if (picked.isEmpty()) return;
  if (access_) {
    for (const QString& folder : picked) access_->addOriginFolder(folder);
  }
  // Read back from the settings rather than added up from the picks, so picking a folder twice
  // cannot inflate the row's own number.
  granted_ = MacProxySettings::grantedFolderCount(defaults_);
  if (access_) access_->noteGrantedFolders(picked);
  emit changed();
}

}  // namespace vantorel::app
