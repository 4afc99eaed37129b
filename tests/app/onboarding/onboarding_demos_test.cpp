/*
 * Runs the demonstration scripts without any QML and checks when their values change, during a
 * run, on leaving and under reduce motion. Slots record values with the clock's time as the
 * signals arrive, and the tests then measure the gaps between entries: a wait may end up to kLate
 * late but not early. Timer counts taken before and after show whether a cancelled, finished or
 * destroyed run left a wait behind.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>
#include <vector>

#include "app/onboarding/onboarding_demos.h"
#include "app/progress/motion_preference.h"
#include "test_clock.h"

namespace vantorel::app {
namespace {

using onboarding::DemoScript;

// The destructor writes false whatever was set before. Some tests create it halfway, after runs
// with full motion; from there to the end of the scope an activation gives the still result.
struct ReduceMotion {
  explicit ReduceMotion(bool on) { MotionPreference::shared().setReduceMotion(on); }
  ~ReduceMotion() { MotionPreference::shared().setReduceMotion(false); }
};

int liveTimers() { return TimerSource::animationTimers()->liveTimers(); }

// The animation clock, stepped in frames of 5 ms; every wait of a script is a timer on it.
struct Clock {
  testing::TestClock clock;
  int now() const { return static_cast<int>(clock.elapsed()); }
  void advance(int ms) {
    for (int t = 0; t < ms; t += 5) clock.advance(5);
  }
  // Steps until `done` holds or `limit` ms have passed; false if it never held.
  template <typename Done>
  bool advanceUntil(Done done, int limit) {
    // Tests before stepping, so a condition that already holds costs no time, and once more after
    // the last step.
    for (int t = 0; t < limit; t += 5) {
      if (done()) return true;
      clock.advance(5);
    }
    return done();
  }
};

// A value of a demo recorded at every announcement, with the clock's time.
template <typename T>
struct Timeline {
  struct Entry {
    int at;
    T value;
  };
  // In order of arrival. An activation can announce its start values too, so index 0 is often that
  // entry and the script's first change is index 1.
  std::vector<Entry> entries;
};

// Each wait may end up to a few frames late on a loaded machine's clock; never early.
constexpr int kLate = 20;

// --- The theatre.

TEST(TheaterDemoMapping, ProgressValuesShowTheirFilesFileNameAndStage) {
  struct Row {
    double percent;
    int files;
    const char* file;
    const char* label;
    ProcessingStage stage;
  };
  // Files are the whole part of percent × 12 / 100: 17.9 gives 2.148, so 2, and 96 gives 11.52, so
  // 11. The pair 17.9 and 18 sits on either side of a label change that leaves the stage as it
  // was, since these rows have four labels but three stages.
  const Row rows[] = {
      {0, 0, "coastal_drive_004.mov", "Scanning folder", ProcessingStage::sceneExtraction},
      {17.9, 2, "beach_sunset_017.mov", "Scanning folder", ProcessingStage::sceneExtraction},
      {18, 2, "beach_sunset_017.mov", "Scene extraction", ProcessingStage::sceneExtraction},
      {50, 6, "roadtrip_day2_041.mov", "Describing scenes", ProcessingStage::descriptionProcessing},
      {62, 7, "roadtrip_day2_041.mov", "Describing scenes", ProcessingStage::descriptionProcessing},
      {82, 9, "steering_closeup.mov", "Indexing library", ProcessingStage::indexingLibrary},
      {96, 11, "rooftop_dusk.mp4", "Indexing library", ProcessingStage::indexingLibrary},
  };
  for (const Row& row : rows) {
    const onboarding::TheaterShown shown = onboarding::theaterShown(row.percent);
    EXPECT_EQ(shown.processedFiles, row.files) << row.percent;
    EXPECT_EQ(shown.currentFile, row.file) << row.percent;
    EXPECT_EQ(shown.stageLabel, row.label) << row.percent;
    EXPECT_EQ(shown.stage, row.stage) << row.percent;
  }
}

TEST(TheaterDemoStills, MissingOrUnreadableStillsAreSkippedAndTheShippedOnesAllLoad) {
  // Each still made recognisable by its width: its place in the theatre's order, plus one.
  const QStringList order = {"OnbSceneFrame1",  "OnbResultThumb1", "OnbSceneFrame2", "OnbResultThumb2",
                             "OnbSceneFrame3", "OnbResultThumb3", "OnbSceneFrame4"};
  // Three names give null images, at indexes 1, 3 and 5, so the widths left are index + 1 of the
  // others: 1, 3, 5 and 7.
  const auto lookup = [&order](const QString& name) {
    if (name.startsWith("OnbResultThumb")) return QImage();  // missing or unreadable
    QImage image(static_cast<int>(order.indexOf(name)) + 1, 1, QImage::Format_RGB32);
    image.fill(Qt::red);
    return image;
  };
  std::vector<int> widths;
  for (const QImage& image : onboarding::theaterStills(lookup)) widths.push_back(image.width());
  EXPECT_EQ(widths, (std::vector<int>{1, 3, 5, 7})) << "the four frames, in the listed order";
  EXPECT_TRUE(onboarding::theaterStills({}).empty());

  // The stills the application ships: seven real JPEG files, all readable.
  for (const QString& name : order) {
    const QImage still = onboarding::resourceStill(name);
    EXPECT_FALSE(still.isNull()) << name.toStdString();
    EXPECT_GE(still.width(), 200) << name.toStdString();
  }
  TheaterDemo demo;
  EXPECT_EQ(demo.thumbnails().size(), 7);
  EXPECT_TRUE(onboarding::resourceStill("OnbSceneFrame9").isNull());
}

TEST(TheaterDemoRun, ACycleIsSixtyNineStepsAHoldAndAPauseAndNeverReachesOneHundred) {
  Clock clock;
  const int timersBefore = liveTimers();
  TheaterDemo demo(TimerSource::animationTimers(), {});
  Timeline<double> progress;
  std::vector<int> files;
  QObject::connect(&demo, &TheaterDemo::shownChanged, [&] {
    progress.entries.push_back({clock.now(), demo.progress()});
    files.push_back(demo.processedFiles());
  });
  demo.setIsActive(true);
  const int start = clock.now();
  ASSERT_FALSE(progress.entries.empty());
  EXPECT_DOUBLE_EQ(demo.progress(), 0);
  EXPECT_EQ(demo.currentFile(), "coastal_drive_004.mov");
  EXPECT_EQ(demo.stageLabel(), "Scanning folder");
  EXPECT_EQ(demo.totalFiles(), 12);

  // One full cycle, the second cycle's opening steps and 400 ms of slack for late waits: 10320 ms
  // in all.
  clock.advance(400 + 69 * 110 + 1200 + 400 + 3 * 110 + 400);
  // The entries after the start: 69 rising steps, the reset to 0, then the next cycle.
  std::vector<Timeline<double>::Entry> steps(progress.entries.begin() + 1, progress.entries.end());
  ASSERT_GE(steps.size(), 71u);
  EXPECT_GE(steps[0].at - start, 400);
  EXPECT_LE(steps[0].at - start, 400 + kLate);
  EXPECT_NEAR(steps[0].value, 1.4, 1e-9);
  // 68 steps of 1.4 make 95.2; the last is cut to 0.8 so that it stops at exactly 96.
  for (size_t i = 1; i < 69; ++i) {
    EXPECT_NEAR(steps[i].value - steps[i - 1].value, i == 68 ? 0.8 : 1.4, 1e-9) << i;
    EXPECT_GE(steps[i].at - steps[i - 1].at, 110) << i;
    EXPECT_LE(steps[i].at - steps[i - 1].at, 110 + kLate) << i;
  }
  EXPECT_DOUBLE_EQ(steps[68].value, 96);
  EXPECT_EQ(demo.thumbnails().size(), 0);
  // Held at 96 for 0.11 + 1.2 s, then 0 for 0.4 s.
  EXPECT_DOUBLE_EQ(steps[69].value, 0);
  // The last rise is followed by its own 110 ms wait and then by the 1200 ms hold. Two waits can
  // both be late, hence twice kLate.
  EXPECT_GE(steps[69].at - steps[68].at, 1310);
  EXPECT_LE(steps[69].at - steps[68].at, 1310 + 2 * kLate);
  EXPECT_NEAR(steps[70].value, 1.4, 1e-9);
  const int cycle = steps[70].at - steps[0].at;
  // 69 × 110 + 1200 + 400 = 9190. The upper bound allows 10 ms per wait on average, tighter than
  // kLate for a single one.
  EXPECT_GE(cycle, 9190);
  EXPECT_LE(cycle, 9190 + 72 * 10) << "about 9.2 s";
  for (const auto& entry : progress.entries) EXPECT_LE(entry.value, 96.0);
  for (int count : files) EXPECT_LE(count, 11);

  // Leaving mid-run: back to the start at once, the stage as it was, and still from then on.
  const QString stage = demo.stageLabel();
  demo.setIsActive(false);
  EXPECT_DOUBLE_EQ(demo.progress(), 0);
  EXPECT_EQ(demo.processedFiles(), 0);
  EXPECT_EQ(demo.currentFile(), "coastal_drive_004.mov");
  EXPECT_EQ(demo.stageLabel(), stage);
  EXPECT_EQ(liveTimers(), timersBefore);
  const size_t entries = progress.entries.size();
  // Longer than the hold and the pause together, so a wait that survived would have fired.
  clock.advance(3000);
  EXPECT_EQ(progress.entries.size(), entries) << "a cancelled run never changes the page again";
}

TEST(TheaterDemoRun, QuickBackAndForthLeavesOneRunAndReduceMotionShowsTheStillFrame) {
  Clock clock;
  const int timersBefore = liveTimers();
  {
    TheaterDemo demo(TimerSource::animationTimers(), {});
    demo.setIsActive(true);
    clock.advance(700);
    // The first run has already stepped by 700 ms. The later ones last 35 ms, far less than their
    // 400 ms opening wait, so they are cancelled within that wait, except the last, which stays
    // on.
    for (int i = 0; i < 5; ++i) {
      demo.setIsActive(false);
      clock.advance(5);
      demo.setIsActive(true);
      clock.advance(35);
    }
    EXPECT_EQ(liveTimers(), timersBefore + 1) << "one wait pending, of one run";
    // The last run alone: its first step 0.4 s in, then one step of 1.4 every 0.11 s.
    EXPECT_TRUE(clock.advanceUntil([&] { return demo.progress() > 0; }, 400));
    clock.advance(1100);
    // Ten more steps fit into 1100 ms, which makes 11 with the first, or 15.4; the tolerance lets
    // one step be missing.
    EXPECT_NEAR(demo.progress(), 11 * 1.4, 1.41);
  }
  EXPECT_EQ(liveTimers(), timersBefore) << "destroyed mid-wait, nothing left";
  EXPECT_EQ(DemoScript::liveScripts(), 0);

  ReduceMotion reduce(true);
  TheaterDemo still(TimerSource::animationTimers(), {});
  QSignalSpy shown(&still, &TheaterDemo::shownChanged);
  still.setIsActive(true);
  EXPECT_DOUBLE_EQ(still.progress(), 62);
  EXPECT_EQ(still.processedFiles(), 7);
  EXPECT_EQ(still.currentFile(), "roadtrip_day2_041.mov");
  EXPECT_EQ(still.stageLabel(), "Describing scenes");
  EXPECT_EQ(still.processingStage(), ProcessingStage::descriptionProcessing);
  EXPECT_EQ(liveTimers(), timersBefore);
  // The activation announces changes of its own, so the count is taken after it and must then
  // stand still.
  const qsizetype changes = shown.count();
  clock.advance(2000);
  EXPECT_EQ(shown.count(), changes) << "still";
}

// --- The search card.

TEST(SearchDemoRun, TypesTheQueryAfterAPauseThenRevealsTheRowsAndPlaysOncePerActivation) {
  Clock clock;
  const int timersBefore = liveTimers();
  SearchDemo demo(TimerSource::animationTimers());
  Timeline<int> typed;
  Timeline<int> rows;
  QObject::connect(&demo, &SearchDemo::typedTextChanged,
                   [&] { typed.entries.push_back({clock.now(), static_cast<int>(demo.typedText().size())}); });
  QObject::connect(&demo, &SearchDemo::visibleResultsChanged,
                   [&] { rows.entries.push_back({clock.now(), demo.visibleResults()}); });
  EXPECT_EQ(SearchDemo::query().size(), 18);
  ASSERT_EQ(demo.results().size(), 3);
  EXPECT_EQ(demo.results()[1].toMap()["title"].toString(), "Drone pass — sea cliffs");

  demo.setIsActive(true);
  const int start = clock.now();
  // The last row is due at 450 + 18 × 55 + 250 + 2 × 200 = 2090 ms, and the rest is room for
  // lateness.
  clock.advance(2600);
  EXPECT_EQ(demo.typedText(), "sunset drone shots");
  EXPECT_EQ(demo.visibleResults(), 3);
  EXPECT_TRUE(demo.revealSprings());
  EXPECT_EQ(liveTimers(), timersBefore) << "the run is over";

  // Characters one at a time from 0.45 s, 55 ms apart; the last one in by 0.45 + 18 × 0.055 s.
  std::vector<Timeline<int>::Entry> chars(typed.entries.end() - 18, typed.entries.end());
  EXPECT_GE(chars[0].at - start, 450);
  EXPECT_LE(chars[0].at - start, 450 + kLate);
  for (size_t i = 0; i < 18; ++i) EXPECT_EQ(chars[i].value, static_cast<int>(i) + 1);
  for (size_t i = 1; i < 18; ++i) {
    EXPECT_GE(chars[i].at - chars[i - 1].at, 55);
    EXPECT_LE(chars[i].at - chars[i - 1].at, 55 + kLate);
  }
  EXPECT_LE(chars[17].at - start, 450 + 18 * 55 + kLate);
  // The rows 0.25 s after the last wait, 0.2 s apart, all three by about 2.3 s.
  std::vector<Timeline<int>::Entry> reveals(rows.entries.end() - 3, rows.entries.end());
  // The last character has its own 55 ms wait before the 250 ms pause begins: typed at 1385, first
  // row at 1690 when nothing is late.
  EXPECT_GE(reveals[0].at - chars[17].at, 55 + 250);
  EXPECT_LE(reveals[0].at - chars[17].at, 55 + 250 + 2 * kLate);
  EXPECT_GE(reveals[2].at - reveals[0].at, 400);
  EXPECT_LE(reveals[2].at - start, 2300);

  // Leaving while typing: empty and no rows at once; the next run starts with the pause.
  demo.setIsActive(false);
  demo.setIsActive(true);
  // About seven characters in: (800 - 450) / 55 is 6.4, and the first comes at 450 itself. Both
  // checks below are needed to prove that the run is cut off in the middle of typing.
  clock.advance(800);
  ASSERT_FALSE(demo.typedText().isEmpty());
  ASSERT_LT(demo.typedText().size(), 18);
  demo.setIsActive(false);
  EXPECT_EQ(demo.typedText(), "");
  EXPECT_EQ(demo.visibleResults(), 0);
  EXPECT_FALSE(demo.revealSprings()) << "a reset does not spring";
  clock.advance(2500);
  EXPECT_EQ(demo.typedText(), "");
  demo.setIsActive(true);
  // Stops 30 ms short of the pause; the last line then allows those 30 and one late wait.
  clock.advance(420);
  EXPECT_EQ(demo.typedText(), "") << "the 0.45 s pause first";
  EXPECT_TRUE(clock.advanceUntil([&] { return demo.typedText() == "s"; }, 30 + kLate));
}

TEST(SearchDemoRun, ReduceMotionShowsTheFinalStateAtOnceAndAnInactiveCardStaysEmpty) {
  Clock clock;
  const int timersBefore = liveTimers();
  SearchDemo idle(TimerSource::animationTimers());
  idle.restart();  // as on coming on screen, inactive
  clock.advance(3000);
  EXPECT_EQ(idle.typedText(), "");
  EXPECT_EQ(idle.visibleResults(), 0);

  ReduceMotion reduce(true);
  SearchDemo demo(TimerSource::animationTimers());
  demo.setIsActive(true);
  EXPECT_EQ(demo.typedText(), "sunset drone shots");
  EXPECT_EQ(demo.visibleResults(), 3);
  EXPECT_FALSE(demo.revealSprings());
  EXPECT_EQ(liveTimers(), timersBefore);
}

// --- The director card.

TEST(DirectorDemoRun, PhasesFollowTheirWaitsThenFourStillsAndACancelInPhaseTwoNeverReplies) {
  Clock clock;
  DirectorDemo demo(TimerSource::animationTimers());
  Timeline<int> phases;
  Timeline<int> scenes;
  QObject::connect(&demo, &DirectorDemo::phaseChanged, [&] { phases.entries.push_back({clock.now(), demo.phase()}); });
  QObject::connect(&demo, &DirectorDemo::visibleScenesChanged,
                   [&] { scenes.entries.push_back({clock.now(), demo.visibleScenes()}); });
  EXPECT_EQ(DirectorDemo::sceneTimecodes(), QStringList({"0:04", "0:11", "0:19", "0:26"}));
  demo.setIsActive(true);
  const int start = clock.now();
  clock.advance(3600);
  ASSERT_EQ(phases.entries.size(), 5u);
  // Added up, the phases are due at 350, 950, 2250 and 2650 ms. Lateness adds up too, so phase i
  // may be i × kLate late: phase 4 by 2730.
  const int waits[] = {350, 600, 1300, 400};
  int elapsed = 0;
  for (size_t i = 1; i < 5; ++i) {
    elapsed += waits[i - 1];
    EXPECT_EQ(phases.entries[i].value, static_cast<int>(i));
    EXPECT_GE(phases.entries[i].at - start, elapsed) << "phase " << i;
    EXPECT_LE(phases.entries[i].at - start, elapsed + static_cast<int>(i) * kLate) << "phase " << i;
  }
  ASSERT_EQ(scenes.entries.size(), 5u);
  EXPECT_EQ(scenes.entries[1].at, phases.entries[4].at) << "the first still with phase 4";
  for (size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(scenes.entries[i].value, static_cast<int>(i));
    EXPECT_GE(scenes.entries[i].at - scenes.entries[i - 1].at, 140);
    EXPECT_LE(scenes.entries[i].at - scenes.entries[i - 1].at, 140 + kLate);
  }
  EXPECT_TRUE(demo.scenesSpring());

  // Again, and away while the typing indicator shows: phase 0 at once and no reply in that run.
  demo.setIsActive(false);
  demo.setIsActive(true);
  // Phase 2 is due at 950. Another 500 ms leaves about 800 of the 1300 ms wait, so the cancel
  // falls in the middle of it.
  ASSERT_TRUE(clock.advanceUntil([&] { return demo.phase() == 2; }, 1200));
  clock.advance(500);
  demo.setIsActive(false);
  EXPECT_EQ(demo.phase(), 0);
  EXPECT_EQ(demo.visibleScenes(), 0);
  // Drops the reset to 0 made by leaving, so whatever appears from here comes from the cancelled
  // run.
  phases.entries.clear();
  clock.advance(3000);
  EXPECT_TRUE(phases.entries.empty()) << "the cancelled run never reaches phase 3";
  EXPECT_EQ(demo.phase(), 0);

  // The demo was built before the setting changed, so it has to go by the setting at activation.
  ReduceMotion reduce(true);
  demo.setIsActive(true);
  EXPECT_EQ(demo.phase(), 4);
  EXPECT_EQ(demo.visibleScenes(), 4);
  EXPECT_FALSE(demo.scenesSpring());
}

// --- The sync card.

TEST(SyncDemoRun, LegsAlternateFromTheMacSideFirstAndLeavingHidesTheStillAtTheMacAtOnce) {
  Clock clock;
  const int timersBefore = liveTimers();
  SyncDemo demo(TimerSource::animationTimers());
  // One announced target: where the still goes and over how many milliseconds. 0 means it is put
  // there without a glide.
  struct Move {
    int at;
    double travel;
    int ms;
  };
  std::vector<Move> moves;
  Timeline<double> fades;
  QObject::connect(&demo, &SyncDemo::travelChanged,
                   [&] { moves.push_back({clock.now(), demo.travel(), demo.travelMs()}); });
  // Packs two values into one number: opacity 1 over 200 ms is 1200, opacity 0 over 250 ms is 250.
  // This works while durations stay below 1000.
  QObject::connect(&demo, &SyncDemo::chipOpacityChanged,
                   [&] { fades.entries.push_back({clock.now(), demo.chipOpacity() * 1000 + demo.chipOpacityMs()}); });
  demo.setIsActive(true);
  const int start = clock.now();
  EXPECT_DOUBLE_EQ(demo.travel(), -60);
  EXPECT_DOUBLE_EQ(demo.chipOpacity(), 0);
  // The legs are due at 500, 2500, 4500, 6500 and 8500 ms; 8600 ends in the fifth.
  clock.advance(500 + 4 * 2000 + 100);
  EXPECT_EQ(demo.legs(), 5);
  // Each leg: a glide of 1.5 s to the far side, after the still is put at the near one.
  std::vector<Move> glides;
  for (const Move& move : moves) {
    if (move.ms == 1500) glides.push_back(move);
  }
  ASSERT_EQ(glides.size(), 5u);
  for (size_t i = 0; i < glides.size(); ++i) {
    EXPECT_DOUBLE_EQ(glides[i].travel, i % 2 == 0 ? 60 : -60) << "leg " << i + 1;
    const int due = 500 + static_cast<int>(i) * 2000;
    EXPECT_GE(glides[i].at - start, due) << "leg " << i + 1;
    // Allows two late waits per leg, adding up from leg to leg: leg 5 is due at 8500 and accepted
    // until 8700.
    EXPECT_LE(glides[i].at - start, due + static_cast<int>(i + 1) * 2 * kLate) << "leg " << i + 1;
  }
  // Fade in over 0.2 s with each glide, out over 0.25 s 1.55 s later.
  ASSERT_GE(fades.entries.size(), 9u);
  EXPECT_DOUBLE_EQ(fades.entries[1].value, 1000 + 200);
  EXPECT_DOUBLE_EQ(fades.entries[2].value, 0 + 250);
  EXPECT_GE(fades.entries[2].at - fades.entries[1].at, 1550);
  EXPECT_LE(fades.entries[2].at - fades.entries[1].at, 1550 + kLate);

  // Mid-glide of the fifth leg (iPhone-bound): hidden at the Mac side, with no animation, at once.
  demo.setIsActive(false);
  EXPECT_DOUBLE_EQ(demo.travel(), -60);
  EXPECT_EQ(demo.travelMs(), 0);
  EXPECT_DOUBLE_EQ(demo.chipOpacity(), 0);
  EXPECT_EQ(demo.chipOpacityMs(), 0);
  EXPECT_EQ(liveTimers(), timersBefore);

  // Leave in a backward leg; the next activation still starts from the Mac after 0.5 s.
  demo.setIsActive(true);
  // Leg 2 is due at 2500, so this is about 300 ms into the way back, with the still gliding to the
  // Mac.
  clock.advance(500 + 2000 + 300);
  ASSERT_EQ(demo.legs(), 2);
  demo.setIsActive(false);
  moves.clear();
  demo.setIsActive(true);
  // 480 is before the end of the 500 ms wait and 580 after it; the leg count starts again from 0
  // with the activation.
  clock.advance(480);
  EXPECT_EQ(demo.legs(), 0);
  clock.advance(100);
  ASSERT_EQ(demo.legs(), 1);
  EXPECT_DOUBLE_EQ(demo.travel(), 60);
  ASSERT_GE(moves.size(), 2u);
  // The entry before the glide is the placement at the near side, which proves the leg did not
  // start from where the earlier run was left.
  EXPECT_DOUBLE_EQ(moves[moves.size() - 2].travel, -60) << "from the Mac";
}

TEST(SyncDemoRun, ReduceMotionRestsTheStillOverTheLockAndTheCaptionNamesWhatUnlocks) {
  Clock clock;
  const int timersBefore = liveTimers();
  ReduceMotion reduce(true);
  SyncDemo demo(TimerSource::animationTimers());
  demo.setIsActive(true);
  EXPECT_DOUBLE_EQ(demo.travel(), 0);
  EXPECT_DOUBLE_EQ(demo.chipOpacity(), 1);
  EXPECT_EQ(demo.travelMs(), 0);
  EXPECT_EQ(liveTimers(), timersBefore);
  clock.advance(3000);
  EXPECT_DOUBLE_EQ(demo.travel(), 0);

  EXPECT_EQ(onboarding::syncCaption(false), "End-to-end encrypted · unlocked by your recovery passphrase");
  EXPECT_EQ(onboarding::syncCaption(true), "End-to-end encrypted · unlocked by your passkey");
}

}  // namespace
}  // namespace vantorel::app
