#pragma once

#include <QEasingCurve>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>

#include "app/progress/progress_timers.h"

namespace vantorel::app {

// The state machine of the hold-to-stop control: a press shorter than the tap threshold taps
// (pause or resume), a press held for the hold duration stops the run at that moment, whether or
// not the pointer is still down; the later release calls nothing. The ring's target value and
// the animation that should carry it there are published for the view.
class HoldToStopController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool isPaused READ isPaused WRITE setIsPaused NOTIFY appearanceChanged)
  Q_PROPERTY(bool isEnabled READ isEnabled WRITE setIsEnabled NOTIFY appearanceChanged)
  Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY appearanceChanged)
  Q_PROPERTY(double holdProgress READ holdProgress NOTIFY holdProgressChanged)
  Q_PROPERTY(RingMotion ringMotion READ ringMotion NOTIFY holdProgressChanged)
  Q_PROPERTY(bool isPressed READ isPressed NOTIFY appearanceChanged)
  Q_PROPERTY(bool isHolding READ isHolding NOTIFY appearanceChanged)
  Q_PROPERTY(QString symbolName READ symbolName NOTIFY appearanceChanged)
  Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY appearanceChanged)
  Q_PROPERTY(QString accessibleHint READ accessibleHint CONSTANT)
  Q_PROPERTY(double buttonSize READ buttonSize CONSTANT)
  Q_PROPERTY(double ringSize READ ringSize CONSTANT)
  Q_PROPERTY(int holdDurationMs READ holdDurationMs CONSTANT)
  Q_PROPERTY(QEasingCurve springEasing READ springEasing CONSTANT)

 public:
  // How the ring moves to a new holdProgress.
  enum class RingMotion { Snap, Fill, EaseBack, SpringBack };
  Q_ENUM(RingMotion)

  struct Sizes {
    double buttonSize = 56;
    double ringSize = 68;
    std::chrono::milliseconds holdDuration{3000};
    std::chrono::milliseconds tapThreshold{250};
  };

  explicit HoldToStopController(QObject* parent = nullptr);
  HoldToStopController(ProgressServices services, Sizes sizes, QObject* parent = nullptr);
  ~HoldToStopController() override;

  bool isPaused() const { return isPaused_; }
  void setIsPaused(bool paused);
  bool isEnabled() const { return isEnabled_; }
  void setIsEnabled(bool enabled);
  bool reduceMotion() const { return reduceMotion_; }
  void setReduceMotion(bool reduce);

  double holdProgress() const { return holdProgress_; }
  RingMotion ringMotion() const { return ringMotion_; }
  bool isPressed() const { return isPressed_; }
  bool isHolding() const { return isHolding_; }
  bool isTracking() const { return pressStart_.has_value(); }
  bool hasHoldTask() const { return holdTask_ != nullptr; }
  QString symbolName() const;
  QString accessibleName() const;
  QString accessibleHint() const;
  double buttonSize() const { return sizes_.buttonSize; }
  double ringSize() const { return sizes_.ringSize; }
  int holdDurationMs() const { return static_cast<int>(sizes_.holdDuration.count()); }
  // The ring's spring back: response 0.3 s, damping fraction 0.8, over springDurationMs.
  static QEasingCurve springEasing();
  static constexpr int kSpringDurationMs = 500;

  // Every change event of the press (touch-down and each move).
  Q_INVOKABLE void pressChanged();
  // The press ended, wherever the pointer is.
  Q_INVOKABLE void pressEnded();

  void beginHold();
  void completeHold();
  void cancelHold();

 signals:
  void appearanceChanged();
  void holdProgressChanged();
  void tap();
  void stop();

 private:
  void setHoldProgress(double progress, RingMotion motion);

  ProgressServices services_;
  Sizes sizes_;
  bool isPaused_ = false;
  bool isEnabled_ = true;
  bool reduceMotion_ = false;

  double holdProgress_ = 0;
  RingMotion ringMotion_ = RingMotion::Snap;
  bool isPressed_ = false;
  bool isHolding_ = false;
  std::optional<ProgressServices::Time> pressStart_;
  std::unique_ptr<ProgressTimer> holdTask_;
};

}  // namespace vantorel::app
