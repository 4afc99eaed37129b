// The engine choice value and its menu texts, the one-time tier seeding, and the hosts'
// translation between a choice and the backend and tier keys.

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include "app/settings/model_choice.h"
#include "app/settings/model_tiers.h"
#include "app/shell/user_defaults.h"

namespace vantorel::app {
namespace {

using catalogkit::ModelTier;

// A private store in a temporary folder that logs changed keys in order. Values set by the test
// itself are logged too, so a test either clears the list first or counts them in.
struct Store {
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("defaults.json")};
  QStringList writes;
  Store() {
    QObject::connect(&defaults.notifier(), &UserDefaultsNotifier::changed,
                     [this](const QString& key) { writes.push_back(key); });
  }
  QString text(const char* key) const { return defaults.stringValue(QString::fromLatin1(key), QStringLiteral("<none>")); }
  void set(const char* key, const QVariant& value) { defaults.setValue(QString::fromLatin1(key), value); }
};

TEST(ModelChoice, EqualityComparesTheTierOnlyOnTheDevice) {
  const ModelChoice cloud = ModelChoice::cloudGemini();
  EXPECT_EQ(cloud, ModelChoice::cloudGemini());
  EXPECT_EQ(ModelChoice::local(ModelTier::fast), ModelChoice::local(ModelTier::fast));
  EXPECT_NE(ModelChoice::local(ModelTier::fast), ModelChoice::local(ModelTier::medium));
  EXPECT_NE(cloud, ModelChoice::local(ModelTier::medium));

  // A code must lead back to an equal choice, since the host and the row exchange nothing but this
  // text.
  for (const ModelChoice c : {cloud, ModelChoice::local(ModelTier::fast), ModelChoice::local(ModelTier::quality)}) {
    EXPECT_EQ(ModelChoice::fromCode(c.code()), c) << c.code().toStdString();
  }
  // Codes match as a whole and by case: "local:" lacks a tier, "local:Fast" and "cloudgemini"
  // differ only in a capital, and "local:large" names no tier. Each gives no choice at all instead
  // of a fallback to medium.
  for (const char* bad : {"", "cloud", "local:", "local:Fast", "local:large", "cloudgemini"}) {
    EXPECT_FALSE(ModelChoice::fromCode(QString::fromLatin1(bad))) << bad;
  }
}

TEST(ModelChoice, PillAndMenuTexts) {
  EXPECT_EQ(pillName(ModelChoice::local(ModelTier::quality)), QStringLiteral("Local \u00B7 Quality"));
  EXPECT_EQ(pillName(ModelChoice::cloudGemini()), QStringLiteral("Gemini 3.5 Flash"));
  EXPECT_EQ(pillSymbol(ModelChoice::cloudGemini()), QStringLiteral("bolt.fill"));
  EXPECT_EQ(pillSymbol(ModelChoice::local(ModelTier::fast)), QStringLiteral("desktopcomputer"));
  EXPECT_EQ(pillAccessibilityValue(ModelChoice::local(ModelTier::fast)),
            QStringLiteral("Local \u00B7 Fast, on-device, free"));
  EXPECT_TRUE(pillAccessibilityValue(ModelChoice::cloudGemini()).contains(QStringLiteral("Gemini 3.5 Flash")));

  // The first argument is the current selection and gets the check; the second is the recommended
  // tier and gets the mark. Here both are medium, so one entry carries both.
  const auto entries = modelMenuEntries(ModelChoice::local(ModelTier::medium), ModelTier::medium);
  // Asserted, because the loop below uses the same index for the four expected rows.
  ASSERT_EQ(entries.size(), 4U);
  const struct {
    const char* section;
    const char* label;
    const char* symbol;
    ModelChoice choice;
  } expected[] = {
      {"Cloud", "Gemini 3.5 Flash", "bolt", ModelChoice::cloudGemini()},
      {"On-device \u00B7 Free", "Local \u00B7 Fast \u2014 Fastest \u00B7 lowest memory use", "desktopcomputer",
       ModelChoice::local(ModelTier::fast)},
      {"On-device \u00B7 Free", "Local \u00B7 Medium \u2014 Balanced quality & speed  (Recommended)", "checkmark",
       ModelChoice::local(ModelTier::medium)},
      {"On-device \u00B7 Free", "Local \u00B7 Quality \u2014 Highest quality \u00B7 more RAM", "desktopcomputer",
       ModelChoice::local(ModelTier::quality)},
  };
  // The rows stand in menu order. They hold a middle dot and a dash outside ASCII, so they are
  // read as UTF-8; Latin-1 would split each into several characters.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].section, QString::fromUtf8(expected[i].section)) << i;
    EXPECT_EQ(entries[i].label, QString::fromUtf8(expected[i].label)) << i;
    EXPECT_EQ(entries[i].symbol, QString::fromUtf8(expected[i].symbol)) << i;
    EXPECT_EQ(entries[i].choice, expected[i].choice) << i;
  }

