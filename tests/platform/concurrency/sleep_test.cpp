#include "platform/concurrency/sleep.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace vantorel {
namespace {

using std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(SleepTest, SleepsTheWholeDurationWhenNotStopped) {
  std::stop_source stop;
  const auto start = steady_clock::now();
  EXPECT_TRUE(sleepFor(20ms, stop.get_token()));
  EXPECT_GE(steady_clock::now() - start, 20ms);
  EXPECT_TRUE(sleepFor(0ms, {}));
}

TEST(SleepTest, StopEndsTheSleepEarly) {
  std::stop_source stop;
  std::latch sleeping(1);
  bool result = true;
  const auto start = steady_clock::now();
  std::jthread sleeper([&] {
    sleeping.count_down();
    result = sleepFor(1h, stop.get_token());
  });
  sleeping.wait();
  stop.request_stop();
  sleeper.join();
  EXPECT_FALSE(result);
  EXPECT_LT(steady_clock::now() - start, 5s);
  EXPECT_FALSE(sleepFor(1h, stop.get_token())) << "an already stopped token does not sleep";
}

}  // namespace
}  // namespace vantorel
