#include "catalogkit/models/shared_model_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "platform/concurrency/counting_semaphore.h"

namespace vantorel::catalogkit {
namespace {

struct FakeContainer {
  std::string id;
};

using Loader = BasicSharedLoader<FakeContainer>;

void waitForWaiters(const Loader& loader, const std::string& id, std::size_t count) {
  while (loader.waitingCount(id) < count) std::this_thread::yield();
}

// Loads and downloads held on gates, counted.
class SharedLoaderTest : public ::testing::Test {
 protected:
  Loader::Services services() {
    return Loader::Services{
        [this](const std::string& id) {
          std::lock_guard lock(mutex_);
          return downloaded_.count(id) != 0;
        },
        [this](const std::string& id, const Loader::Progress& progress, std::stop_token stop) {
          downloads_.fetch_add(1);
          downloadStarted_.release();
          downloadGate_.acquire(stop);
          if (failDownload_) throw std::runtime_error("no network");
          progress(1.0);
          std::lock_guard lock(mutex_);
          downloaded_.insert(id);
        },
        [this] {
          std::lock_guard lock(mutex_);
          return protected_;
        }};
  }

  // A load that waits for loadGate_ and honours (or, with ignoreStop, ignores) cancellation.
  Loader::LoadOperation load(const std::string& id, bool ignoreStop = false) {
    return [this, id, ignoreStop](std::stop_token stop) {
      loads_.fetch_add(1);
      loadStarted_.release();
      if (ignoreStop) {
        loadGate_.acquire();
      } else {
        loadGate_.acquire(stop);
      }
      if (failLoad_) throw std::runtime_error("bad weights");
      return std::make_shared<FakeContainer>(FakeContainer{id});
    };
  }

  void markDownloaded(const std::string& id) {
    std::lock_guard lock(mutex_);
    downloaded_.insert(id);
  }

