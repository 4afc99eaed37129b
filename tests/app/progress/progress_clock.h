#pragma once

#include <chrono>

#include "app/progress/progress_timers.h"
#include "test_clock.h"

namespace vantorel::app::testing {

// Both clocks of the progress views read the test clock, from a fixed origin; the ticker may be
// set to lag the wall clock. The timers are the application's own, on the same test clock.
struct ProgressClock {
  using Time = ProgressServices::Time;
  static constexpr Time kOrigin = Time(std::chrono::seconds(1'800'000'000));

  TestClock& clock;
  std::chrono::milliseconds tickerLag{0};

  Time wall() const { return kOrigin + std::chrono::milliseconds(clock.elapsed()); }
  ProgressServices services() {
    return {TimerSource::animationTimers(), [this] { return wall() - tickerLag; },
            [this] { return wall(); }};
  }
  // Time moves in steps short enough that every repeating timer fires at each of its periods.
  void advance(std::chrono::milliseconds by, std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    for (auto left = by; left.count() > 0; left -= step) clock.advance(std::min(step, left).count());
  }
  static int liveTimers() { return TimerSource::animationTimers()->liveTimers(); }
};

// Installs the test clocks as the services of views made from QML for the scope's length.
class ProgressServicesScope {
 public:
  explicit ProgressServicesScope(ProgressServices services) : saved_(ProgressServices::current()) {
    ProgressServices::current() = std::move(services);
  }
  ~ProgressServicesScope() { ProgressServices::current() = saved_; }
  ProgressServicesScope(const ProgressServicesScope&) = delete;
  ProgressServicesScope& operator=(const ProgressServicesScope&) = delete;

 private:
  ProgressServices saved_;
};

}  // namespace vantorel::app::testing
