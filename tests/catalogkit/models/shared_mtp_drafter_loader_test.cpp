#include "catalogkit/models/shared_mtp_drafter_loader.h"

#include "catalogkit/models/mlx_lifecycle.h"
#include "catalogkit/models/shared_vlm_loader.h"
#include "mtp_drafter/gemma4_assistant_registration.h"
#include "served_models.h"
#include "tiny_drafter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::catalogkit {
namespace {

using Container = mtp_drafter::MTPDrafterContainer;

// Downloads, loads and registrations recorded in the order they happen.
class SharedDrafterLoaderTest : public ::testing::Test {
 protected:
  SharedMTPDrafterLoader::Services services() {
    return {[this](const std::string& id) {
              std::lock_guard lock(mutex_);
              return present_.count(id) != 0;
            },
            [this](const std::string& id, const SharedMTPDrafterLoader::Progress&, std::stop_token) {
              std::this_thread::sleep_for(std::chrono::milliseconds(50));  // lets a second request arrive
              std::lock_guard lock(mutex_);
              events_.push_back("download " + id);
              present_.insert(id);
            },
            {}};
  }
  std::unique_ptr<SharedMTPDrafterLoader> makeLoader() {
    return std::make_unique<SharedMTPDrafterLoader>(
        services(),
        [this] {
          std::lock_guard lock(mutex_);
          events_.push_back("register");
        },
        [this](const std::string& id, std::stop_token) {
          std::lock_guard lock(mutex_);
          if (failLoad_) throw std::runtime_error("bad drafter");
          events_.push_back("load " + id);
          return std::make_shared<Container>(mtp_drafter::MTPDrafterContext{{}, nullptr});
        });
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::mutex mutex_;
  std::set<std::string> present_{"a/drafter"};
  std::vector<std::string> events_;
  bool failLoad_ = false;
};

TEST_F(SharedDrafterLoaderTest, RegistersOnceBeforeTheFirstLoad) {
  auto loader = makeLoader();
  EXPECT_FALSE(loader->isRegistered());
  auto first = loader->drafter("a/drafter");
  EXPECT_EQ(loader->drafter("a/drafter"), first);
  auto other = loader->drafter("b/drafter");
  EXPECT_NE(other, first);
  loader->evictAll();
  EXPECT_NE(loader->drafter("a/drafter"), first);
  EXPECT_TRUE(loader->isRegistered());
  EXPECT_EQ(events(), (std::vector<std::string>{"register", "load a/drafter", "download b/drafter", "load b/drafter",
                                                "load a/drafter"}));
}

TEST_F(SharedDrafterLoaderTest, ConcurrentRequestsForAMissingDrafterDownloadAndLoadOnce) {
  auto loader = makeLoader();
  auto one = std::async(std::launch::async, [&] { return loader->drafter("c/missing"); });
  auto two = std::async(std::launch::async, [&] { return loader->drafter("c/missing"); });
  EXPECT_EQ(one.get(), two.get());
  EXPECT_EQ(events(), (std::vector<std::string>{"register", "download c/missing", "load c/missing"}));
}

TEST_F(SharedDrafterLoaderTest, AFailedLoadIsNotCached) {
  auto loader = makeLoader();
  failLoad_ = true;
  EXPECT_THROW(loader->drafter("a/drafter"), std::runtime_error);
  failLoad_ = false;
  EXPECT_TRUE(loader->drafter("a/drafter"));
  EXPECT_EQ(events(), (std::vector<std::string>{"register", "load a/drafter"}));
}

TEST_F(SharedDrafterLoaderTest, UnloadingAllModelsEmptiesBothCachesAndClearsOnce) {
  auto drafters = makeLoader();
  SharedVLMLoader models(SharedVLMLoader::Services{[](const std::string&) { return true; }, {}, {}});
  models.container("m/model", {}, [](std::stop_token) { return std::shared_ptr<lm::ModelContainer>(); });
  drafters->drafter("a/drafter");
  ASSERT_TRUE(models.isCached("m/model"));
  ASSERT_TRUE(drafters->isCached("a/drafter"));
  int clears = 0;
  MLXLifecycle::unloadAllModels(models, *drafters, [&] { ++clears; });
  EXPECT_FALSE(models.isCached("m/model"));
  EXPECT_FALSE(drafters->isCached("a/drafter"));
  EXPECT_EQ(clears, 1);
  EXPECT_TRUE(drafters->isRegistered());
}

// The tiny drafter checkpoint served by a loopback hub, fetched through the hub client into a
// fresh cache and loaded by the shared drafter factory, as at home.
class DrafterLoaderOverHubTest : public ::testing::Test {
 protected:
  static constexpr const char* kId = "org/tiny-drafter";

  DrafterLoaderOverHubTest() {
    mtp_drafter::testing::writeTinyDrafter(folder_.path());
    std::ofstream(folder_.path() / "README.md") << "not a drafter file\n";
    served_.serve(kId, folder_.path());
  }

  // The load waits (up to 5 s) until `waiters_` callers wait for its flight.
  std::unique_ptr<SharedMTPDrafterLoader> makeLoader() {
    auto load = SharedMTPDrafterLoader::hubLoad(served_.downloader());
    auto loader = std::make_unique<SharedMTPDrafterLoader>(
        SharedMTPDrafterLoader::hubServices(served_.downloader()),
        [this] {
          ++registrations_;
          mtp_drafter::Gemma4AssistantRegistration::registerType();
        },
        [this, load](const std::string& id, std::stop_token stop) {
          for (int i = 0; i < 500 && loader_->waitingCount(id) < waiters_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          ++loads_;
          return load(id, std::move(stop));
        });
    loader_ = loader.get();
    return loader;
  }

  hub::testing::TempFolder folder_;
  testing::ServedModels served_;
  std::atomic<int> registrations_{0};
  std::atomic<int> loads_{0};
  std::atomic<std::size_t> waiters_{1};
  SharedMTPDrafterLoader* loader_ = nullptr;
};

TEST_F(DrafterLoaderOverHubTest, ConcurrentFirstRequestsDownloadTheDrafterFilesOnceAndLoadOnce) {
  waiters_ = 2;
  auto loader = makeLoader();
  auto one = std::async(std::launch::async, [&] { return loader->drafter(kId); });
  auto two = std::async(std::launch::async, [&] { return loader->drafter(kId); });
  const auto container = one.get();
  EXPECT_EQ(two.get(), container);
  ASSERT_TRUE(container);
  EXPECT_TRUE(container->perform([](mtp_drafter::MTPDrafterContext& c) { return c.model != nullptr; }));
  EXPECT_EQ(registrations_, 1);
  EXPECT_EQ(loads_, 1);
  EXPECT_EQ(served_.hub().contentRequests("model.safetensors"), 1);
  EXPECT_EQ(served_.hub().contentRequests("config.json"), 1);
  EXPECT_EQ(served_.hub().contentRequests("README.md"), 0);  // only "*.safetensors" and "*.json"

  // Cached: neither the hub nor the factory is asked again, nor after an eviction the hub.
  EXPECT_EQ(loader->drafter(kId), container);
  loader->evictAll();
  waiters_ = 1;
  EXPECT_NE(loader->drafter(kId), container);
  EXPECT_EQ(served_.hub().contentRequests("model.safetensors"), 1);
  EXPECT_EQ(loads_, 2);
  EXPECT_EQ(registrations_, 1);
}

}  // namespace
}  // namespace vantorel::catalogkit
