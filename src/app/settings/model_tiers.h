#pragma once

// The model tier and engine settings the settings cards, the scanner column, the director pill
// and the onboarding share: their keys, the one-time seeding of the per-role tiers from the old
// single tier key, and the translation between a `ModelChoice` and the backend and tier keys.

#include <QString>

#include "app/settings/model_choice.h"
#include "catalogkit/data/model_tier.h"

namespace vantorel::app {

class UserDefaults;

inline constexpr const char* kLegacyModelTierKey = "settings.model.tier";
inline constexpr const char* kProcessingTierKey = "settings.model.processingTier";
inline constexpr const char* kDirectorTierKey = "settings.model.directorTier";
inline constexpr const char* kTierMigratedKey = "settings.model.tierMigrated";
inline constexpr const char* kDescriptionBackendKey = "settings.cloud.descriptionBackend";
inline constexpr const char* kEmbeddingBackendKey = "settings.cloud.embeddingBackend";
inline constexpr const char* kFolderPlannerBackendKey = "settings.cloud.folderPlannerBackend";
inline constexpr const char* kSearchBackendKey = "settings.cloud.searchBackend";
inline constexpr const char* kEmbeddingModeKey = "settings.cloud.embeddingMode";

// The tier a stored text names, compared exactly; medium for any other text or none.
catalogkit::ModelTier tierOrMedium(const QString& text);

// Seeds the per-role tiers once: while the migrated flag is false, copies the stored legacy tier
// (or, without one, the current processing tier, default "medium") unchanged to the processing
// and then the director tier and sets the flag. True when it wrote.
bool migrateModelTiers(UserDefaults& defaults);

// The tier the pipeline's processing runs on: the processing tier key, medium for any other text.
catalogkit::ModelTier processingTier(UserDefaults& defaults);

// A tier picked for both roles (the local models card, the onboarding's tier cards): the
// processing and director tiers, the legacy key for older readers, and the migrated flag, since
// the per-role keys now hold the choice and a later seeding must not replace it.
void chooseModelTier(UserDefaults& defaults, catalogkit::ModelTier tier);

// The processing-model row: the cloud when the description backend is exactly "cloud", else the
// processing tier on the device.
ModelChoice processingModelChoice(UserDefaults& defaults);
// The cloud writes "cloud" to the description, folder-planner and embedding backends; a tier
// writes "local" to the same three, then the tier to the processing tier.
void applyProcessingModelChoice(UserDefaults& defaults, const ModelChoice& choice);

// The director's pill: the cloud when the search backend is exactly "cloud", else the director
// tier on the device.
ModelChoice directorModelChoice(UserDefaults& defaults);
// The cloud writes "cloud" to the search backend (the director tier stays); a tier writes
// "local", then the tier to the director tier.
void applyDirectorModelChoice(UserDefaults& defaults, const ModelChoice& choice);

}  // namespace vantorel::app
