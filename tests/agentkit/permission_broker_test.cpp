#include "agentkit/permission_broker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vantorel::agent {
namespace {

using namespace std::chrono_literals;
using Request = PermissionBroker::PendingRequest;

class ManualClock final : public BootClock {
 public:
  std::chrono::nanoseconds now() const override { return now_.load(); }
  void advance(std::chrono::nanoseconds d) { now_.store(now_.load() + d); }

 private:
  std::atomic<std::chrono::nanoseconds> now_{std::chrono::nanoseconds(1'000'000'000)};
};

// Records every request the observer sees; tests wait until a request is pending.
struct Observed {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Request> requests;
  PermissionBroker::Observer observer() {
    return [this](const Request& r) {
      std::lock_guard lock(mutex);
      requests.push_back(r);
      changed.notify_all();
    };
  }
  void waitFor(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return requests.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
};

Request request(std::string thread = "T", std::string tool = "research_online", std::optional<std::string> scope = {}) {
  return Request{Uuid::random(), AgentThreadID{std::move(thread)}, "call", std::move(tool), ToolPermission::external,
                 std::move(scope)};
}

struct Fixture {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Observed observed;
  PermissionBroker broker{60s, observed.observer(), clock, std::chrono::milliseconds(1)};

  // Asks on another thread and returns the future decision once the request is pending.
  std::future<PermissionDecision> ask(const Request& r, std::stop_token stop = {}) {
    const std::size_t before = observed.count();
    auto f = std::async(std::launch::async, [this, r, stop] { return broker.requestDecision(r, stop); });
    observed.waitFor(before + 1);
    return f;
  }
};

TEST(PermissionBroker, HostAnswersAndRememberedGrants) {
  Fixture f;
  const Request first = request();
  auto decision = f.ask(first);
  f.broker.resolve(first.id, PermissionDecision::granted, first);
  EXPECT_EQ(decision.get(), PermissionDecision::granted);

  // Remembered: the same thread and tool answer at once, without the observer.
  EXPECT_EQ(f.broker.requestDecision(request()), PermissionDecision::granted);
  EXPECT_EQ(f.observed.count(), 1u);

  // Another thread, another scope, another tool: asked again.
  const struct {
    const char* name;
    Request r;
  } others[] = {{"thread", request("U")}, {"scope", request("T", "research_online", "tiktok")}, {"tool", request("T", "export")}};
  for (const auto& o : others) {
    SCOPED_TRACE(o.name);
    auto d = f.ask(o.r);
    f.broker.resolve(o.r.id, PermissionDecision::denied);
    EXPECT_EQ(d.get(), PermissionDecision::denied);
  }
  // A grant remembered with a scope does not answer the unscoped request of another thread.
  f.broker.remember(AgentThreadID{"U"}, "research_online", "tiktok");
  EXPECT_EQ(f.broker.requestDecision(request("U", "research_online", "tiktok")), PermissionDecision::granted);
  const Request unscoped = request("U");
  auto d = f.ask(unscoped);
  f.broker.resolve(unscoped.id, PermissionDecision::timedOut);
  EXPECT_EQ(d.get(), PermissionDecision::timedOut);
}

TEST(PermissionBroker, DeniedOrForeignRemembersNothing) {
  Fixture f;
  const Request r = request();
  auto d = f.ask(r);
  f.broker.resolve(r.id, PermissionDecision::denied, r);
  EXPECT_EQ(d.get(), PermissionDecision::denied);

  // The host answers request A but passes request B to remember: no grant for B's tool.
  const Request a = request("T", "research_online");
  const Request b = request("T", "delete_everything");
  auto da = f.ask(a);
  f.broker.resolve(a.id, PermissionDecision::granted, b);
  EXPECT_EQ(da.get(), PermissionDecision::granted);
  for (const Request& later : {request("T", "research_online"), request("T", "delete_everything")}) {
    auto dl = f.ask(later);
    f.broker.resolve(later.id, PermissionDecision::denied);
    EXPECT_EQ(dl.get(), PermissionDecision::denied);
  }
  EXPECT_EQ(f.observed.count(), 4u);
}

TEST(PermissionBroker, TimeOutOnTheBootClock) {
  Fixture f;
  const Request r = request();
  auto d = f.ask(r);
  f.clock->advance(59s);
  EXPECT_EQ(d.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(f.broker.pendingCount(), 1u);
  f.clock->advance(1s);
  EXPECT_EQ(d.get(), PermissionDecision::timedOut);
  // The host's late answer has no effect and remembers nothing.
  f.broker.resolve(r.id, PermissionDecision::granted, r);
  auto again = f.ask(request());
  f.broker.resolve(f.observed.requests.back().id, PermissionDecision::denied);
  EXPECT_EQ(again.get(), PermissionDecision::denied);
}

TEST(PermissionBroker, CancellationAndTwoPending) {
  Fixture f;
  std::stop_source stop;
  const Request r = request();
  auto d = f.ask(r, stop.get_token());
  stop.request_stop();
  EXPECT_EQ(d.get(), PermissionDecision::cancelled);
  EXPECT_EQ(f.broker.pendingCount(), 0u);

  std::stop_source already;
  already.request_stop();
  EXPECT_EQ(f.broker.requestDecision(request("T", "other"), already.get_token()), PermissionDecision::cancelled);

  // Two requests pending at once need two answers; a grant remembered by the first does not
  // answer the second, but answers every later one.
  const Request one = request("T", "publish");
  const Request two = request("T", "publish");
  auto d1 = f.ask(one);
  auto d2 = f.ask(two);
  f.broker.resolve(one.id, PermissionDecision::granted, one);
  EXPECT_EQ(d1.get(), PermissionDecision::granted);
  EXPECT_EQ(d2.wait_for(0s), std::future_status::timeout);
  f.broker.resolve(two.id, PermissionDecision::denied);
  EXPECT_EQ(d2.get(), PermissionDecision::denied);
  EXPECT_EQ(f.broker.requestDecision(request("T", "publish")), PermissionDecision::granted);
}

TEST(PermissionBroker, SystemBootClockMoves) {
  const auto clock = BootClock::system();
  const auto a = clock->now();
  EXPECT_GT(a.count(), 0);
  EXPECT_GE(clock->now(), a);
}

}  // namespace
}  // namespace vantorel::agent
