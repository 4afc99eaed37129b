#pragma once

// The settings' developer section: the catalog maintenance beyond the database reset, each
// asked for, confirmed and then run through the page's actions, one at a time, with its outcome
// as a sentence. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <optional>

#include "app/settings/settings_view_model.h"

namespace vantorel::app {

class DeveloperMaintenanceModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(vantorel::app::SettingsViewModel* settings READ settings WRITE setSettings NOTIFY settingsChanged)
  // {id, title, detail, confirm} per action, in the card's order.
  Q_PROPERTY(QVariantList actions READ actionList CONSTANT)
  // The action waiting for its confirmation; empty for none.
  Q_PROPERTY(QString pending READ pending NOTIFY stateChanged)
  // The action under way; empty for none.
  Q_PROPERTY(QString running READ running NOTIFY stateChanged)
  // The last outcome's sentence and whether it was a failure; empty before the first.
  Q_PROPERTY(QString message READ message NOTIFY stateChanged)
  Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)

 public:
  explicit DeveloperMaintenanceModel(QObject* parent = nullptr);

  SettingsViewModel* settings() const { return settings_; }
  void setSettings(SettingsViewModel* settings);
  static QVariantList actionList();
  QString pending() const { return pending_; }
  QString running() const { return running_; }
  QString message() const { return message_; }
  bool failed() const { return failed_; }

  // A row's button: asks for the confirmation of `id` (an id of `actions`), unless one runs.
  Q_INVOKABLE void request(const QString& id);
  Q_INVOKABLE void cancel();
  // Runs the pending action.
  Q_INVOKABLE void confirm();

 signals:
  void settingsChanged();
  void stateChanged();

 private:
  void finish(QString message, bool failed);

  QPointer<SettingsViewModel> settings_;
  QString pending_;
  QString running_;
  QString message_;
  bool failed_ = false;
};

}  // namespace vantorel::app
