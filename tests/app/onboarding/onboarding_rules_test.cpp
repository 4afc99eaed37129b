/*
 * Checks the onboarding rules and the pager as plain values and objects, without a window. Tables
 * of cases go through the functions for reveals, springs and engine readings. The write test puts
 * settings bindings over a defaults file in a temporary directory and records the changed keys, so
 * both the stored values and the order of writes can be compared. The pager tests watch its
 * signals, because the direction must already be right when the selection is announced.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>

#include "app/onboarding/onboarding_pager.h"
#include "app/onboarding/onboarding_rules.h"
#include "app/progress/motion_preference.h"
#include "app/settings/settings_binding.h"
#include "app/shell/user_defaults.h"

namespace vantorel::app {
namespace {

using catalogkit::ModelTier;
using onboarding::RevealState;
using ValueType = SettingsBinding::ValueType;

// The setting is shared by the process; the destructor turns it off whatever it was before.
struct ReduceMotion {
  explicit ReduceMotion(bool on) { MotionPreference::shared().setReduceMotion(on); }
  ~ReduceMotion() { MotionPreference::shared().setReduceMotion(false); }
};

TEST(StaggeredRevealState, FollowsActivityAndReduceMotion) {
  const struct {
    bool active;
    bool reduce;
    double delay;
    // The four values, as the rows below use them, are opacity, how far down the item sits, the
    // delay, and whether it moves on a spring.
    RevealState expected;
  } cases[] = {
      // Shown after its delay; hidden 18 points low at once.
      {true, false, 0.15, {1, 0, 0.15, true}},
      {false, false, 0.15, {0, 18, 0, true}},
      {true, false, 0, {1, 0, 0, true}},
      // Under reduce motion: in place either way, no delay, no spring.
      {true, true, 0.15, {1, 0, 0, false}},
      {false, true, 0.15, {0, 0, 0, false}},
      // A negative delay waits for nothing.
      {true, false, -1, {1, 0, 0, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(onboarding::revealState(c.active, c.reduce, c.delay), c.expected)
        << "active " << c.active << " reduce " << c.reduce << " delay " << c.delay;
  }
}

TEST(FinalPageRows, RevealOneAfterAnotherATenthApartFromAQuarterSecond) {
  // 0.25 + 0.1 × i. The tolerance is there because such decimals have no exact binary form.
  const double expected[] = {0.25, 0.35, 0.45};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(onboarding::finalRowDelay(i), expected[i], 1e-12) << i;
}

// A spring of the given response settles in about that time: stepping Qt's rule for the given
// settings brings a unit move within 2 % after 1.5 responses, and not within a tenth of it.
TEST(SpringSettings, SettleInAboutTheirResponse) {
  // Naming std::pair once fixes the element type for the braced pairs after it.
  for (const auto& [response, damping] : {std::pair{0.5, 0.8}, {0.45, 0.85}, {0.4, 0.8}, {0.3, 0.8}}) {
    const onboarding::SpringSettings s = onboarding::springSettings(response, damping);
    double x = 0;
    double v = 0;
    // Starts from rest at each call, so the three checks are independent. Seconds become whole 16
    // ms ticks: 1.5 × 0.5 s is 46 ticks. The speed is updated first and the position moves with
    // the new speed; damping takes its share per tick, not per second.
    const auto at = [&](double seconds) {
      x = 0;
      v = 0;
      for (int tick = 0; tick < int(seconds / 0.016); ++tick) {
        v += s.spring * (1 - x) - s.damping * v;
        x += v * 0.016;
      }
      return x;
    };
    EXPECT_NEAR(at(1.5 * response), 1, 0.02) << response;
    EXPECT_LT(at(0.1 * response), 0.5) << response;
    EXPECT_LT(at(4 * response), 1.02) << "barely overshoots";
  }
}

TEST(EngineChoiceReadings, OnlyCloudSelectsTheCloudAndUnknownTiersReadMedium) {
  // The text must match exactly, case included; the empty text and "both" do not select the cloud
  // either.
  const struct {
    const char* text;
    bool cloud;
  } backends[] = {{"cloud", true}, {"local", false}, {"", false}, {"Cloud", false}, {"both", false}};
  for (const auto& b : backends) EXPECT_EQ(onboarding::cloudSelected(b.text), b.cloud) << b.text;

  const struct {
    const char* text;
    ModelTier tier;
  } tiers[] = {{"fast", ModelTier::fast},     {"medium", ModelTier::medium}, {"quality", ModelTier::quality},
               {"", ModelTier::medium},       {"Fast", ModelTier::medium},   {"ultra", ModelTier::medium}};
  for (const auto& t : tiers) EXPECT_EQ(onboarding::highlightedTier(t.text), t.tier) << t.text;
}

TEST(EngineChoiceReadings, CardNamesSayWhatTheyChooseAndWhetherSelected) {
  EXPECT_EQ(onboarding::cardAccessibleName("On-device", "processing", true), "On-device processing, selected");
  EXPECT_EQ(onboarding::cardAccessibleName("Cloud", "processing", false), "Cloud processing");
  EXPECT_EQ(onboarding::cardAccessibleName("Fast", "model", true), "Fast model, selected");
}

// The keys a press writes, in the order it writes them.
struct Writes {
  // receiver is the context of the connection, so once it is destroyed the lambda, which holds
  // this, is no longer called.
  explicit Writes(UserDefaults& defaults) {
    QObject::connect(&defaults.notifier(), &UserDefaultsNotifier::changed, &receiver,
                     [this](const QString& key) { keys << key; });
  }
  // Also serves below as an object that is not a binding.
  QObject receiver;
  QStringList keys;
};

TEST(EngineChoiceWrites, AnEnginePressWritesTheThreeBackendsInOrderAndATierPressBothTiers) {
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("defaults.json"));
  // Mixed start values: the description backend already says cloud and the director tier fast, yet
  // the presses must still report those keys, so a write is expected even where the value stays
  // the same.
  defaults.setValue("settings.cloud.descriptionBackend", "cloud");
  defaults.setValue("settings.cloud.embeddingBackend", "local");
  defaults.setValue("settings.cloud.folderPlannerBackend", "local");
  defaults.setValue("settings.model.processingTier", "quality");
  defaults.setValue("settings.model.directorTier", "fast");
  SettingsBinding description("settings.cloud.descriptionBackend", ValueType::Text, "local", defaults);
  SettingsBinding embedding("settings.cloud.embeddingBackend", ValueType::Text, "local", defaults);
  SettingsBinding planner("settings.cloud.folderPlannerBackend", ValueType::Text, "local", defaults);
  SettingsBinding processing("settings.model.processingTier", ValueType::Text, "medium", defaults);
  SettingsBinding director("settings.model.directorTier", ValueType::Text, "medium", defaults);
  Writes writes(defaults);

  for (bool cloud : {true, false}) {
    writes.keys.clear();
    onboarding::chooseEngine(description, embedding, planner, cloud);
    EXPECT_EQ(writes.keys, QStringList({"settings.cloud.descriptionBackend", "settings.cloud.embeddingBackend",
                                        "settings.cloud.folderPlannerBackend"}));
    const QString value = cloud ? "cloud" : "local";
    for (const char* key : {"settings.cloud.descriptionBackend", "settings.cloud.embeddingBackend",
                            "settings.cloud.folderPlannerBackend"}) {
      EXPECT_EQ(defaults.stringValue(key), std::optional<QString>(value)) << key;
    }
  }
  writes.keys.clear();
  onboarding::chooseTier(processing, director, ModelTier::fast);
  EXPECT_EQ(writes.keys, QStringList({"settings.model.processingTier", "settings.model.directorTier"}));
  EXPECT_EQ(defaults.stringValue("settings.model.processingTier"), std::optional<QString>("fast"));
  EXPECT_EQ(defaults.stringValue("settings.model.directorTier"), std::optional<QString>("fast"));
  // Neither press touches the other engine keys.
  for (const char* key : {"settings.cloud.searchBackend", "settings.cloud.embeddingMode", "settings.model.tier"}) {
    EXPECT_FALSE(defaults.contains(key)) << key;
  }

  // From QML: an unknown tier or something that is not a binding writes nothing.
  OnboardingRules rules;
  writes.keys.clear();
  // Reading is lenient and takes "ultra" as medium, but writing refuses it. In the next two calls
  // one argument is unusable, and the good bindings must stay unwritten too, so a choice is stored
  // whole or not at all.
  rules.chooseTier(&processing, &director, "ultra");
  rules.chooseTier(&processing, &writes.receiver, "medium");
  rules.chooseEngine(&description, nullptr, &planner, true);
  EXPECT_TRUE(writes.keys.isEmpty());
}

// --- The pager's moves.

TEST(OnboardingPager, ClampsItsTargetAndSetsTheDirectionFirst) {
  // Targets are clamped to 0..6 before they are compared with the shown page: from 6, 100 becomes
  // 6, which is no move and so counts as going back.
  const struct {
    int from;
    int target;
    int selection;
    bool forward;
  } cases[] = {
      {0, -1, 0, false}, {0, 9, 6, true}, {3, 3, 3, false},  // the shown page counts as going back
      {3, 1, 1, false},  {1, 4, 4, true}, {6, 100, 6, false}, {4, -100, 0, false},
  };
  for (const auto& c : cases) {
    OnboardingPager pager;
    pager.goToPage(c.from);
    QSignalSpy moved(&pager, &OnboardingPager::selectionChanged);
    // Starts as the wrong answer, so the check passes only if the slot ran and read the right
    // direction.
    bool forwardWhenMoved = !c.forward;
    QObject::connect(&pager, &OnboardingPager::selectionChanged, [&] { forwardWhenMoved = pager.goingForward(); });
    pager.goToPage(c.target);
    EXPECT_EQ(pager.selection(), c.selection) << c.from << " -> " << c.target;
    EXPECT_EQ(pager.goingForward(), c.forward) << c.from << " -> " << c.target;
    EXPECT_EQ(moved.count(), c.selection == c.from ? 0 : 1) << c.from << " -> " << c.target;
    if (moved.count()) {
      EXPECT_EQ(forwardWhenMoved, c.forward) << "the direction is known when the page changes";
    }
  }
}

TEST(OnboardingPager, BackStopsAtTheFirstPageSkipNeverFinishesAndTheLastPageFinishesPerPress) {
  OnboardingPager pager;
  QSignalSpy finished(&pager, &OnboardingPager::finished);
  pager.goBack();
  EXPECT_EQ(pager.selection(), 0);
  // Five steps end on page 5, one before the last, so finishing is not involved yet.
  for (int i = 1; i <= 5; ++i) {
    pager.advance();
    EXPECT_EQ(pager.selection(), i);
    EXPECT_TRUE(pager.goingForward());
  }
  pager.goBack();
  EXPECT_EQ(pager.selection(), 4);
  EXPECT_FALSE(pager.goingForward());
  pager.skip();
  EXPECT_EQ(pager.selection(), 6);
  EXPECT_TRUE(pager.onLastPage());
  EXPECT_EQ(finished.count(), 0);
  pager.skip();
  EXPECT_EQ(finished.count(), 0) << "Skip on the last page still does not finish";
  // Each press on the last page emits finished again while the selection stays at 6, so a listener
  // can be called more than once.
  pager.advance();
  pager.advance();
  EXPECT_EQ(finished.count(), 2);
  EXPECT_EQ(pager.selection(), 6);
}

TEST(OnboardingPager, AMoveSpringsUnlessReduceMotionIsOnAtTheTimeOfTheMove) {
  OnboardingPager pager;
  pager.advance();
  EXPECT_TRUE(pager.animated());
  {
    // The setting counts at the time of the move: with it on the step is not animated, and once
    // the block ends and turns it off the next move springs.
    ReduceMotion on(true);
    pager.advance();
    EXPECT_FALSE(pager.animated());
  }
  pager.goBack();
  EXPECT_TRUE(pager.animated());
}

}  // namespace
}  // namespace vantorel::app
