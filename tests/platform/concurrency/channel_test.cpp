#include "platform/concurrency/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/concurrency/cancellation_error.h"

namespace vantorel {
namespace {

TEST(ChannelTest, DeliversInOrderThenEndsAtCloseOnceDrained) {
  Channel<std::string> channel;
  EXPECT_TRUE(channel.push("a"));
  EXPECT_TRUE(channel.push("b"));
  channel.close();
  EXPECT_FALSE(channel.push("after close"));
  EXPECT_EQ(channel.pull(), "a");
  EXPECT_EQ(channel.pull(), "b");
  EXPECT_EQ(channel.pull(), std::nullopt);
  EXPECT_EQ(channel.pull(), std::nullopt);
}

TEST(ChannelTest, CloseWakesBlockedPullers) {
  Channel<int> channel;
  constexpr int kPullers = 6;
  std::latch started(kPullers);
  std::atomic<int> ended{0};
  {
    std::vector<std::jthread> pullers;
    for (int i = 0; i < kPullers; ++i) {
      pullers.emplace_back([&] {
        started.count_down();
        if (channel.pull() == std::nullopt) ended.fetch_add(1);
      });
    }
    started.wait();
    channel.close();
  }
  EXPECT_EQ(ended.load(), kPullers);
}

// Every puller, waiting or arriving later, sees the close error after the queued values.
TEST(ChannelTest, CloseWithErrorIsSeenByEveryPuller) {
  Channel<int> channel;
  constexpr int kPullers = 8;
  std::latch started(kPullers);
  std::atomic<int> sawError{0};
  std::atomic<int> sawValue{0};
  {
    std::vector<std::jthread> pullers;
    for (int i = 0; i < kPullers; ++i) {
      pullers.emplace_back([&] {
        started.count_down();
        try {
          while (channel.pull()) sawValue.fetch_add(1);
          ADD_FAILURE() << "pull ended without the close error";
        } catch (const std::runtime_error& e) {
          if (std::string(e.what()) == "disk full") sawError.fetch_add(1);
        }
      });
    }
    started.wait();
    channel.push(1);
    channel.push(2);
    channel.close(std::make_exception_ptr(std::runtime_error("disk full")));
    channel.close();  // ignored: the first close decides
  }
  EXPECT_EQ(sawValue.load(), 2);
  EXPECT_EQ(sawError.load(), kPullers);
  EXPECT_THROW(channel.pull(), std::runtime_error);
  EXPECT_THROW(channel.tryPull(), std::runtime_error);
}

TEST(ChannelTest, PullHonoursStopTokenAndLeavesValuesForOthers) {
  Channel<int> channel;
  std::stop_source stop;
  std::latch waiting(1);
  std::jthread puller([&] {
    waiting.count_down();
    EXPECT_THROW(channel.pull(stop.get_token()), CancellationError);
  });
  waiting.wait();
  stop.request_stop();
  puller.join();

  channel.push(7);
  EXPECT_EQ(channel.pull(stop.get_token()), 7) << "a queued value wins over a stop request";
  EXPECT_THROW(channel.pull(stop.get_token()), CancellationError);
  EXPECT_EQ(channel.tryPull(), std::nullopt);
}

TEST(ChannelTest, BoundedPushWaitsForRoomAndEndsAtClose) {
  Channel<int> channel(1);
  ASSERT_TRUE(channel.push(1));
  std::latch secondPushed(1);
  std::jthread producer([&] {
    EXPECT_TRUE(channel.push(2));  // waits until 1 is taken
    secondPushed.count_down();
    EXPECT_FALSE(channel.push(3));  // full again: waits until the close
  });
  EXPECT_EQ(channel.pull(), 1);
  secondPushed.wait();
  channel.close();
  producer.join();
  EXPECT_EQ(channel.pull(), 2);
  EXPECT_EQ(channel.pull(), std::nullopt);

  Channel<int> full(1);
  full.push(1);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(full.push(2, stop.get_token()), CancellationError);
  EXPECT_EQ(full.tryPull(), 1);
  EXPECT_EQ(full.tryPull(), std::nullopt);
}

// Many producers and consumers at once: every value arrives exactly once and every consumer
// ends. A lost wake-up shows as a hang (ctest's time-out) or a missing value.
struct ContentionCase {
  std::size_t capacity;  // 0: unbounded
  int producers;
  int consumers;
  friend std::ostream& operator<<(std::ostream& os, const ContentionCase& c) {
    return os << "capacity " << c.capacity << ", " << c.producers << " producers, " << c.consumers
              << " consumers";
  }
};

class ChannelContentionTest : public ::testing::TestWithParam<ContentionCase> {};

TEST_P(ChannelContentionTest, CountsAddUp) {
  const ContentionCase c = GetParam();
  constexpr int kPerProducer = 2000;
  auto channel = c.capacity ? std::make_unique<Channel<int>>(c.capacity)
                            : std::make_unique<Channel<int>>();
  std::vector<std::atomic<int>> seen(static_cast<std::size_t>(c.producers * kPerProducer));
  std::atomic<int> consumersEnded{0};
  std::latch go(c.producers + c.consumers);
  {
    std::vector<std::jthread> consumers;
    for (int i = 0; i < c.consumers; ++i) {
      consumers.emplace_back([&] {
        go.arrive_and_wait();
        while (std::optional<int> v = channel->pull()) seen[static_cast<std::size_t>(*v)]++;
        consumersEnded.fetch_add(1);
      });
    }
    {
      std::vector<std::jthread> producers;
      for (int p = 0; p < c.producers; ++p) {
        producers.emplace_back([&, p] {
          go.arrive_and_wait();
          for (int k = 0; k < kPerProducer; ++k) EXPECT_TRUE(channel->push(p * kPerProducer + k));
        });
      }
    }
    channel->close();
  }
  EXPECT_EQ(consumersEnded.load(), c.consumers);
  int missing = 0;
  int duplicated = 0;
  for (auto& s : seen) {
    if (s.load() == 0) ++missing;
    if (s.load() > 1) ++duplicated;
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(duplicated, 0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ChannelContentionTest,
                         ::testing::Values(ContentionCase{0, 4, 4}, ContentionCase{1, 4, 4},
                                           ContentionCase{3, 6, 2}, ContentionCase{2, 1, 6}),
                         [](const auto& info) {
                           return "cap" + std::to_string(info.param.capacity) + "_p" +
                                  std::to_string(info.param.producers) + "_c" +
                                  std::to_string(info.param.consumers);
                         });

}  // namespace
}  // namespace vantorel
