#pragma once

#include <QImage>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <vector>

#include "app/onboarding/demo_script.h"
#include "app/shell/main_window_records.h"

namespace vantorel::app {

namespace onboarding {

// The demonstration stills shipped with the application, by name ("OnbSceneFrame1"); a null
// image when there is none or it cannot be read.
using StillLookup = std::function<QImage(const QString& name)>;
QImage resourceStill(const QString& name);

// The theatre's stills in the order it shows them, leaving out those that do not load.
std::vector<QImage> theaterStills(const StillLookup& lookup);

inline constexpr int kTheaterTotalFiles = 12;
const QStringList& theaterDemoFiles();

// What the theatre shows for a progress value between 0 and 96 percent.
struct TheaterShown {
  int processedFiles = 0;
  QString currentFile;
  QString stageLabel;
  ProcessingStage stage = ProcessingStage::sceneExtraction;
  bool operator==(const TheaterShown&) const = default;
};
TheaterShown theaterShown(double percent);

// The sync card's caption: it names the passkey only where the platform has one to offer.
QString syncCaption(bool platformPasskeys);

}  // namespace onboarding

// Base of the demonstration cards: one scripted run per change of `isActive`, the first when the
// card's item is complete. The object belongs to its card's item, so the run stops with it.
class OnboardingDemo : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ANONYMOUS
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(bool isActive READ isActive WRITE setIsActive NOTIFY isActiveChanged)

 public:
  OnboardingDemo(std::shared_ptr<TimerSource> timers, QObject* parent);

  bool isActive() const { return isActive_; }
  void setIsActive(bool active);
  // Starts a new run now (what completing the item and every change of `isActive` do).
  void restart();

  void classBegin() override { completed_ = false; }
  void componentComplete() override;

 signals:
  void isActiveChanged();

 protected:
  virtual onboarding::DemoRun play() = 0;
  onboarding::DemoScript& script() { return script_; }
  static bool reduceMotion();

 private:
  onboarding::DemoScript script_;
  bool isActive_ = false;
  bool completed_ = true;
};

// The theatre page's scripted processing run over six made-up clips of a library of twelve.
class TheaterDemo : public OnboardingDemo {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double progress READ progress NOTIFY shownChanged)
  Q_PROPERTY(int processedFiles READ processedFiles NOTIFY shownChanged)
  Q_PROPERTY(QString currentFile READ currentFile NOTIFY shownChanged)
  Q_PROPERTY(QString stageLabel READ stageLabel NOTIFY shownChanged)
  Q_PROPERTY(QString processingStage READ processingStageRaw NOTIFY shownChanged)
  Q_PROPERTY(int totalFiles READ totalFiles CONSTANT)
  Q_PROPERTY(QVariantList thumbnails READ thumbnails CONSTANT)

 public:
  explicit TheaterDemo(QObject* parent = nullptr);
  TheaterDemo(std::shared_ptr<TimerSource> timers, const onboarding::StillLookup& stills, QObject* parent = nullptr);

  double progress() const { return progress_; }
  int processedFiles() const { return processedFiles_; }
  QString currentFile() const { return currentFile_; }
  QString stageLabel() const { return stageLabel_; }
  ProcessingStage processingStage() const { return stage_; }
  QString processingStageRaw() const;
  int totalFiles() const { return onboarding::kTheaterTotalFiles; }
  QVariantList thumbnails() const { return thumbnails_; }

 signals:
  void shownChanged();

 private:
  onboarding::DemoRun play() override;
  void show(double percent);

  double progress_ = 0;
  int processedFiles_ = 0;
  QString currentFile_;
  QString stageLabel_ = QStringLiteral("Scanning folder");
  ProcessingStage stage_ = ProcessingStage::sceneExtraction;
  QVariantList thumbnails_;
};