  // The check follows the selection, the mark the recommended tier.
  const auto cloud = modelMenuEntries(ModelChoice::cloudGemini(), ModelTier::quality);
  // With the cloud selected, its bolt gives way to the check and medium shows its own icon again,
  // while the mark moves to quality on its own.
  EXPECT_EQ(cloud[0].symbol, QStringLiteral("checkmark"));
  EXPECT_EQ(cloud[2].symbol, QStringLiteral("desktopcomputer"));
  EXPECT_FALSE(cloud[2].label.contains(QStringLiteral("Recommended")));
  EXPECT_TRUE(cloud[3].label.endsWith(QStringLiteral("more RAM  (Recommended)")));
}

TEST(MigrateModelTiers, SeedsBothRolesOnceFromTheLegacyKeyElseTheProcessingTier) {
  {
    Store s;  // an older installation's single tier
    s.set(kLegacyModelTierKey, QStringLiteral("quality"));
    // True reports that this call did the seeding. The legacy value goes to both roles, and the
    // flag checked below keeps it from happening twice.
    EXPECT_TRUE(migrateModelTiers(s.defaults));
    EXPECT_EQ(s.text(kProcessingTierKey), QStringLiteral("quality"));
    EXPECT_EQ(s.text(kDirectorTierKey), QStringLiteral("quality"));
    EXPECT_TRUE(s.defaults.boolValue(QString::fromLatin1(kTierMigratedKey), false));

    // Later showings change nothing, even when the legacy key changes.
    s.set(kLegacyModelTierKey, QStringLiteral("fast"));
    // Drops the keys written by the test so far, so that whatever appears afterwards comes from
    // the migration.
    s.writes.clear();
    EXPECT_FALSE(migrateModelTiers(s.defaults));
    // Stronger than comparing values: the second call must not write anything, not even the same
    // text again.
    EXPECT_TRUE(s.writes.isEmpty());
    EXPECT_EQ(s.text(kProcessingTierKey), QStringLiteral("quality"));
  }
  {
    Store s;  // the onboarding stored the per-role tiers and no legacy key
    s.set(kProcessingTierKey, QStringLiteral("fast"));
    s.set(kDirectorTierKey, QStringLiteral("fast"));
    // Without a legacy key the processing tier is the source. It is already "fast" for both roles,
    // so seeding must keep the onboarding's choice and not fall back to medium.
    EXPECT_TRUE(migrateModelTiers(s.defaults));
    EXPECT_EQ(s.text(kProcessingTierKey), QStringLiteral("fast"));
    EXPECT_EQ(s.text(kDirectorTierKey), QStringLiteral("fast"));
  }
  {
    Store s;  // a fresh installation: the processing tier's default for both
    // Even with nothing stored, the seeding counts as done and writes "medium" out, so both roles
    // hold a real value afterwards.
    EXPECT_TRUE(migrateModelTiers(s.defaults));
    EXPECT_EQ(s.text(kProcessingTierKey), QStringLiteral("medium"));
    EXPECT_EQ(s.text(kDirectorTierKey), QStringLiteral("medium"));
  }
  {
    Store s;  // copied unchanged, even when it names no tier
    s.set(kLegacyModelTierKey, QStringLiteral("large"));
    // The text is copied without being checked. "large" lands in the director's key as it is and
    // becomes medium only when a choice is read from it.
    migrateModelTiers(s.defaults);
    EXPECT_EQ(s.text(kDirectorTierKey), QStringLiteral("large"));
    EXPECT_EQ(directorModelChoice(s.defaults), ModelChoice::local(ModelTier::medium));
  }
}

