/*
 * Turns the stored backend, tier and embedding mode texts into a catalog configuration, and tells
 * the settings page when a watched one changes. One store is resolved from the dependencies, the
 * settings object or the standard defaults, in that order, and its notifier drives keyChanged.
 * While the card is shown, keyChanged compares the key's current text with the one noted in seen_
 * and hands over a freshly built configuration only on a difference. appear must run before
 * changes are passed on, since it takes those baseline texts.
 */
#include "app/settings/search_mode_card.h"

#include <QVariantMap>

#include "app/settings/model_tiers.h"
#include "app/settings/settings_view_model.h"
#include "app/shell/user_defaults.h"

namespace vantorel::app {

namespace {

using catalogkit::EmbeddingMode;
using catalogkit::ProcessingBackend;

// The keys whose change is passed on, with their defaults.
const std::pair<const char*, const char*> kWatched[] = {
    {kDescriptionBackendKey, "local"}, {kEmbeddingBackendKey, "local"}, {kFolderPlannerBackendKey, "local"},
    {kSearchBackendKey, "local"},      {kProcessingTierKey, "medium"},  {kDirectorTierKey, "medium"},
};

QString stored(UserDefaults& defaults, const char* key, const char* fallback) {
  return defaults.stringValue(QString::fromLatin1(key), QString::fromLatin1(fallback));
}

ProcessingBackend backendOf(UserDefaults& defaults, const char* key) {
  return stored(defaults, key, "local") == QLatin1String("cloud") ? ProcessingBackend::cloud : ProcessingBackend::local;
}

}  // namespace

catalogkit::CatalogConfiguration catalogConfigurationFromSettings(UserDefaults& defaults) {
  const auto processing = tierOrMedium(stored(defaults, kProcessingTierKey, "medium"));
  const auto director = tierOrMedium(stored(defaults, kDirectorTierKey, "medium"));
  // The tiers go in first and the stored backends are written over the result, so a backend
  // follows its own key whatever applying a tier sets.
  catalogkit::CatalogConfiguration c = catalogkit::CatalogConfiguration::defaults().applyingModelTiers(processing, director);
  c.vlm.backend = backendOf(defaults, kDescriptionBackendKey);
  c.embedding.backend = backendOf(defaults, kEmbeddingBackendKey);
  c.folderPlanner.backend = backendOf(defaults, kFolderPlannerBackendKey);
  c.search.backend = backendOf(defaults, kSearchBackendKey);
  const QString mode = stored(defaults, kEmbeddingModeKey, "local");
  c.embedding.embeddingMode = mode == QLatin1String("cloud")  ? EmbeddingMode::cloud
                              : mode == QLatin1String("both") ? EmbeddingMode::both
                                                              : EmbeddingMode::local;
  return c;
}

SearchModeCardModel::SearchModeCardModel(QObject* parent) : SearchModeCardModel(Dependencies{}, parent) {}

SearchModeCardModel::SearchModeCardModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
  watchStore();
}

void SearchModeCardModel::setSettings(SettingsViewModel* settings) {
  if (settings_ == settings) return;
  settings_ = settings;
  // Another settings object can mean another store, so the subscription moves with it and the mode
  // is announced again, since it may read differently there.
  watchStore();
  emit settingsChanged();
  emit embeddingModeChanged();
}

UserDefaults& SearchModeCardModel::store() const {
  if (deps_.defaults) return *deps_.defaults;
  if (settings_) return settings_->defaults();
  return UserDefaults::standard();
}

// Replaces the one subscription, so a store that was switched away from stops reporting. A shown
// card runs appear again, which makes the new store's values the baseline rather than changes.
void SearchModeCardModel::watchStore() {
  disconnect(storeConnection_);
  storeConnection_ = connect(&store().notifier(), &UserDefaultsNotifier::changed, this, &SearchModeCardModel::keyChanged);
  if (shown_) appear();
}

QVariantList SearchModeCardModel::options() const {
  const auto option = [](const char* id, const char* title, const char* tagline) {
    return QVariantMap{{QStringLiteral("id"), QString::fromLatin1(id)},
                       {QStringLiteral("title"), QString::fromLatin1(title)},
                       {QStringLiteral("tagline"), QString::fromUtf8(tagline)}};
  };
  return {option("local", "Local", "On-device \u00B7 works offline"),
          option("cloud", "Cloud", "Better quality \u00B7 needs sign-in"),
          option("both", "Both", "Cloud + offline fallback")};
}

QString SearchModeCardModel::embeddingMode() const { return stored(store(), kEmbeddingModeKey, "local"); }

QString SearchModeCardModel::current(const QString& key) const {
  for (const auto& [name, fallback] : kWatched) {
    if (key == QLatin1String(name)) return stored(store(), name, fallback);
  }
  return {};
}

void SearchModeCardModel::appear() {
  // The seeding's own writes are part of the first display, not changes to pass on.
  shown_ = false;
  // Seeding comes before the baseline is read; the other way round, seeded tiers would differ from
  // seen_ and be reported later as changes.
  migrateModelTiers(store());
  seen_.clear();
  for (const auto& [name, fallback] : kWatched) seen_[QString::fromLatin1(name)] = stored(store(), name, fallback);
  shown_ = true;
}

void SearchModeCardModel::disappear() { shown_ = false; }

void SearchModeCardModel::selectMode(const QString& id) { store().setValue(QString::fromLatin1(kEmbeddingModeKey), id); }

void SearchModeCardModel::keyChanged(const QString& key) {
  // Handled before the shown_ test, so the displayed mode follows the store even on a hidden card;
  // this key is not in kWatched and triggers no hand-over.
  if (key == QLatin1String(kEmbeddingModeKey)) {
    emit embeddingModeChanged();
    return;
  }
  if (!shown_) return;
  const auto it = seen_.find(key);
  if (it == seen_.end()) return;
  const QString now = current(key);
  // Effective texts are compared: a backend key with no value reads as "local", so writing "local"
  // to it passes nothing on, while "cloud" does.
  if (now == it->second) return;
  // Noted before the call, so a repeated notice of this key during it finds no difference.
  it->second = now;
  const catalogkit::CatalogConfiguration configuration = catalogConfigurationFromSettings(store());
  if (deps_.onBackendChanged) {
    deps_.onBackendChanged(configuration);
  } else if (settings_) {
    settings_->backendChanged(configuration);
  }
}

}  // namespace vantorel::app
