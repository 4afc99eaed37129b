/*
 * Reads and writes the tier and backend settings as plain text in the store each caller passes in,
 * and keeps no state of its own. Tiers go out through rawText and come back through tierOrMedium,
 * so a missing or unknown text reads as medium instead of failing. Seeding with migrateModelTiers
 * belongs before any write to a single role's tier: while its flag is unset it replaces both.
 */
#include "app/settings/model_tiers.h"

#include "app/shell/user_defaults.h"

namespace vantorel::app {

namespace {

// A string_view need not end in a zero byte, so its length is passed along with the pointer.
QString rawText(catalogkit::ModelTier tier) {
  const std::string_view raw = catalogkit::toRaw(tier);
  return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
}

QString key(const char* name) { return QString::fromLatin1(name); }

}  // namespace

catalogkit::ModelTier tierOrMedium(const QString& text) {
  return catalogkit::modelTierFromRaw(text.toStdString()).value_or(catalogkit::ModelTier::medium);
}

bool migrateModelTiers(UserDefaults& defaults) {
  if (defaults.boolValue(key(kTierMigratedKey), false)) return false;
  // Copied without a check: an unknown text stays stored as it is and turns into medium only when
  // read.
  const QString value = defaults.stringValue(key(kLegacyModelTierKey))
                            .value_or(defaults.stringValue(key(kProcessingTierKey), QStringLiteral("medium")));
  defaults.setValue(key(kProcessingTierKey), value);
  defaults.setValue(key(kDirectorTierKey), value);
  // Set last, so a run cut short before this line seeds again the next time.
  defaults.setValue(key(kTierMigratedKey), true);
  return true;
}

catalogkit::ModelTier processingTier(UserDefaults& defaults) {
  return tierOrMedium(defaults.stringValue(key(kProcessingTierKey), QString()));
}

void chooseModelTier(UserDefaults& defaults, catalogkit::ModelTier tier) {
  const QString value = rawText(tier);
  defaults.setValue(key(kProcessingTierKey), value);
  defaults.setValue(key(kDirectorTierKey), value);
  defaults.setValue(key(kLegacyModelTierKey), value);
  defaults.setValue(key(kTierMigratedKey), true);
}

ModelChoice processingModelChoice(UserDefaults& defaults) {
  // This key alone decides; when missing it reads as empty text, which means the device.
  if (defaults.stringValue(key(kDescriptionBackendKey), QString()) == QLatin1String("cloud")) {
    return ModelChoice::cloudGemini();
  }
  return ModelChoice::local(processingTier(defaults));
}

void applyProcessingModelChoice(UserDefaults& defaults, const ModelChoice& choice) {
  const QString backend = choice.isCloud() ? QStringLiteral("cloud") : QStringLiteral("local");
  defaults.setValue(key(kDescriptionBackendKey), backend);
  defaults.setValue(key(kFolderPlannerBackendKey), backend);
  defaults.setValue(key(kEmbeddingBackendKey), backend);
  // The cloud leaves the stored tier alone, so a later return to the local backend finds it again.
  if (!choice.isCloud()) defaults.setValue(key(kProcessingTierKey), rawText(choice.tier()));
}

ModelChoice directorModelChoice(UserDefaults& defaults) {
  if (defaults.stringValue(key(kSearchBackendKey), QString()) == QLatin1String("cloud")) {
    return ModelChoice::cloudGemini();
  }
  return ModelChoice::local(tierOrMedium(defaults.stringValue(key(kDirectorTierKey), QString())));
}

void applyDirectorModelChoice(UserDefaults& defaults, const ModelChoice& choice) {
  if (choice.isCloud()) {
    defaults.setValue(key(kSearchBackendKey), QStringLiteral("cloud"));
    return;
  }
  defaults.setValue(key(kSearchBackendKey), QStringLiteral("local"));
  defaults.setValue(key(kDirectorTierKey), rawText(choice.tier()));
}

}  // namespace vantorel::app
