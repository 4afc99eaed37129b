// The search mode card: the tier seeding when it is shown, the configuration passed on for a
// real change of a backend or tier key while it is shown, and its tiles on screen.

#include <gtest/gtest.h>

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

#include "app/settings/model_tiers.h"
#include "app/settings/search_mode_card.h"
#include "app/shell/app_state.h"
#include "app/shell/user_defaults.h"
#include "player/wait_for.h"
#include "qml_screen.h"
#include "settings_model_fixture.h"

namespace vantorel::app {
namespace {

using catalogkit::CatalogConfiguration;
using catalogkit::EmbeddingMode;
using catalogkit::ProcessingBackend;
using testing::QmlScreen;

// The identifiers the tests expect each tier to resolve to: processing "fast" gives kE2B for both
// vlm and folderPlanner, director "large" gives kE4B for search, and director "quality" gives
// kE12B.
constexpr const char* kE2B = "mlx-community/gemma-4-e2b-it-8bit";
constexpr const char* kE4B = "mlx-community/gemma-4-e4b-it-8bit";
constexpr const char* kE12B = "mlx-community/gemma-4-12b-it-8bit";

// Member order matters: model holds a pointer to defaults and a callback that captures this, so it
// is declared last and destroyed first. Because of that capture a Card has to stay where it was
// built.
struct Card {
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("defaults.json")};
  std::vector<CatalogConfiguration> sent;
  SearchModeCardModel model{SearchModeCardModel::Dependencies{
      &defaults, [this](const CatalogConfiguration& c) { sent.push_back(c); }}};
  void set(const char* key, const QString& value) { defaults.setValue(QString::fromLatin1(key), value); }
  QString text(const char* key) const { return defaults.stringValue(QString::fromLatin1(key), QStringLiteral("<none>")); }
};

TEST(SearchModeCard, ShowingItSeedsTheTiersOnceWithoutNotifying) {
  Card c;
  // Only the older single tier key is stored here, so the "quality" found under both newer keys
  // afterwards can only have come from the seeding.
  c.set(kLegacyModelTierKey, QStringLiteral("quality"));
  c.model.appear();
  EXPECT_EQ(c.text(kProcessingTierKey), QStringLiteral("quality"));
  EXPECT_EQ(c.text(kDirectorTierKey), QStringLiteral("quality"));
  EXPECT_TRUE(c.defaults.boolValue(QString::fromLatin1(kTierMigratedKey), false));
  EXPECT_TRUE(c.sent.empty());

  // The onboarding's stored tiers survive a later showing.
  Card onboarded;
  // No legacy tier is stored this time. Seeding that ignored existing values would replace "fast",
  // which the check on the director key would show.
  onboarded.set(kProcessingTierKey, QStringLiteral("fast"));
  onboarded.set(kDirectorTierKey, QStringLiteral("fast"));
  onboarded.model.appear();
  EXPECT_EQ(onboarded.text(kDirectorTierKey), QStringLiteral("fast"));
  // Taken after the first showing, which may itself add keys such as the migration mark; the
  // second showing must add none and remove none.
  const QStringList keys = onboarded.defaults.allKeys();
  onboarded.model.appear();
  EXPECT_EQ(onboarded.defaults.allKeys(), keys);
  EXPECT_TRUE(onboarded.sent.empty());
}

TEST(SearchModeCard, ARealChangeOfABackendOrTierSendsTheWholeConfiguration) {
  Card c;
  c.set(kDescriptionBackendKey, QStringLiteral("cloud"));  // before it is shown: not sent
  c.model.appear();
  EXPECT_TRUE(c.sent.empty());

  c.set(kDescriptionBackendKey, QStringLiteral("cloud"));  // the same value
  EXPECT_TRUE(c.sent.empty());

  // The stored text changes from "cloud" to "Cloud", so this is a real change and is sent. The
  // comparison is case-sensitive, so the backend becomes local.
  c.set(kDescriptionBackendKey, QStringLiteral("Cloud"));  // only "cloud" is the cloud
  ASSERT_EQ(c.sent.size(), 1U);
  EXPECT_EQ(c.sent.back().vlm.backend, ProcessingBackend::local);

  c.set(kSearchBackendKey, QStringLiteral("cloud"));
  ASSERT_EQ(c.sent.size(), 2U);
  EXPECT_EQ(c.sent.back().search.backend, ProcessingBackend::cloud);
  // Each backend has a key of its own: moving search to the cloud leaves embedding local.
  EXPECT_EQ(c.sent.back().embedding.backend, ProcessingBackend::local);

  // The mode alone sends nothing; it travels with the next change.
  c.model.selectMode(QStringLiteral("hybrid"));
  // This replaces whatever selectMode left under the key, so the next configuration is built from
  // "both". The count still standing at 2 covers both steps.
  c.set(kEmbeddingModeKey, QStringLiteral("both"));
  EXPECT_EQ(c.sent.size(), 2U);
  // A tier key does trigger a send, and the configuration is built whole from the store, so the
  // mode written just before appears in it.
  c.set(kProcessingTierKey, QStringLiteral("fast"));
  ASSERT_EQ(c.sent.size(), 3U);
  EXPECT_EQ(c.sent.back().embedding.embeddingMode, EmbeddingMode::both);
  EXPECT_EQ(c.sent.back().vlm.modelIdentifier, kE2B);
  EXPECT_EQ(c.sent.back().folderPlanner.modelIdentifier, kE2B);
  EXPECT_FALSE(c.sent.back().vlm.drafterModelIdentifier);

  // An unknown mode is stored as it is but read as local when the configuration is built. Two
  // writes follow the third configuration and the count reaches only 4, so the mode write was
  // silent again.
  c.set(kEmbeddingModeKey, QStringLiteral("hybrid"));
  c.set(kDirectorTierKey, QStringLiteral("large"));
  ASSERT_EQ(c.sent.size(), 4U);
  EXPECT_EQ(c.sent.back().embedding.embeddingMode, EmbeddingMode::local);
  EXPECT_EQ(c.sent.back().search.modelIdentifier, kE4B);

  // This sends the fifth configuration, which the count of 5 after disappear() relies on.
  c.set(kDirectorTierKey, QStringLiteral("quality"));
  EXPECT_EQ(c.sent.back().search.modelIdentifier, kE12B);

  // Off screen, nothing is passed on.
  c.model.disappear();
  // The embedding backend was local until now, so this is a real change that would have been sent
  // while the card was shown.
  c.set(kEmbeddingBackendKey, QStringLiteral("cloud"));
  EXPECT_EQ(c.sent.size(), 5U);
}

// cardModel must match the name in the test's ContextObjects. The width of 732 with 24 on either
// side fills the 780 of the test's window.
constexpr const char* kHost = R"(import QtQuick
import Vantorel
Rectangle {
    color: "#1e1a17"
    SearchModeCard { x: 24; y: 24; width: 732; model: cardModel }
}
)";

