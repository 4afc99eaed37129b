/*
 * Sets the inputs of LoadingScreenModel and compares the texts, icons, flags and dot widths it
 * derives from them. Nearly all input goes through setValues, which takes a status text, a
 * progress fraction, a first-run flag, an estimated and a downloaded size, and an optional disk
 * warning. The getters are then read straight back on the same thread, with no event loop. Tables
 * hold the boundary cases, and each row gets a fresh model so that nothing carries over between
 * rows.
 */
#include "app/shell/loading_screen_model.h"

#include <gtest/gtest.h>

#include <QVariantMap>

#include "comma_locale.h"

namespace vantorel::app {
namespace {

// Flattens the variant maps behind the dots into plain numbers, so a whole row compares at once. A
// dot without a "width" entry would read as 0.
std::vector<int> dotWidths(const LoadingScreenModel& model) {
  std::vector<int> widths;
  for (const QVariant& dot : model.phaseDots()) widths.push_back(dot.toMap().value("width").toInt());
  return widths;
}

TEST(LoadingScreenModel, TheActivePhaseByProgress) {
  struct Case {
    double progress;
    QString name;
    QString icon;
    QString percent;
    bool chips;
    bool highlight;
    std::vector<int> dots;
  };
  // Phases start at 0, 0.25, 0.55, 0.8 and 1, each start included. The active dot is 48 wide,
  // passed ones 32 and coming ones 6. Percentages are cut, not rounded: 0.5499 gives 54% and 0.999
  // gives 99%, so 100% never shows early. The highlight needs progress strictly above 0.02.
  const std::vector<Case> cases{
      {0, "Initializing Application", "bolt.fill", "0%", false, false, {48, 6, 6, 6, 6}},
      {0.25, "Loading Vision AI Models", "eye.fill", "25%", true, true, {32, 48, 6, 6, 6}},
      {0.5499, "Loading Vision AI Models", "eye.fill", "54%", true, true, {32, 48, 6, 6, 6}},
      {0.55, "Preparing Video Analysis Engine", "film.fill", "55%", false, true, {32, 32, 48, 6, 6}},
      {0.8, "Setting Up Database", "internaldrive.fill", "80%", false, true, {32, 32, 32, 48, 6}},
      {0.999, "Setting Up Database", "internaldrive.fill", "99%", false, true, {32, 32, 32, 48, 6}},
      {1.5, "Ready to Launch", "sparkles", "100%", false, true, {32, 32, 32, 32, 48}},
      {-0.3, "Initializing Application", "bolt.fill", "0%", false, false, {48, 6, 6, 6, 6}},
      {0.02, "Initializing Application", "bolt.fill", "2%", false, false, {48, 6, 6, 6, 6}},
      {0.0201, "Initializing Application", "bolt.fill", "2%", false, true, {48, 6, 6, 6, 6}},
  };
  for (const Case& c : cases) {
    LoadingScreenModel model;
    model.setValues({}, c.progress, false, 0, 0, std::nullopt);
    EXPECT_EQ(model.displayedPhaseName(), c.name) << c.progress;
    EXPECT_EQ(model.displayedPhaseIcon(), c.icon) << c.progress;
    EXPECT_EQ(model.percentText(), c.percent) << c.progress;
    EXPECT_EQ(model.isModelLoadingPhase(), c.chips) << c.progress;
    EXPECT_EQ(model.showsHighlight(), c.highlight) << c.progress;
    EXPECT_EQ(dotWidths(model), c.dots) << c.progress;
  }
  LoadingScreenModel model;
  model.setValues({}, 1.5, false, 0, 0, std::nullopt);
  EXPECT_DOUBLE_EQ(model.clampedProgress(), 1.0);
  model.setValues({}, -0.3, false, 0, 0, std::nullopt);
  EXPECT_DOUBLE_EQ(model.clampedProgress(), 0.0);
}

TEST(LoadingScreenModel, AStatusTextReplacesTheNameAndAModelTextShowsTheChips) {
  LoadingScreenModel model;
  // 0.2499 is just below the second phase, so the id and icon stay those of the first, while the
  // text alone switches the chips on.
  model.setValues("Downloading Embedding Model…", 0.2499, false, 0, 0, std::nullopt);
  EXPECT_EQ(model.currentPhaseId(), "init");
  EXPECT_EQ(model.displayedPhaseName(), "Downloading Embedding Model…");
  EXPECT_EQ(model.displayedPhaseIcon(), "bolt.fill");
  EXPECT_TRUE(model.isModelLoadingPhase());
  EXPECT_EQ(model.modelChips(), (QStringList{"Vision", "Embeddings", "Scene Detection", "Reranking"}));
  model.setValues("Search warm-up done", 0.9, false, 0, 0, std::nullopt);
  EXPECT_FALSE(model.isModelLoadingPhase());
}

TEST(LoadingScreenModel, TheFirstRunPanelTexts) {
  struct Case {
    double estimate;
    double downloaded;
    QString explanation;
    std::optional<QString> gigabytes;
  };
  const QString start = "First-time setup — downloading the on-device AI";
  const QString end = ". One time; afterward Vantorel runs fully offline.";
  // The two texts round differently: an estimate of 2.5 reads "~3 GB" in the explanation but "2
  // GB" in the line. The downloaded amount is capped at the estimate, so 9.3 of 8 shows 8.0. A
  // zero on either side hides the line, and a zero estimate also drops the size from the
  // explanation.
  const std::vector<Case> cases{
      {7.5, 1.25, start + " (~8 GB)" + end, "≈ 1.2 / 8 GB"},    {2.5, 2.5, start + " (~3 GB)" + end, "≈ 2.5 / 2 GB"},
      {11.7, 3.51, start + " (~12 GB)" + end, "≈ 3.5 / 12 GB"}, {8, 9.3, start + " (~8 GB)" + end, "≈ 8.0 / 8 GB"},
      {8, 0, start + " (~8 GB)" + end, std::nullopt},           {0, 4, start + end, std::nullopt},
  };
  for (const Case& c : cases) {
    LoadingScreenModel model;
    model.setValues({}, 0.3, true, c.estimate, c.downloaded, std::nullopt);
    EXPECT_EQ(model.explanationText(), c.explanation) << c.estimate;
    EXPECT_EQ(model.showsGigabyteLine(), c.gigabytes.has_value()) << c.estimate << " " << c.downloaded;
    if (c.gigabytes) {
      EXPECT_EQ(model.gigabyteLine(), *c.gigabytes);
    }
  }
}

TEST(LoadingScreenModel, TheGigabyteLineIgnoresTheDesktopLocale) {
  testing::CommaDecimalLocale german;
  if (!german.active()) GTEST_SKIP() << "no comma-decimal locale can be had here";
  LoadingScreenModel model;
  // Formatting through the C locale settings would give "1,2" here.
  model.setValues({}, 0.3, true, 7.5, 1.25, std::nullopt);
  EXPECT_EQ(model.gigabyteLine(), "≈ 1.2 / 8 GB");
}

TEST(LoadingScreenModel, AnEmptyWarningStillShowsAndAnEmptyPhaseListRemovesTheSection) {
  LoadingScreenModel model;
  // A null QString still fills the optional, so the warning counts as present; only nullopt takes
  // it away.
  model.setValues({}, 0.3, true, 9, 1, QString());
  EXPECT_TRUE(model.hasDiskWarning());
  EXPECT_TRUE(model.diskWarningText().isEmpty());
  model.setValues({}, 0.3, true, 9, 1, std::nullopt);
  EXPECT_FALSE(model.hasDiskWarning());

  model.setPhases({});
  EXPECT_FALSE(model.hasPhaseSection());
  // With no phases the index stays 0 rather than -1, so it must not be used to index the list
  // unchecked.
  EXPECT_EQ(model.currentPhaseIndex(), 0);
  EXPECT_TRUE(model.phaseDots().isEmpty());
  EXPECT_TRUE(model.displayedPhaseName().isEmpty());
}

}  // namespace
}  // namespace vantorel::app
