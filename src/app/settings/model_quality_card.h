#pragma once

// The local models card: the three on-device tiers side by side, the tier the processing runs
// on, which tiers' models are missing from the cache, and their downloads with a live
// percentage and a retry. A pick sets the tier for both roles. The state is the card's own and
// starts fresh each time the card is built; a download it started runs on in ModelDownloads and
// a card built meanwhile shows it. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "app/settings/settings_view_model.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include <map>
#include <optional>

namespace vantorel {
class MainExecutor;
class WorkerPool;
}  // namespace vantorel

namespace vantorel::app {

class ModelDownloads;
class UserDefaults;

// "42%" of 0.425: the fraction times 100 cut toward zero.
QString downloadPercentText(double fraction);

class ModelQualityCardModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The page model whose store the card writes; none: the standard store.
  Q_PROPERTY(vantorel::app::SettingsViewModel* settings READ settings WRITE setSettings NOTIFY settingsChanged)
  // {raw, title, subtitle, size, modelID, description} per tier, in tier order.
  Q_PROPERTY(QVariantList tiers READ tiers CONSTANT)
  Q_PROPERTY(QString chosenTier READ chosenTier NOTIFY chosenTierChanged)
  Q_PROPERTY(QString chosenDescription READ chosenDescription NOTIFY chosenTierChanged)
  Q_PROPERTY(QString downloadingTier READ downloadingTier NOTIFY downloadChanged)
  Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadChanged)
  Q_PROPERTY(QString downloadPercent READ downloadPercent NOTIFY downloadChanged)
  // Tier -> "notCached", "failed" or "downloading"; absent: nothing to show.
  Q_PROPERTY(QVariantMap cellStates READ cellStates NOTIFY cellStatesChanged)
  Q_PROPERTY(bool showDownloadAlert READ showDownloadAlert WRITE setShowDownloadAlert NOTIFY alertChanged)
  Q_PROPERTY(QString pendingTier READ pendingTier NOTIFY alertChanged)
  Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)
  // Presence checks still on the pool (tests wait for 0).
  Q_PROPERTY(int pendingChecks READ pendingChecks NOTIFY pendingChecksChanged)

 public:
  static constexpr const char* kNotCached = "not_cached";

  struct Dependencies {
    UserDefaults* defaults = nullptr;      // default: the settings' store, else UserDefaults::standard()
    ModelDownloads* downloads = nullptr;   // default: ModelDownloads::shared()
    WorkerPool* pool = nullptr;            // default: WorkerPool::shared()
    MainExecutor* mainExecutor = nullptr;  // default: QtMainExecutor::shared()
  };

  explicit ModelQualityCardModel(QObject* parent = nullptr);
  ModelQualityCardModel(Dependencies dependencies, QObject* parent = nullptr);
  ~ModelQualityCardModel() override;

  SettingsViewModel* settings() const { return settings_; }
  void setSettings(SettingsViewModel* settings);

  QVariantList tiers() const;
  QString chosenTier() const;
  QString chosenDescription() const;
  QString downloadingTier() const { return downloadingTier_.value_or(QString()); }
  double downloadProgress() const { return downloadProgress_; }
  QString downloadPercent() const { return downloadPercentText(downloadProgress_); }
  QVariantMap cellStates() const;
  const std::map<QString, QString>& downloadErrors() const { return downloadErrors_; }
  bool showDownloadAlert() const { return showDownloadAlert_; }
  void setShowDownloadAlert(bool show);
  QString pendingTier() const { return pendingTier_.value_or(QString()); }
  QString alertMessage() const;
  int pendingChecks() const { return pendingChecks_; }

  // On every appearance: marks each tier whose model is absent as not cached, unless it has an
  // entry already or is downloading.
  Q_INVOKABLE void appear();
  // A cell's tap: ignored while a download runs; otherwise the tier for both roles at once, then
  // its presence: present clears its entry, absent marks it and asks.
  Q_INVOKABLE void tap(const QString& tier);
  // The question's buttons.
  Q_INVOKABLE void downloadNow();
  Q_INVOKABLE void selectWithoutDownload();
  Q_INVOKABLE void cancelAlert();
  // "Retry" of a failed cell, and "Download Now": one download at a time.
  Q_INVOKABLE void startDownload(const QString& tier);

 signals:
  void settingsChanged();
  void chosenTierChanged();
  void downloadChanged();
  void cellStatesChanged();
  void alertChanged();
  void pendingChecksChanged();

 private:
  UserDefaults& store() const;
  ModelDownloads& downloads() const;
  void watchStore();
  // Runs the presence check of each tier on the pool; `apply` gets the answers on the GUI thread.
  void checkPresence(std::vector<QString> tiers, std::function<void(const std::map<QString, bool>&)> apply);
  void onProgress(const QString& tier, double fraction);
  void onFinished(const QString& tier, const QString& error);

  Dependencies deps_;
  QPointer<SettingsViewModel> settings_;
  std::optional<QString> pendingTier_;
  bool showDownloadAlert_ = false;
  std::optional<QString> downloadingTier_;
  double downloadProgress_ = 0;
  std::map<QString, QString> downloadErrors_;
  std::uint64_t tapGeneration_ = 0;  // only the newest tap's answer opens the question
  int pendingChecks_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QMetaObject::Connection storeConnection_;
};

}  // namespace vantorel::app
