/*
 * Plays the animated demonstrations of the onboarding cards as coroutines whose steps are
 * separated by script().sleep(). Each play() first resets its card, stops there if the card is
 * inactive, shows one still state if motion is reduced, and otherwise steps through its timeline.
 * The theatre and sync runs loop until cancelled; the search and director runs end by themselves.
 * Since cancelling resumes a run at its pending wait, the steps check cancelled() after a wait
 * before they touch the card again.
 */
#include "app/onboarding/onboarding_demos.h"

#include <QVariantMap>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/progress/motion_preference.h"

namespace vantorel::app {

using namespace std::chrono_literals;
using onboarding::DemoRun;

namespace onboarding {

QImage resourceStill(const QString& name) { return QImage(QStringLiteral(":/onboarding/%1.jpg").arg(name)); }

std::vector<QImage> theaterStills(const StillLookup& lookup) {
  static const std::array<const char*, 7> kOrder = {"OnbSceneFrame1",  "OnbResultThumb1", "OnbSceneFrame2",
                                                    "OnbResultThumb2", "OnbSceneFrame3",  "OnbResultThumb3",
                                                    "OnbSceneFrame4"};
  std::vector<QImage> stills;
  for (const char* name : kOrder) {
    QImage image = lookup ? lookup(QString::fromLatin1(name)) : QImage();
    if (!image.isNull()) stills.push_back(std::move(image));
  }
  return stills;
}

const QStringList& theaterDemoFiles() {
  static const QStringList files = {"coastal_drive_004.mov", "beach_sunset_017.mov", "cliff_drone_pass.mp4",
                                    "roadtrip_day2_041.mov", "steering_closeup.mov", "rooftop_dusk.mp4"};
  return files;
}

TheaterShown theaterShown(double percent) {
  const QStringList& files = theaterDemoFiles();
  TheaterShown shown;
  // Truncates, so a file counts only once fully passed: 62 percent of 12 is 7.44 and shows 7. At
  // the demo's ceiling of 96 percent it shows 11, so the run stops short of the total.
  shown.processedFiles = std::min(static_cast<int>(percent / 100 * kTheaterTotalFiles), kTheaterTotalFiles);
  // The names are spread evenly over the range: 62 percent of 6 gives index 3. At 100 percent the
  // index would be one past the end without the upper clamp.
  const int index = std::min(static_cast<int>(percent / 100 * static_cast<double>(files.size())),
                             static_cast<int>(files.size()) - 1);
  shown.currentFile = files.at(std::max(index, 0));
  if (percent < 18) {
    shown.stageLabel = QStringLiteral("Scanning folder");
    shown.stage = ProcessingStage::sceneExtraction;
  } else if (percent < 50) {
    shown.stageLabel = QStringLiteral("Scene extraction");
    shown.stage = ProcessingStage::sceneExtraction;
  } else if (percent < 82) {
    shown.stageLabel = QStringLiteral("Describing scenes");
    shown.stage = ProcessingStage::descriptionProcessing;
  } else {
    shown.stageLabel = QStringLiteral("Indexing library");
    shown.stage = ProcessingStage::indexingLibrary;
  }
  return shown;
}

QString syncCaption(bool platformPasskeys) {
  return platformPasskeys ? QStringLiteral("End-to-end encrypted · unlocked by your passkey")
                          : QStringLiteral("End-to-end encrypted · unlocked by your recovery passphrase");
}

}  // namespace onboarding

// --- The runner of every card.

OnboardingDemo::OnboardingDemo(std::shared_ptr<TimerSource> timers, QObject* parent)
    : QObject(parent), script_(std::move(timers)) {}

// Until componentComplete() a new value is stored and announced but starts no run, so properties
// set while QML builds the item don't each trigger one. Going inactive restarts too: that run
// resets the card and ends.
void OnboardingDemo::setIsActive(bool active) {
  if (active == isActive_) return;
  isActive_ = active;
  emit isActiveChanged();
  if (completed_) restart();
}

// play() only creates the suspended coroutine; its body begins inside start(), after the previous
// run has been cancelled, so the old run can't overwrite the new run's reset.
void OnboardingDemo::restart() { script_.start(play()); }

void OnboardingDemo::componentComplete() {
  completed_ = true;
  restart();
}

bool OnboardingDemo::reduceMotion() { return MotionPreference::shared().reduceMotion(); }

// --- The theatre.

TheaterDemo::TheaterDemo(QObject* parent)
    : TheaterDemo(ProgressServices::current().timers, onboarding::resourceStill, parent) {}

TheaterDemo::TheaterDemo(std::shared_ptr<TimerSource> timers, const onboarding::StillLookup& stills, QObject* parent)
    : OnboardingDemo(std::move(timers), parent) {
  for (QImage& image : onboarding::theaterStills(stills)) thumbnails_.append(QVariant::fromValue(std::move(image)));
}

QString TheaterDemo::processingStageRaw() const { return QString::fromUtf8(toRaw(stage_)); }

// All the values change before the single signal, so a binding never sees a count from one step
// beside a label from another.
void TheaterDemo::show(double percent) {
  const onboarding::TheaterShown shown = onboarding::theaterShown(percent);
  progress_ = percent;
  processedFiles_ = shown.processedFiles;
  currentFile_ = shown.currentFile;
  stageLabel_ = shown.stageLabel;
  stage_ = shown.stage;
  emit shownChanged();
}

DemoRun TheaterDemo::play() {
  // The stage keeps what it showed, so the label of the last run stays through the pause.
  progress_ = 0;
  processedFiles_ = 0;
  currentFile_ = onboarding::theaterDemoFiles().front();
  emit shownChanged();
  if (!isActive()) co_return;
  if (reduceMotion()) {
    show(62);
    co_return;
  }
  co_await script().sleep(400ms);
  while (!script().cancelled()) {
    if (progress_ < 96) {
      // From 0, steps of 1.4 reach about 95.2 after 68 and the 69th is clamped to 96, so the climb
      // takes some 7.6 s. The clamp keeps the last step from showing 96.6.
      show(std::min(progress_ + 1.4, 96.0));
      co_await script().sleep(110ms);
    } else {
      co_await script().sleep(1200ms);
      if (script().cancelled()) co_return;
      show(0);
      co_await script().sleep(400ms);
    }
  }
}

// --- The search card.

SearchDemo::SearchDemo(QObject* parent) : SearchDemo(ProgressServices::current().timers, parent) {}

SearchDemo::SearchDemo(std::shared_ptr<TimerSource> timers, QObject* parent)
    : OnboardingDemo(std::move(timers), parent) {}

QString SearchDemo::query() { return QStringLiteral("sunset drone shots"); }

QVariantList SearchDemo::results() const {
  struct Row {
    const char* image;
    QString title;
    const char* timecode;
    const char* tag;
  };
  // Three rows, matching the count of 3 that play() reveals. Titles are QStrings because one holds
  // a dash outside Latin-1; the other fields go through fromLatin1().
  static const std::array<Row, 3> kRows = {{
      {"OnbResultThumb1", QStringLiteral("Golden hour over the coast"), "00:42", "sunset"},
      {"OnbResultThumb2", QStringLiteral("Drone pass — sea cliffs"), "02:17", "aerial"},
      {"OnbResultThumb3", QStringLiteral("Dusk timelapse, rooftop"), "00:08", "timelapse"},
  }};
  QVariantList rows;
  for (const Row& row : kRows) {
    const QString image = QString::fromLatin1(row.image);
    rows.append(QVariantMap{{"image", image},
                            {"title", row.title},
                            {"timecode", QString::fromLatin1(row.timecode)},
                            {"tag", QString::fromLatin1(row.tag)}});
  }
  return rows;
}

void SearchDemo::setTypedText(const QString& text) {
  typedText_ = text;
  emit typedTextChanged();
}

// The spring flag is announced before the count, so a view reacting to the count already has the
// right animation.
void SearchDemo::setVisibleResults(int count, bool springs) {
  if (springs != revealSprings_) {
    revealSprings_ = springs;
    emit revealSpringsChanged();
  }
  visibleResults_ = count;
  emit visibleResultsChanged();
}

DemoRun SearchDemo::play() {
  setTypedText(QString());
  setVisibleResults(0, false);
  if (!isActive()) co_return;
  const QString text = query();
  if (reduceMotion()) {
    setTypedText(text);
    setVisibleResults(3, false);
    co_return;
  }
  co_await script().sleep(450ms);
  // Eighteen characters at 55 ms take 990 ms, so with the waits around them the first row appears
  // after about 1.7 s.
  for (const QChar character : text) {
    if (script().cancelled()) co_return;
    setTypedText(typedText_ + character);
    co_await script().sleep(55ms);
  }
  // No check is needed before this wait: a run cancelled during the last character parks here and
  // is freed by cancel().
  co_await script().sleep(250ms);
  for (int shown = 1; shown <= 3; ++shown) {
    if (script().cancelled()) co_return;
    setVisibleResults(shown, true);
    co_await script().sleep(200ms);
  }
}

// --- The director card.

DirectorDemo::DirectorDemo(QObject* parent) : DirectorDemo(ProgressServices::current().timers, parent) {}

DirectorDemo::DirectorDemo(std::shared_ptr<TimerSource> timers, QObject* parent)
    : OnboardingDemo(std::move(timers), parent) {}

QStringList DirectorDemo::sceneTimecodes() { return {"0:04", "0:11", "0:19", "0:26"}; }

void DirectorDemo::setPhase(int phase) {
  phase_ = phase;
  emit phaseChanged();
}

void DirectorDemo::setVisibleScenes(int count, bool springs) {
  if (springs != scenesSpring_) {
    scenesSpring_ = springs;
    emit scenesSpringChanged();
  }
  visibleScenes_ = count;
  emit visibleScenesChanged();
}

DemoRun DirectorDemo::play() {
  setPhase(0);
  setVisibleScenes(0, false);
  if (!isActive()) co_return;
  const int scenes = static_cast<int>(sceneTimecodes().size());
  if (reduceMotion()) {
    setPhase(4);
    setVisibleScenes(scenes, false);
    co_return;
  }
  // The entry at n - 1 is the wait before phase n, so phases 1 to 4 begin at 350, 950, 2250 and
  // 2650 ms. The first still follows phase 4 at once.
  static constexpr std::array<std::chrono::milliseconds, 4> kBeforePhase = {350ms, 600ms, 1300ms, 400ms};
  for (int next = 1; next <= 4; ++next) {
    co_await script().sleep(kBeforePhase[static_cast<size_t>(next - 1)]);
    if (script().cancelled()) co_return;
    setPhase(next);
  }
  for (int shown = 1; shown <= scenes; ++shown) {
    if (script().cancelled()) co_return;
    setVisibleScenes(shown, true);
    co_await script().sleep(140ms);
  }
}

// --- The sync card.

SyncDemo::SyncDemo(QObject* parent) : SyncDemo(ProgressServices::current().timers, parent) {}

SyncDemo::SyncDemo(std::shared_ptr<TimerSource> timers, QObject* parent) : OnboardingDemo(std::move(timers), parent) {}

void SyncDemo::setTravel(double travel, int ms) {
  if (ms != travelMs_) {
    travelMs_ = ms;
    emit travelAnimationChanged();
  }
  if (ms > 0 && travel == travel_) return;
  travel_ = travel;
  emit travelChanged();
}

void SyncDemo::setChipOpacity(double opacity, int ms, bool easesIn) {
  if (ms != chipOpacityMs_ || easesIn != chipFadeEasesIn_) {
    chipOpacityMs_ = ms;
    chipFadeEasesIn_ = easesIn;
    emit chipOpacityAnimationChanged();
  }
  if (ms > 0 && opacity == chipOpacity_) return;
  chipOpacity_ = opacity;
  emit chipOpacityChanged();
}

DemoRun SyncDemo::play() {
  legs_ = 0;
  setTravel(kMacSide, 0);
  setChipOpacity(0, 0, false);
  if (!isActive()) co_return;
  if (reduceMotion()) {
    // Zero is midway between the two sides at -60 and 60, so the chip rests in the centre.
    setTravel(0, 0);
    setChipOpacity(1, 0, false);
    co_return;
  }
  bool forward = true;
  co_await script().sleep(500ms);
  while (true) {
    if (script().cancelled()) co_return;
    // The leg count has no signal of its own; it is announced through travelChanged, which the 0
    // ms setTravel() below emits even when the position is unchanged. Counting after that call
    // would leave bindings one leg behind.
    ++legs_;
    setTravel(forward ? kMacSide : kPhoneSide, 0);
    setChipOpacity(1, 200, true);
    setTravel(forward ? kPhoneSide : kMacSide, 1500);
    // The 1500 ms glide ends 50 ms before this wait does. The 250 ms fade then fits within the 450
    // ms wait, so the chip is hidden before the next leg starts; one leg lasts 1550 + 450 = 2000
    // ms.
    co_await script().sleep(1550ms);
    if (script().cancelled()) co_return;
    setChipOpacity(0, 250, false);
    co_await script().sleep(450ms);
    forward = !forward;
  }
}

}  // namespace vantorel::app