TEST(ModelTiers, APickForBothRolesStopsALaterSeeding) {
  Store s;
  s.set(kLegacyModelTierKey, QStringLiteral("fast"));
  // One call replaces the old legacy value and sets both roles. It must also leave the store
  // counting as seeded, since the migration below is expected to return false although it has
  // never run here.
  chooseModelTier(s.defaults, ModelTier::quality);
  EXPECT_EQ(s.text(kLegacyModelTierKey), QStringLiteral("quality"));
  EXPECT_EQ(s.text(kProcessingTierKey), QStringLiteral("quality"));
  EXPECT_EQ(s.text(kDirectorTierKey), QStringLiteral("quality"));
  EXPECT_FALSE(migrateModelTiers(s.defaults));
  EXPECT_EQ(processingTier(s.defaults), ModelTier::quality);
}

TEST(ModelTiers, HostsReadAndWriteTheirKeys) {
  // The processing row: only an exact "cloud" description backend is the cloud.
  const struct {
    const char* description;
    const char* tier;
    // What the row should show for the two stored texts. "Cloud" with a capital means local with
    // the stored tier, and "Fast" with a capital names no tier and gives medium.
    ModelChoice shown;
  } rows[] = {
      {"cloud", "quality", ModelChoice::cloudGemini()},
      {"Cloud", "quality", ModelChoice::local(ModelTier::quality)},
      {"local", "Fast", ModelChoice::local(ModelTier::medium)},
      {"local", "", ModelChoice::local(ModelTier::medium)},
      {"local", "fast", ModelChoice::local(ModelTier::fast)},
  };
  for (const auto& row : rows) {
    // A new store for each row, so no key of an earlier row can influence the result.
    Store s;
    s.set(kDescriptionBackendKey, QString::fromLatin1(row.description));
    s.set(kProcessingTierKey, QString::fromLatin1(row.tier));
    EXPECT_EQ(processingModelChoice(s.defaults), row.shown) << row.description << " " << row.tier;
  }

  Store s;
  s.set(kProcessingTierKey, QStringLiteral("quality"));
  applyProcessingModelChoice(s.defaults, ModelChoice::cloudGemini());
  // The first entry is the test's own write above; the other three are the backends in the order
  // they are set. No tier key follows, so going to the cloud leaves the stored quality tier for a
  // later return.
  EXPECT_EQ(s.writes, (QStringList{kProcessingTierKey, kDescriptionBackendKey, kFolderPlannerBackendKey,
                                   kEmbeddingBackendKey}));
  EXPECT_EQ(s.text(kProcessingTierKey), QStringLiteral("quality"));
  // A local choice does both: it sets the three backends back to "local" and replaces the stored
  // tier with "fast".
  applyProcessingModelChoice(s.defaults, ModelChoice::local(ModelTier::fast));
  EXPECT_EQ(s.text(kDescriptionBackendKey), QStringLiteral("local"));
  EXPECT_EQ(s.text(kEmbeddingBackendKey), QStringLiteral("local"));
  EXPECT_EQ(s.text(kFolderPlannerBackendKey), QStringLiteral("local"));
  EXPECT_EQ(s.text(kProcessingTierKey), QStringLiteral("fast"));
  // The search backend and the director tier belong to the director pill, so neither processing
  // choice may have created them.
  EXPECT_EQ(s.text(kSearchBackendKey), QStringLiteral("<none>"));
  EXPECT_EQ(s.text(kDirectorTierKey), QStringLiteral("<none>"));

  // The director pill: the cloud keeps the tier; a tier switches the search back to the device.
  s.set(kDirectorTierKey, QStringLiteral("fast"));
  applyDirectorModelChoice(s.defaults, ModelChoice::cloudGemini());
  // The stored tier is still "fast" here, so the cloud answer comes from the backend and takes
  // precedence over the tier.
  EXPECT_EQ(directorModelChoice(s.defaults), ModelChoice::cloudGemini());
  EXPECT_EQ(s.text(kDirectorTierKey), QStringLiteral("fast"));
  applyDirectorModelChoice(s.defaults, ModelChoice::local(ModelTier::quality));
  EXPECT_EQ(s.text(kSearchBackendKey), QStringLiteral("local"));
  EXPECT_EQ(directorModelChoice(s.defaults), ModelChoice::local(ModelTier::quality));
  // Still "fast" from the processing choice above: the director's switch to quality stays within
  // its own keys.
  EXPECT_EQ(s.text(kProcessingTierKey), QStringLiteral("fast"));
}

}  // namespace
}  // namespace vantorel::app
