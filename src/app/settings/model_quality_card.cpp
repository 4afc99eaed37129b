/*
 * Drives the card that picks the on-device model tier, checks which models are cached and offers
 * to download a missing one. A tap stores the tier at once, then checks its presence on the worker
 * pool; when the model is absent, the alert opens with that tier pending, and the user's answer
 * downloads it, keeps the choice alone or cancels. Downloads belong to ModelDownloads, which may
 * outlive the card, so the card mirrors the running tier and follows its signals. Presence results
 * come back through the main executor and are dropped once the card is gone.
 */
#include "app/settings/model_quality_card.h"

#include <cmath>

#include "app/settings/model_downloads.h"
#include "app/settings/model_tiers.h"
#include "app/settings/settings_view_model.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/user_defaults.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {

namespace {

using catalogkit::ModelTier;

struct TierRow {
  ModelTier tier;
  const char* size;
  const char* description;
};

constexpr TierRow kRows[] = {
    {ModelTier::fast, "~1.3 GB", "Fastest responses \u00B7 ideal for large catalogs and quick processing."},
    {ModelTier::medium, "~2.5 GB", "Better description quality with reasonable speed and memory use."},
    {ModelTier::quality, "~6.5 GB", "Highest quality analysis \u00B7 requires more RAM and processing time."},
};

// Falls back to the first row, fast, for a tier without a row, so callers can use the reference
// without a check.
const TierRow& rowOf(ModelTier tier) {
  for (const TierRow& row : kRows) {
    if (row.tier == tier) return row;
  }
  return kRows[0];
}

QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// Truncates instead of rounding, so 0.999 shows as "99%" and not as a finished download. A
// fraction that is infinite or not a number shows as "0%"; values outside 0 to 1 are not clamped.
QString downloadPercentText(double fraction) {
  const double percent = std::trunc(std::isfinite(fraction) ? fraction * 100 : 0);
  return QString::number(static_cast<long long>(percent)) + QLatin1Char('%');
}

ModelQualityCardModel::ModelQualityCardModel(QObject* parent) : ModelQualityCardModel(Dependencies{}, parent) {}

ModelQualityCardModel::ModelQualityCardModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(dependencies) {
  if (!deps_.pool) deps_.pool = &WorkerPool::shared();
  if (!deps_.mainExecutor) deps_.mainExecutor = &QtMainExecutor::shared();
  ModelDownloads& d = downloads();
  connect(&d, &ModelDownloads::progressed, this, &ModelQualityCardModel::onProgress);
  connect(&d, &ModelDownloads::finished, this, &ModelQualityCardModel::onFinished);
  // A download that a card before this one started goes on: show it.
  downloadingTier_ = d.runningTier();
  watchStore();
}

// Must run again whenever store() may return another object; the old connection is dropped first
// so that changes are not reported twice or from the wrong store.
void ModelQualityCardModel::watchStore() {
  // A tier written elsewhere (the scanner's row, the onboarding) shows at once.
  disconnect(storeConnection_);
  storeConnection_ = connect(&store().notifier(), &UserDefaultsNotifier::changed, this, [this](const QString& key) {
    if (key == QLatin1String(kProcessingTierKey)) emit chosenTierChanged();
  });
}

// Tells presence results still on their way not to touch this object.
ModelQualityCardModel::~ModelQualityCardModel() { *alive_ = false; }

void ModelQualityCardModel::setSettings(SettingsViewModel* settings) {
  if (settings_ == settings) return;
  settings_ = settings;
  watchStore();
  emit settingsChanged();
  emit chosenTierChanged();
}

// An injected store wins over the settings object's, and the standard one is the last resort,
// which also serves the time before setSettings() is called.
UserDefaults& ModelQualityCardModel::store() const {
  if (deps_.defaults) return *deps_.defaults;
  if (settings_) return settings_->defaults();
  return UserDefaults::standard();
}

ModelDownloads& ModelQualityCardModel::downloads() const {
  return deps_.downloads ? *deps_.downloads : ModelDownloads::shared();
}

QVariantList ModelQualityCardModel::tiers() const {
  QVariantList out;
  for (const TierRow& row : kRows) {
    out.push_back(QVariantMap{{QStringLiteral("raw"), text(catalogkit::toRaw(row.tier))},
                              {QStringLiteral("title"), text(catalogkit::displayName(row.tier))},
                              {QStringLiteral("subtitle"), text(catalogkit::subtitle(row.tier))},
                              {QStringLiteral("size"), QString::fromLatin1(row.size)},
                              {QStringLiteral("modelID"), text(catalogkit::modelIdentifier(row.tier))},
                              {QStringLiteral("description"), QString::fromUtf8(row.description)}});
  }
  return out;
}

QString ModelQualityCardModel::chosenTier() const { return text(catalogkit::toRaw(processingTier(store()))); }

QString ModelQualityCardModel::chosenDescription() const {
  return QString::fromUtf8(rowOf(processingTier(store())).description);
}

// A tier missing from the map has nothing to report: it is neither downloading nor marked with an
// error, which also holds before the first presence check has answered.
QVariantMap ModelQualityCardModel::cellStates() const {
  QVariantMap out;
  for (const TierRow& row : kRows) {
    const QString raw = text(catalogkit::toRaw(row.tier));
    // Tested before the errors, so a running download takes precedence over an error recorded for
    // the same tier.
    if (downloadingTier_ == raw) {
      out.insert(raw, QStringLiteral("downloading"));
    } else if (const auto it = downloadErrors_.find(raw); it != downloadErrors_.end()) {
      // The error map holds two kinds of entry: the kNotCached marker from a presence check, and
      // the text of a failed download.
      out.insert(raw, it->second == QLatin1String(kNotCached) ? QStringLiteral("notCached") : QStringLiteral("failed"));
    }
  }
  return out;
}

void ModelQualityCardModel::setShowDownloadAlert(bool show) {
  if (showDownloadAlert_ == show) return;
  showDownloadAlert_ = show;
  emit alertChanged();
}

QString ModelQualityCardModel::alertMessage() const {
  // With no usable pending tier the text falls back to the size of the fast model.
  const auto tier = catalogkit::modelTierFromRaw(pendingTier().toStdString()).value_or(ModelTier::fast);
  return QStringLiteral("This model (") + QString::fromLatin1(rowOf(tier).size) + QStringLiteral(") isn't downloaded yet.");
}

// Looks the tiers up on the worker pool and hands `apply` the results through the main executor.
// The counter rises before the work is queued and falls when the answer arrives, so overlapping
// checks add up.
void ModelQualityCardModel::checkPresence(std::vector<QString> tiers,
                                          std::function<void(const std::map<QString, bool>&)> apply) {
  ++pendingChecks_;
  emit pendingChecksChanged();
  auto isDownloaded = downloads().ports().isDownloaded;
  std::weak_ptr<bool> alive = alive_;
  MainExecutor* main = deps_.mainExecutor;
  (void)deps_.pool->submit([tiers = std::move(tiers), isDownloaded, alive, main, apply = std::move(apply), this] {
    // This part runs on a worker thread and may outlast the card, so it uses only the captured
    // copies, never a member.
    std::map<QString, bool> present;
    for (const QString& tier : tiers) {
      const auto parsed = catalogkit::modelTierFromRaw(tier.toStdString());
      present[tier] = parsed && isDownloaded(std::string(catalogkit::modelIdentifier(*parsed)));
    }
    main->post([alive, apply, present = std::move(present), this] {
      // The captured `this` may dangle, so nothing of the card is used before this test.
      if (!alive.lock() || !*alive.lock()) return;
      --pendingChecks_;
      // Applied before the signal, so a listener that sees the counter reach zero finds the
      // results in place.
      apply(present);
      emit pendingChecksChanged();
    });
  });
}

void ModelQualityCardModel::appear() {
  std::vector<QString> all;
  for (const TierRow& row : kRows) all.push_back(text(catalogkit::toRaw(row.tier)));
  checkPresence(all, [this](const std::map<QString, bool>& present) {
    bool changed = false;
    for (const auto& [tier, isPresent] : present) {
      // Fills gaps only: a recorded download failure is not replaced by the not-cached marker, and
      // a tier being downloaded is expected to be incomplete.
      if (isPresent || downloadErrors_.contains(tier) || downloadingTier_ == tier) continue;
      downloadErrors_[tier] = QString::fromLatin1(kNotCached);
      changed = true;
    }
    if (changed) emit cellStatesChanged();
  });
}

void ModelQualityCardModel::tap(const QString& tier) {
  // While a download runs, taps change nothing, not even the stored tier.
  if (downloadingTier_) return;
  const auto parsed = catalogkit::modelTierFromRaw(tier.toStdString());
  if (!parsed) return;
  // Stored before the presence is known, so cancelling the alert later does not bring back the
  // previous tier.
  chooseModelTier(store(), *parsed);
  const std::uint64_t generation = ++tapGeneration_;
  checkPresence({tier}, [this, tier, generation](const std::map<QString, bool>& present) {
    // Only the latest tap may open the alert. Tapping fast and then medium leaves the counter at
    // 2, so the answer for fast, which carries 1, is dropped. A download begun in the meantime
    // drops the answer too.
    if (generation != tapGeneration_ || downloadingTier_) return;
    if (present.at(tier)) {
      // The model has turned up since the marker or failure was recorded, so the old entry is
      // removed.
      if (downloadErrors_.erase(tier) > 0) emit cellStatesChanged();
      return;
    }
    downloadErrors_[tier] = QString::fromLatin1(kNotCached);
    emit cellStatesChanged();
    pendingTier_ = tier;
    showDownloadAlert_ = true;
    emit alertChanged();
  });
}

void ModelQualityCardModel::downloadNow() {
  // Takes the pending tier and clears it in one step, so a second call finds nothing and starts no
  // second download.
  const std::optional<QString> pending = std::exchange(pendingTier_, std::nullopt);
  showDownloadAlert_ = false;
  emit alertChanged();
  if (pending) startDownload(*pending);
}

void ModelQualityCardModel::selectWithoutDownload() {
  const std::optional<QString> pending = std::exchange(pendingTier_, std::nullopt);
  showDownloadAlert_ = false;
  if (pending) {
    // Stores the tier again, since it may have been changed elsewhere while the alert was open.
    if (const auto tier = catalogkit::modelTierFromRaw(pending->toStdString())) chooseModelTier(store(), *tier);
  }
  emit alertChanged();
}

void ModelQualityCardModel::cancelAlert() {
  pendingTier_.reset();
  showDownloadAlert_ = false;
  emit alertChanged();
}

void ModelQualityCardModel::startDownload(const QString& tier) {
  if (!catalogkit::modelTierFromRaw(tier.toStdString())) return;
  // One download at a time, whichever card started it.
  if (downloadingTier_ || downloads().runningTier()) return;
  // The card's own state changes only after a successful start, so a refusal leaves the earlier
  // error and progress as they were.
  if (!downloads().start(tier)) return;
  downloadingTier_ = tier;
  downloadProgress_ = 0;
  downloadErrors_.erase(tier);
  emit downloadChanged();
  emit cellStatesChanged();
}

void ModelQualityCardModel::onProgress(const QString& tier, double fraction) {
  if (downloadingTier_ != tier) return;
  downloadProgress_ = fraction;
  emit downloadChanged();
}

void ModelQualityCardModel::onFinished(const QString& tier, const QString& error) {
  // Each card hears the end of the shared download; one that does not show this tier as
  // downloading ignores it.
  if (downloadingTier_ != tier) return;
  downloadingTier_.reset();
  if (error.isEmpty()) {
    // A finished download also selects its tier, replacing a choice made elsewhere while it ran.
    if (const auto parsed = catalogkit::modelTierFromRaw(tier.toStdString())) chooseModelTier(store(), *parsed);
    downloadProgress_ = 0;
  } else {
    // A stopped download arrives here too, with its own text, and shows as failed. The progress
    // keeps its last value until the next start resets it.
    downloadErrors_[tier] = error;
  }
  emit downloadChanged();
  emit cellStatesChanged();
}

}  // namespace vantorel::app
