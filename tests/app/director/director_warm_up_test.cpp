// The on-device warm-up over a real tiny Gemma 4 checkpoint with random weights, served by a
// loopback hub: the session's first engine of a model loads it and compiles the tool grammar of
// the whole registry once, on the pool; a later engine of the same model is not warmed again.

#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <thread>

#include "app/director/director_agent_session.h"
#include "catalogkit/agenttools/local_engine.h"
#include "catalogkit/agenttools/local_model_runtime.h"
#include "catalogkit/models/model_container_loading.h"
#include "catalogkit/models/served_models.h"
#include "catalogkit/store/store_test_support.h"
#include "tiny_model.h"
#include "vision/tiny_vlm.h"

namespace vantorel::app {
namespace {

using namespace std::chrono_literals;

TEST(DirectorWarmUp, TheFirstEngineOfAModelWarmsTheTinyGemmaOnce) {
  lm::testing::TempFolder models;
  lm::testing::writeTinyVlm(models / "vlm");
  catalogkit::testing::ServedModels served;
  served.serve("tiny/gemma", models.path() / "vlm");
  std::atomic<int> loads = 0;
  const catalogkit::ContainerProvider provider = [&] {
    auto container = served.loader().container("tiny/gemma", nullptr, [&](std::stop_token stop) {
      ++loads;
      return catalogkit::loadModelContainer(catalogkit::ModelFactoryKind::visionLanguage, served.downloader(),
                                            {"tiny/gemma", "main"}, [](double) {}, std::move(stop));
    });
    return container;
  };

  catalogkit::testing::TempFolder tmp;
  auto logger = std::make_shared<catalogkit::testing::CapturingLogger>();
  std::atomic<int> warmed = 0;
  std::atomic<int> failed = 0;
  DirectorAgentSession::Environment env;
  env.logger = logger;
  env.storeOptions.vectorExtensionFolder = VANTOREL_SQLITE_VECTOR_FOLDER;
  env.makeLocalEngine = [&](const std::string& modelID) {
    return std::make_shared<catalogkit::LocalEngine>(modelID, "main", 2048,
                                                     std::make_shared<catalogkit::ContainerModelRuntime>(provider),
                                                     nullptr, served.cacheRoot());
  };
  env.warmUp = [&](agent::InferenceEngine& engine, const std::vector<agent::AgentToolSpec>& tools) {
    try {
      DirectorAgentSession::defaultWarmUp(engine, tools);
      ++warmed;
    } catch (...) {
      ++failed;
      throw;
    }
  };
  DirectorAgentSession session(nullptr, tmp.file("catalog.sqlite3"), env);
  session.setEngineChoice(DirectorEngineChoice::local("tiny/gemma"));
  const auto engine = session.engine(Uuid::random().toString());
  const auto until = std::chrono::steady_clock::now() + 120s;
  while (warmed + failed == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(warmed.load(), 1) << (logger->texts().empty() ? "" : logger->texts().back());
  EXPECT_EQ(loads.load(), 1);

  // Away and back: a new engine of the model, no second warm-up, the container loaded once.
  session.setEngineChoice(DirectorEngineChoice::cloud("https://agent.example/v1", nullptr));
  session.setEngineChoice(DirectorEngineChoice::local("tiny/gemma"));
  EXPECT_NE(session.engine("x"), engine);
  // A second warm-up would start on a worker within microseconds; its absence has no signal, so
  // the watch is bounded.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(warmed.load() + failed.load(), 1);
  EXPECT_EQ(loads.load(), 1);
}

}  // namespace
}  // namespace vantorel::app
