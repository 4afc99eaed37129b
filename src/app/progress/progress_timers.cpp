/*
 * Runs delayed and repeated steps on Qt's animation clock and bundles their source with the clocks
 * as one set of services. The end of a pause queues the step on the application's event loop, and
 * the step runs only if its timer handle still exists by then. The handles and their source share
 * one counter of running timers.
 */
#include "app/progress/progress_timers.h"

#include <QCoreApplication>
#include <QPauseAnimation>

#include <utility>

namespace vantorel::app {

namespace {

class AnimationTimerSource;

// A pause animation whose loop ends post the step; the step itself runs outside the
// animation's signals, so it may stop or drop any timer, this one included.
class AnimationTimer final : public ProgressTimer {
 public:
  AnimationTimer(std::shared_ptr<int> live, std::chrono::milliseconds interval, bool repeating,
                 std::function<void()> step)
      : live_(std::move(live)), step_(std::make_shared<std::function<void()>>(std::move(step))) {
    pause_.setDuration(static_cast<int>(interval.count()));
    // -1 loops without end, so a repeating timer never reaches finished and is driven by loop
    // changes instead.
    pause_.setLoopCount(repeating ? -1 : 1);
    const auto post = [this] { postStep(); };
    if (repeating) {
      QObject::connect(&pause_, &QAbstractAnimation::currentLoopChanged, post);
    } else {
      QObject::connect(&pause_, &QAbstractAnimation::finished, [this] {
        postStep();
        release();
      });
    }
    ++*live_;
    counted_ = true;
    pause_.start();
  }
  ~AnimationTimer() override {
    pause_.stop();
    release();
  }

 private:
  void postStep() {
    // Only a weak reference is queued. Locking it keeps the function alive during the call, even
    // when the step destroys its own timer, as HoldToStopController::completeHold() does.
    std::weak_ptr<std::function<void()>> step = step_;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [step] {
          if (auto alive = step.lock()) (*alive)();
        },
        Qt::QueuedConnection);
  }
  void release() {
    // A single-shot timer releases on finishing and again in the destructor; the flag keeps the
    // counter from dropping twice.
    if (!counted_) return;
    counted_ = false;
    --*live_;
  }

  std::shared_ptr<int> live_;
  // Held only here: a step posted after the handle is gone finds it expired.
  std::shared_ptr<std::function<void()>> step_;
  bool counted_ = false;
  QPauseAnimation pause_;
};

class AnimationTimerSource final : public TimerSource {
 public:
  std::unique_ptr<ProgressTimer> startRepeating(std::chrono::milliseconds interval,
                                                std::function<void()> step) override {
    return std::make_unique<AnimationTimer>(live_, interval, true, std::move(step));
  }
  std::unique_ptr<ProgressTimer> startSingleShot(std::chrono::milliseconds delay,
                                                 std::function<void()> step) override {
    return std::make_unique<AnimationTimer>(live_, delay, false, std::move(step));
  }
  int liveTimers() const override { return *live_; }

 private:
  // Shared with the timers, so one that outlives the source still has a valid counter.
  std::shared_ptr<int> live_ = std::make_shared<int>(0);
};

}  // namespace

std::shared_ptr<TimerSource> TimerSource::animationTimers() {
  static const auto source = std::make_shared<AnimationTimerSource>();
  return source;
}

ProgressServices ProgressServices::system() {
  const auto systemNow = [] { return std::chrono::system_clock::now(); };
  return {TimerSource::animationTimers(), systemNow, systemNow};
}

ProgressServices& ProgressServices::current() {
  // HoldToStopController copies this value when constructed, so a change made through the
  // reference reaches only controllers built later.
  static ProgressServices services = system();
  return services;
}

}  // namespace vantorel::app