TEST(SearchModeCard, TilesScreenshot) {
  Card c;
  QFile file(c.dir.filePath("Host.qml"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(kHost);
  // Closed before the screen is built, so that the buffered text is on disk when the QML engine
  // loads the file.
  file.close();
  AppState state;
  QmlScreen screen(QUrl::fromLocalFile(file.fileName()).toString(), &state,
                   QmlScreen::ContextObjects{{"cardModel", &c.model}}, QSize(780, 200));
  // Looks the tile up and reads its property on every call, so the same lambda serves before and
  // after a click.
  const auto selected = [&](const char* id) {
    return screen.require(QStringLiteral("modeTile_%1").arg(QLatin1String(id)))->property("selected").toBool();
  };
  // Nothing is stored under the mode key yet; local is what the card falls back to.
  EXPECT_TRUE(selected("local"));
  EXPECT_FALSE(selected("both"));
  screen.clickWhenStill("modeTile_both");
  EXPECT_EQ(c.text(kEmbeddingModeKey), QStringLiteral("both"));
  EXPECT_TRUE(selected("both"));
  EXPECT_FALSE(selected("local"));
  EXPECT_TRUE(c.sent.empty());
  screen.screenshot("search_mode_card_tiles");

  // A stored mode that is no option selects no tile.
  c.set(kEmbeddingModeKey, QStringLiteral("hybrid"));
  for (const char* id : {"local", "cloud", "both"}) EXPECT_FALSE(selected(id)) << id;
}

// The same arrangement for the whole page: settingsModel is the name the page test registers.
constexpr const char* kPageHost = R"(import QtQuick
import Vantorel
Rectangle {
    color: "#1e1a17"
    SettingsView { anchors.fill: parent; model: settingsModel }
}
)";

// The settings page hosts both cards over its own store and hands the search card's
// configurations to the main window's action, only while the library section is shown.
TEST(SearchModeCard, ThePageHostsTheCardsOverItsStore) {
  testing::SettingsPage page;
  // Chosen before the screen exists, so the search card is there from the start and can be
  // asserted below without waiting.
  page.state.setSettingsSection(SettingsSection::library);
  QFile file(page.home.filePath("PageHost.qml"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(kPageHost);
  file.close();
  QmlScreen screen(QUrl::fromLocalFile(file.fileName()).toString(), &page.state,
                   QmlScreen::ContextObjects{{"settingsModel", page.model.get()}});
  ASSERT_TRUE(screen.item("searchModeCard"));
  // The migration mark shows that being put on the page counts as a showing, and the zero after it
  // that the seeding was not reported as a change.
  EXPECT_TRUE(page.defaults->boolValue(QString::fromLatin1(kTierMigratedKey), false));
  EXPECT_EQ(page.backendChanges, 0);
  page.model->descriptionBackend()->setValue(QStringLiteral("cloud"));
  EXPECT_EQ(page.backendChanges, 1);

  page.state.setSettingsSection(SettingsSection::processing);
  // The section has really switched once this card exists. Writing the search backend earlier
  // could still reach a search card that is on screen and raise the count.
  ASSERT_TRUE(testing::waitFor([&] { return screen.item("modelQualityCard") != nullptr; }));
  page.model->searchBackend()->setValue(QStringLiteral("cloud"));
  EXPECT_EQ(page.backendChanges, 1);
  // Written to the store directly, past the page model, so the text on screen changes only if the
  // card follows the store.
  page.defaults->setValue(QString::fromLatin1(kProcessingTierKey), QStringLiteral("quality"));
  ASSERT_TRUE(testing::waitFor([&] {
    return screen.require("tierDescription")->property("text").toString().startsWith(QStringLiteral("Highest quality"));
  }));
}

}  // namespace
}  // namespace vantorel::app
