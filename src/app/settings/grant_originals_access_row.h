#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace vantorel::app {

class ProxyFolderAccess;
class UserDefaults;

// The originals-access row: how many folders are granted and which ones the worker still needs.
// The folder chooser is injected: any object with `open(prompt, message, startFolder)` that
// answers with `chosen(QVariant folders)` or `cancelled()` (FolderDialogChooser.qml here).
class GrantOriginalsAccessRowModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* chooser READ chooser WRITE setChooser NOTIFY chooserChanged)
  Q_PROPERTY(int granted READ granted NOTIFY changed)
  Q_PROPERTY(QString grantedText READ grantedText NOTIFY changed)
  Q_PROPERTY(bool grantedAlert READ grantedAlert NOTIFY changed)
  Q_PROPERTY(QStringList shownFolders READ shownFolders NOTIFY changed)
  Q_PROPERTY(QString moreText READ moreText NOTIFY changed)

 public:
  static constexpr const char* kPrompt = "Grant Access";
  static constexpr const char* kMessage =
      "Select the folder(s) that contain your original videos. One top-level folder covers everything inside it.";
  static constexpr int kShownFolders = 6;

  // `granted` starts at the stored count of granted folders.
  GrantOriginalsAccessRowModel(ProxyFolderAccess* access, UserDefaults* defaults = nullptr, QObject* parent = nullptr);

  QObject* chooser() const { return chooser_; }
  void setChooser(QObject* chooser);
  int granted() const { return granted_; }
  QString grantedText() const;
  bool grantedAlert() const { return granted_ <= 0; }
  QStringList shownFolders() const;
  // "…and 3 more" past the first six; empty otherwise.
  QString moreText() const;

  Q_INVOKABLE void grantAccess();

 signals:
  void chooserChanged();
  void changed();

 private slots:
  void onChosen(const QVariant& folders);
  void onCancelled() { choosing_ = false; }

 private:
  QStringList folders() const;

  QPointer<ProxyFolderAccess> access_;
  UserDefaults* defaults_;
  QPointer<QObject> chooser_;
  int granted_ = 0;
  bool choosing_ = false;
};

}  // namespace vantorel::app
