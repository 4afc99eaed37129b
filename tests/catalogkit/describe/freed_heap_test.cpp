// After each description pass the heap's freed pages go back to the system, whichever route the
// pass took; MLX's buffer cache is still cleared every twentieth.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "catalogkit/describe/prepared_vision_input.h"
#include "scripted_generator.h"
#include "vision_test_support.h"

namespace vantorel::catalogkit {
namespace {

using json = nlohmann::ordered_json;
using testing::ScriptedGenerator;
using Answer = ScriptedGenerator::Answer;

constexpr const char* kClean = R"({"description": "A red car drives by.", "category": "B-Roll",
  "segments": [{"start": "00:00", "end": "00:04", "title": "Car", "description": "A red car."}]})";

class FreedHeapTest : public testing::TinyVlmTest {
 protected:
  // The scripted generator answers unless `realModel`, where the tiny checkpoint generates.
  std::unique_ptr<MLXDescriptionService> service(bool realModel) {
    auto c = testing::pipelineSettings();
    c.minimumSceneDuration = 0;
    auto e = vlm_->environment();
    if (!realModel) e.generator = generator_;
    e.clearGPUCache = [this] { ++clears_; };
    e.returnFreedHeap = [this] { ++returns_; };
    return f_.make(c, e);
  }

  PreparedVisionInput input(const MLXDescriptionService& s) {
    PreparedVisionInput in;
    in.url = "/clips/clip.mov";
    in.metadata.duration = 20;
    in.metadata.frameRate = 25;
    in.container = s.visionContainer();
    in.baseInput = lm::UserInput::fromMessages(
        json::array({json{{"role", "system"}, {"content", "Describe."}},
                     json{{"role", "user"}, {"content", json::array({json{{"type", "text"}, {"text", "A clip."}}})}}}));
    in.generationParameters.maxTokens = 2;
    in.generationParameters.temperature = 0;
    in.effectiveMaxTokens = 2;
    in.totalStart = std::chrono::steady_clock::now();
    in.sampling = SamplingPlan{1, 1000, 0, 0, {}};
    return in;
  }

  std::shared_ptr<ScriptedGenerator> generator_ = std::make_shared<ScriptedGenerator>();
  int clears_ = 0;
  int returns_ = 0;
};

TEST_F(FreedHeapTest, EveryPassHandsTheFreedHeapBack) {
  struct Route {
    const char* name;
    bool realModel;
    std::function<void(MLXDescriptionService&, PreparedVisionInput)> pass;
  } routes[] = {
      {"combined", false, [](MLXDescriptionService& s, PreparedVisionInput in) { (void)s.describePreparedInput(in); }},
      {"formatter", false,
       [](MLXDescriptionService& s, PreparedVisionInput in) {
         ASSERT_TRUE(s.runFormatterPass("prose", std::nullopt, "", "/clips/clip.mov", in.container, 20));
       }},
      {"vision", true, [](MLXDescriptionService& s, PreparedVisionInput in) { (void)s.runVisionPass(in); }},
  };
  for (const Route& route : routes) {
    clears_ = returns_ = 0;
    const auto s = service(route.realModel);
    for (int i = 1; i <= 21; ++i) {
      generator_->plain = {Answer{kClean}};
      route.pass(*s, input(*s));
      ASSERT_EQ(returns_, i) << route.name << ": the heap kept pass " << i << "'s freed pages";
    }
    EXPECT_EQ(clears_, 1) << route.name;
  }
}

}  // namespace
}  // namespace vantorel::catalogkit
