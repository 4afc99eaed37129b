#pragma once

// The vector search mode card: how clip embeddings are made (on the device, in the cloud or
// both), the one-time seeding of the per-role tiers when it is shown, and, while it is shown,
// a complete processing configuration handed to the page's backend-change action whenever one of
// the four backends or two tiers really changes. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "app/settings/settings_view_model.h"

#include <functional>
#include <map>

#include "catalogkit/data/catalog_configuration.h"

namespace vantorel::app {

class UserDefaults;

// The configuration the settings describe: the shared default with both tiers applied (medium
// for a text that names no tier), each phase's backend the cloud exactly when its key reads
// "cloud", and the embedding mode ("cloud", "both", else local). No fallback for a missing API
// client: the receiver decides.
catalogkit::CatalogConfiguration catalogConfigurationFromSettings(UserDefaults& defaults);

class SearchModeCardModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(vantorel::app::SettingsViewModel* settings READ settings WRITE setSettings NOTIFY settingsChanged)
  // {id, title, tagline} per mode: local, cloud, both.
  Q_PROPERTY(QVariantList options READ options CONSTANT)
  Q_PROPERTY(QString embeddingMode READ embeddingMode NOTIFY embeddingModeChanged)

 public:
  struct Dependencies {
    UserDefaults* defaults = nullptr;  // default: the settings' store, else UserDefaults::standard()
    // Default: the settings' backendChanged.
    std::function<void(const catalogkit::CatalogConfiguration&)> onBackendChanged;
  };

  explicit SearchModeCardModel(QObject* parent = nullptr);
  SearchModeCardModel(Dependencies dependencies, QObject* parent = nullptr);

  SettingsViewModel* settings() const { return settings_; }
  void setSettings(SettingsViewModel* settings);
  QVariantList options() const;
  QString embeddingMode() const;

  // The card came on screen: seeds the tiers once, then notes the values a change is measured
  // against and starts passing changes on.
  Q_INVOKABLE void appear();
  // The card left the screen: changes are no longer passed on.
  Q_INVOKABLE void disappear();
  // A tile's tap.
  Q_INVOKABLE void selectMode(const QString& id);

 signals:
  void settingsChanged();
  void embeddingModeChanged();

 private:
  UserDefaults& store() const;
  void watchStore();
  void keyChanged(const QString& key);
  QString current(const QString& key) const;

  Dependencies deps_;
  QPointer<SettingsViewModel> settings_;
  bool shown_ = false;
  std::map<QString, QString> seen_;  // the six keys' values last passed on
  QMetaObject::Connection storeConnection_;
};

}  // namespace vantorel::app