// The search card: the query typed a character at a time, then the three result rows.
class SearchDemo : public OnboardingDemo {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString typedText READ typedText NOTIFY typedTextChanged)
  Q_PROPERTY(int visibleResults READ visibleResults NOTIFY visibleResultsChanged)
  // Whether the latest change of `visibleResults` was a reveal, which springs.
  Q_PROPERTY(bool revealSprings READ revealSprings NOTIFY revealSpringsChanged)
  Q_PROPERTY(QString query READ query CONSTANT)
  // {image, title, timecode, tag} per row.
  Q_PROPERTY(QVariantList results READ results CONSTANT)

 public:
  explicit SearchDemo(QObject* parent = nullptr);
  explicit SearchDemo(std::shared_ptr<TimerSource> timers, QObject* parent = nullptr);

  QString typedText() const { return typedText_; }
  int visibleResults() const { return visibleResults_; }
  bool revealSprings() const { return revealSprings_; }
  static QString query();
  QVariantList results() const;

 signals:
  void typedTextChanged();
  void visibleResultsChanged();
  void revealSpringsChanged();

 private:
  onboarding::DemoRun play() override;
  void setTypedText(const QString& text);
  void setVisibleResults(int count, bool springs);

  QString typedText_;
  int visibleResults_ = 0;
  bool revealSprings_ = false;
};

// The director card: request, typing indicator, reply, then four stills.
class DirectorDemo : public OnboardingDemo {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int phase READ phase NOTIFY phaseChanged)
  Q_PROPERTY(int visibleScenes READ visibleScenes NOTIFY visibleScenesChanged)
  Q_PROPERTY(bool scenesSpring READ scenesSpring NOTIFY scenesSpringChanged)
  Q_PROPERTY(QStringList sceneTimecodes READ sceneTimecodes CONSTANT)

 public:
  explicit DirectorDemo(QObject* parent = nullptr);
  explicit DirectorDemo(std::shared_ptr<TimerSource> timers, QObject* parent = nullptr);

  int phase() const { return phase_; }
  int visibleScenes() const { return visibleScenes_; }
  bool scenesSpring() const { return scenesSpring_; }
  static QStringList sceneTimecodes();

 signals:
  void phaseChanged();
  void visibleScenesChanged();
  void scenesSpringChanged();

 private:
  onboarding::DemoRun play() override;
  void setPhase(int phase);
  void setVisibleScenes(int count, bool springs);

  int phase_ = 0;
  int visibleScenes_ = 0;
  bool scenesSpring_ = false;
};

// The sync card: a still gliding between the two devices, one leg of 2 s after another. Each
// value comes with the animation that takes the view to it (0 ms: at once).
class SyncDemo : public OnboardingDemo {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double travel READ travel NOTIFY travelChanged)
  Q_PROPERTY(int travelMs READ travelMs NOTIFY travelAnimationChanged)
  Q_PROPERTY(double chipOpacity READ chipOpacity NOTIFY chipOpacityChanged)
  Q_PROPERTY(int chipOpacityMs READ chipOpacityMs NOTIFY chipOpacityAnimationChanged)
  Q_PROPERTY(bool chipFadeEasesIn READ chipFadeEasesIn NOTIFY chipOpacityAnimationChanged)
  Q_PROPERTY(int legs READ legs NOTIFY travelChanged)

 public:
  static constexpr double kMacSide = -60;
  static constexpr double kPhoneSide = 60;

  explicit SyncDemo(QObject* parent = nullptr);
  explicit SyncDemo(std::shared_ptr<TimerSource> timers, QObject* parent = nullptr);

  double travel() const { return travel_; }
  int travelMs() const { return travelMs_; }
  double chipOpacity() const { return chipOpacity_; }
  int chipOpacityMs() const { return chipOpacityMs_; }
  bool chipFadeEasesIn() const { return chipFadeEasesIn_; }
  // Legs started in this run.
  int legs() const { return legs_; }
  Q_INVOKABLE QString caption(bool platformPasskeys) const { return onboarding::syncCaption(platformPasskeys); }

 signals:
  void travelChanged();
  void travelAnimationChanged();
  void chipOpacityChanged();
  void chipOpacityAnimationChanged();

 private:
  onboarding::DemoRun play() override;
  // The animation is set first, so a view's behaviour has it before the value arrives; a value
  // set without animation is always announced, so a view stops any glide or fade at once.
  void setTravel(double travel, int ms);
  void setChipOpacity(double opacity, int ms, bool easesIn);

  double travel_ = kMacSide;
  int travelMs_ = 0;
  double chipOpacity_ = 0;
  int chipOpacityMs_ = 0;
  bool chipFadeEasesIn_ = false;
  int legs_ = 0;
};

}  // namespace vantorel::app
