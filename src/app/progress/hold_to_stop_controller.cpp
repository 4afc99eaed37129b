/*
 * Tells a tap from a hold by running one timer against a recorded press start. pressChanged()
 * stores the time and beginHold() arms the timer; then either the timer reaches completeHold(),
 * which emits stop, or pressEnded() arrives first, cancels the hold and emits tap if the press was
 * short enough. isHolding_ decides which of the two ends the hold, since whichever runs first
 * clears it.
 */
#include "app/progress/hold_to_stop_controller.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace vantorel::app {

namespace {

// A damped spring released from 0 towards 1: response 0.3 s, damping fraction 0.8, sampled
// over the animation's duration; by then it is within a few ten-thousandths of rest.
qreal springCurve(qreal progress) {
  // At t = 0.5 s the formula gives about 0.9998, so the end is pinned to exactly 1. Midway it
  // overshoots: progress 0.5 is t = 0.25 s and yields about 1.015.
  if (progress >= 1) return 1;
  constexpr double response = 0.3;
  constexpr double damping = 0.8;
  const double omega = 2 * std::numbers::pi / response;
  const double decay = damping * omega;
  const double damped = omega * std::sqrt(1 - damping * damping);
  const double t = progress * HoldToStopController::kSpringDurationMs / 1000.0;
  return 1 - std::exp(-decay * t) * (std::cos(damped * t) + decay / damped * std::sin(damped * t));
}

}  // namespace

HoldToStopController::HoldToStopController(QObject* parent)
    : HoldToStopController(ProgressServices::current(), Sizes{}, parent) {}

HoldToStopController::HoldToStopController(ProgressServices services, Sizes sizes, QObject* parent)
    : QObject(parent), services_(std::move(services)), sizes_(sizes) {}

HoldToStopController::~HoldToStopController() = default;

void HoldToStopController::setIsPaused(bool paused) {
  if (paused == isPaused_) return;
  isPaused_ = paused;
  emit appearanceChanged();
}

void HoldToStopController::setIsEnabled(bool enabled) {
  if (enabled == isEnabled_) return;
  isEnabled_ = enabled;
  emit appearanceChanged();
}

void HoldToStopController::setReduceMotion(bool reduce) {
  if (reduce == reduceMotion_) return;
  reduceMotion_ = reduce;
  emit appearanceChanged();
}

QString HoldToStopController::symbolName() const {
  if (isHolding_) return QStringLiteral("stop.fill");
  return isPaused_ ? QStringLiteral("play.fill") : QStringLiteral("pause.fill");
}

QString HoldToStopController::accessibleName() const {
  if (isHolding_) return QStringLiteral("Hold to stop");
  return isPaused_ ? QStringLiteral("Resume") : QStringLiteral("Pause");
}

QString HoldToStopController::accessibleHint() const {
  return QStringLiteral("Hold for 3 seconds to stop processing");
}

QEasingCurve HoldToStopController::springEasing() {
  QEasingCurve curve;
  curve.setCustomType(&springCurve);
  return curve;
}

void HoldToStopController::pressChanged() {
  if (pressStart_) return;  // this press is already tracked
  pressStart_ = services_.wallClock();
  isPressed_ = true;
  emit appearanceChanged();
  beginHold();
}

void HoldToStopController::beginHold() {
  holdTask_.reset();
  isHolding_ = true;
  emit appearanceChanged();
  // The value jumps straight to its target and the view animates towards it; with reduced motion
  // the ring stays put while the timer still runs.
  if (!reduceMotion_) setHoldProgress(1, RingMotion::Fill);
  holdTask_ = services_.timers->startSingleShot(sizes_.holdDuration, [this] { completeHold(); });
}

void HoldToStopController::completeHold() {
  if (!isHolding_) return;
  isHolding_ = false;
  // The finished task is the caller; dropping its handle only releases it.
  holdTask_.reset();
  setHoldProgress(0, RingMotion::EaseBack);
  isPressed_ = false;
  pressStart_.reset();
  emit appearanceChanged();
  // Emitted last, so that handlers find the hold and the press already cleared.
  emit stop();
}

void HoldToStopController::pressEnded() {
  // Measured before pressStart_ is cleared below. With the default threshold, 200 ms counts as a
  // tap, while 1 s merely cancels the hold.
  const double elapsed =
      pressStart_ ? std::chrono::duration<double>(services_.wallClock() - *pressStart_).count() : 0.0;
  isPressed_ = false;
  pressStart_.reset();
  emit appearanceChanged();
  if (!isHolding_) return;  // the hold already completed and stopped the run
  cancelHold();
  const double threshold = std::chrono::duration<double>(sizes_.tapThreshold).count();
  if (elapsed < threshold) emit tap();
}

void HoldToStopController::cancelHold() {
  isHolding_ = false;
  // With the animation timers, dropping the handle also expires a step that is already queued, so
  // completeHold() cannot follow a cancelled hold.
  holdTask_.reset();
  setHoldProgress(0, RingMotion::SpringBack);
  emit appearanceChanged();
}

void HoldToStopController::setHoldProgress(double progress, RingMotion motion) {
  // Both fields are set before the single signal, so a handler reads the target together with its
  // motion.
  holdProgress_ = progress;
  ringMotion_ = motion;
  emit holdProgressChanged();
}

}  // namespace vantorel::app