  std::mutex mutex_;
  std::set<std::string> downloaded_;
  std::set<std::string> protected_;
  std::atomic<int> downloads_{0};
  std::atomic<int> loads_{0};
  std::atomic<bool> failDownload_{false};
  std::atomic<bool> failLoad_{false};
  CountingSemaphore downloadStarted_{0};
  CountingSemaphore downloadGate_{0};
  CountingSemaphore loadStarted_{0};
  CountingSemaphore loadGate_{0};
  WorkerPool pool_{4};
};

TEST_F(SharedLoaderTest, ConcurrentRequestsShareOneLoad) {
  markDownloaded("m");
  Loader loader(services(), pool_);
  Loader::ContainerPtr first;
  Loader::ContainerPtr second;
  std::jthread a([&] { first = loader.container("m", nullptr, load("m")); });
  loadStarted_.acquire();
  std::jthread b([&] { second = loader.container("m", nullptr, load("m")); });
  waitForWaiters(loader, "m", 2);
  loadGate_.release(2);
  a.join();
  b.join();
  EXPECT_EQ(loads_.load(), 1);
  EXPECT_EQ(first, second);
  EXPECT_EQ(loader.container("m", nullptr, load("m")), first) << "from the cache";
  EXPECT_EQ(loads_.load(), 1);
}

// Requests arriving while the first is still downloading wait for it: one download, one load.
TEST_F(SharedLoaderTest, AMissingModelIsDownloadedOnceThenLoaded) {
  Loader loader(services(), pool_);
  std::vector<double> progress;
  Loader::ContainerPtr first;
  Loader::ContainerPtr second;
  std::jthread a([&] { first = loader.container("m", [&](double f) { progress.push_back(f); }, load("m")); });
  downloadStarted_.acquire();
  std::jthread b([&] { second = loader.container("m", nullptr, load("m")); });
  waitForWaiters(loader, "m", 2);
  downloadGate_.release(2);
  loadGate_.release(2);
  a.join();
  b.join();
  EXPECT_EQ(downloads_.load(), 1);
  EXPECT_EQ(loads_.load(), 1);
  EXPECT_EQ(first, second);
  EXPECT_EQ(progress, std::vector<double>{1.0});
}

TEST_F(SharedLoaderTest, FailuresReachEveryWaiterAndAreNotCached) {
  markDownloaded("m");
  Loader loader(services(), pool_);
  failLoad_ = true;
  std::atomic<int> failed{0};
  auto request = [&] {
    try {
      loader.container("m", nullptr, load("m"));
    } catch (const std::runtime_error& e) {
      if (std::string(e.what()) == "bad weights") failed.fetch_add(1);
    }
  };
  std::jthread a(request);
  loadStarted_.acquire();
  std::jthread b(request);
  waitForWaiters(loader, "m", 2);
  loadGate_.release(2);
  a.join();
  b.join();
  EXPECT_EQ(failed.load(), 2);
  EXPECT_FALSE(loader.isCached("m"));
  EXPECT_FALSE(loader.isLoading("m"));

  failLoad_ = false;
  loadGate_.release();
  EXPECT_EQ(loader.container("m", nullptr, load("m"))->id, "m");
  EXPECT_EQ(loads_.load(), 2) << "the next request loads again";

  failDownload_ = true;
  downloadGate_.release();
  EXPECT_THROW(loader.container("n", nullptr, load("n")), std::runtime_error);
  EXPECT_FALSE(loader.isLoading("n"));
}

TEST_F(SharedLoaderTest, EvictUnprotectedKeepsTheKeptAndTheLeased) {
  for (const char* id : {"X", "Y", "Z", "W"}) markDownloaded(id);
  {
    std::lock_guard lock(mutex_);
    protected_ = {"Y"};
  }
  Loader loader(services(), pool_);
  loadGate_.release(3);
  for (const char* id : {"X", "Y", "Z"}) loader.container(id, nullptr, load(id));
  std::exception_ptr inFlightError;
  std::jthread w([&] {
    try {
      loader.container("W", nullptr, load("W"));
    } catch (...) {
      inFlightError = std::current_exception();
    }
  });
  for (int i = 0; i < 4; ++i) loadStarted_.acquire();  // X, Y, Z done; W in its load
  loader.evictUnprotected({"X"});
  w.join();
  EXPECT_TRUE(loader.isCached("X"));
  EXPECT_TRUE(loader.isCached("Y"));
  EXPECT_FALSE(loader.isCached("Z"));
  EXPECT_FALSE(loader.isCached("W"));
  ASSERT_TRUE(inFlightError);
  EXPECT_THROW(std::rethrow_exception(inFlightError), CancellationError);
}

TEST_F(SharedLoaderTest, ALoadFinishingAfterItsEvictionIsNotCached) {
  markDownloaded("m");
  Loader loader(services(), pool_);
  Loader::ContainerPtr got;
  std::jthread a([&] { got = loader.container("m", nullptr, load("m", /*ignoreStop=*/true)); });
  loadStarted_.acquire();
  loader.evict("m");
  loadGate_.release();
  a.join();
  ASSERT_TRUE(got) << "the waiter still gets what was loaded";
  EXPECT_FALSE(loader.isCached("m"));
  loadGate_.release();
  EXPECT_NE(loader.container("m", nullptr, load("m")), got);
  EXPECT_EQ(loads_.load(), 2);
}

TEST_F(SharedLoaderTest, CancellingAWaiterLeavesTheSharedLoadRunning) {
  markDownloaded("m");
  Loader loader(services(), pool_);
  std::stop_source stop;
  std::jthread a([&] { EXPECT_THROW(loader.container("m", nullptr, load("m"), stop.get_token()), CancellationError); });
  loadStarted_.acquire();
  stop.request_stop();
  a.join();
  EXPECT_TRUE(loader.isLoading("m"));
  loadGate_.release();
  const auto container = loader.container("m", nullptr, load("m"));
  EXPECT_EQ(container->id, "m");
  EXPECT_EQ(loads_.load(), 1);
}

// Callers that are themselves workers of the loader's pool must not starve the flight they wait
// for: here both workers wait, and the flight is queued behind them.
TEST_F(SharedLoaderTest, CallersOnTheLoadersOwnPoolDoNotStarveTheFlight) {
  markDownloaded("m");
  WorkerPool pool(2);
  Loader loader(services(), pool);
  loadGate_.release(2);
  std::stop_source rescue;  // frees the workers if the flight never runs
  std::latch bothRunning(2);
  std::promise<void> firstDone;
  std::promise<void> secondDone;
  auto request = [&](std::promise<void>* done) {
    return [&, done] {
      bothRunning.arrive_and_wait();
      try {
        loader.container("m", nullptr, load("m"), rescue.get_token());
        done->set_value();
      } catch (...) {
        done->set_exception(std::current_exception());
      }
    };
  };
  pool.submit(request(&firstDone));
  pool.submit(request(&secondDone));
  auto first = firstDone.get_future();
  auto second = secondDone.get_future();
  const bool finished = first.wait_for(std::chrono::seconds(20)) == std::future_status::ready &&
                        second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  rescue.request_stop();
  first.wait();
  second.wait();
  ASSERT_TRUE(finished) << "the callers waited for a flight no worker was free to run";
  EXPECT_NO_THROW(first.get());
  EXPECT_NO_THROW(second.get());
  EXPECT_EQ(loads_.load(), 1);
}

}  // namespace
}  // namespace vantorel::catalogkit
