// An agent step's overhead over bare generation on a small generated Gemma 4 checkpoint, in one
// run: one LocalEngine step (render, template, constrained generation, envelope streaming,
// parse, deltas) beside StructuredGenerator::generate on the same prompt tokens and schema, and
// beside plain generation of as many tokens. Prints the ratios (aim: step / constrained at most
// 1.05 for a 256-token reply) and the first step with and without prewarm.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../tests/catalogkit/agenttools/scripted_runtime.h"
#include "../../tests/platform/lm/tiny_model.h"
#include "../../tests/platform/lm/vision/tiny_vlm.h"
#include "bench/support/bench_support.h"
#include "catalogkit/agenttools/gemma_tool_envelope.h"
#include "catalogkit/agenttools/local_chat_generation.h"
#include "catalogkit/agenttools/local_engine.h"
#include "platform/lm/grammar/structured_generation.h"
#include "platform/lm/model_container.h"

namespace {

using namespace vantorel;
using namespace vantorel::catalogkit;
using Clock = std::chrono::steady_clock;

constexpr int kPasses = 5;
constexpr int kMaxTokens = 256;

// Elapsed seconds on the steady clock, so a change of the system time during a pass cannot bend
// the result.
double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A reply cut by the limit may end the step with its error; the step's work is done either way.
void drain(agent::EngineStream stream) {
  // Only LocalEngineError is taken as an ordinary end of a step; an exception of another type
  // leaves drain and stops the benchmark.
  try {
    // The events are pulled and dropped, so the measured time includes producing each of them.
    while (stream.next()) {
    }
  } catch (const LocalEngine::LocalEngineError&) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  lm::testing::TempFolder dir;
  lm::testing::TinyVlmOptions options;
  options.textWidth = 256;
  options.textLayers = 6;
  lm::testing::writeTinyVlm(dir / "vlm", options);
  // Each call loads the checkpoint anew, which gives the cold and the prewarmed engine a container
  // of their own with nothing left over from the other.
  const auto load = [&] { return lm::ModelContainer::load(dir / "vlm"); };

  // The same list goes to the request, to prewarm and to the response schema; a tool changed in
  // one place only would make the sides do different work.
  const std::vector<agent::AgentToolSpec> tools = {agent::AgentToolSpec(
      "search_footage", {"Search the footage.", ""},
      JSONSchema::fromJsonText(R"({"type":"object","properties":{"query":{"type":"string"}},"required":["query"]})"),
      agent::ToolPermission::readOnly, agent::ToolConcurrency::shared, false)};
  agent::EngineRequest request;
  request.systemBlocks = {"You are the director."};
  request.messages = {{agent::EngineMessage::Role::user, {agent::EngineMessage::Text{"find a dawn surf clip"}}}};
  request.tools = tools;
  testing::GovernorFixture leases;

  // The first step of a fresh engine, with and without prewarm.
  std::vector<double> firstCold, firstWarm;
  // One sample per case: the first round fills firstCold, the second firstWarm. The container is
  // loaded before the engine is built and the runtime only hands it over, so loading stays out of
  // both times.
  for (const bool prewarm : {false, true}) {
    const auto container = load();
    LocalEngine engine("bench/model", "main", kMaxTokens,
                       std::make_shared<ContainerModelRuntime>([container] { return container; }), &leases.governor);
    // Prewarming happens before the clock starts; its own cost is not part of the prewarmed
    // figure.
    if (prewarm) engine.prewarm(tools);
    const auto start = Clock::now();
    drain(engine.stream(request));
    (prewarm ? firstWarm : firstCold).push_back(seconds(start));
  }

  // One container serves the engine and both direct generations below, so all three sides run on
  // the same loaded model.
  const auto container = load();
  LocalEngine engine("bench/model", "main", kMaxTokens,
                     std::make_shared<ContainerModelRuntime>([container] { return container; }), &leases.governor);
  engine.prewarm(tools);
  const std::string schema = GemmaToolEnvelope::responseSchema(tools);
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  // The prompt is built with the engine's own systemText and renderMessages, so the direct
  // generations start from the text an engine step would render for this request.
  for (const auto& m : LocalEngine::renderMessages(LocalEngine::systemText(request.systemBlocks, tools), request.messages)) {
    messages.push_back({{"role", m.role == LocalChatMessage::Role::system ? "system" : "user"}, {"content", m.content}});
  }
  // Tokenizing the prompt and making the generator happen once, outside the timed loop.
  const auto [prompt, generator] = container->perform([&](lm::ModelContext& c) {
    return std::pair{localchat::prepare(c, messages, nlohmann::ordered_json::object()),
                     lm::StructuredGenerator::forModel(*c.tokenizer, *c.model)};
  });
  // The schema is compiled once here, so the constrained side pays for generation alone in each
  // pass.
  const auto compiled = generator->compile(schema);
  const lm::GenerateParameters parameters = greedyParameters(kMaxTokens);

  std::vector<double> step, constrained, plain;
  int generated = 0;
  // The loop runs kPasses + 1 times: passes 0 to 5, of which pass 0 is dropped and five are kept.
  // The three sides take turns within a pass, so a slow spell of the machine tends to touch all of
  // them.
  for (int pass = 0; pass <= kPasses; ++pass) {
    auto start = Clock::now();
    drain(engine.stream(request));
    const double s = seconds(start);
    start = Clock::now();
    container->perform([&](lm::ModelContext& c) {
      // The exception hands back no token count, so a failed generation is counted as the full
      // limit of 256 tokens.
      try {
        generated = generator->generate(*c.model, prompt, parameters, compiled).info.generationTokenCount;
      } catch (const lm::StructuredGenerationError&) {
        generated = kMaxTokens;
      }
    });
    const double g = seconds(start);
    lm::GenerateParameters fixed = parameters;
    // Plain generation has to come after the constrained one, whose count becomes its limit: a
    // reply that ended after 40 tokens caps the plain run at 40 as well.
    fixed.maxTokens = generated;
    start = Clock::now();
    container->perform([&](lm::ModelContext& c) { localchat::generatePlain(c, prompt, fixed, [](std::string_view) {}, {}); });
    const double p = seconds(start);
    if (pass == 0) continue;  // warm-up
    step.push_back(s);
    constrained.push_back(g);
    plain.push_back(p);
  }
  // The samples are already taken at this point; each count passed on equals the length of its
  // vector, five for the loop above and one for the first steps.
  bench::registerPeerPasses("agent_step", step, kPasses);
  bench::registerPeerPasses("constrained_generation", constrained, kPasses);
  bench::registerPeerPasses("plain_generation", plain, kPasses);
  bench::registerPeerPasses("first_step_cold", firstCold, 1);
  bench::registerPeerPasses("first_step_prewarmed", firstWarm, 1);
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::string loadAverage;
  std::getline(std::ifstream("/proc/loadavg"), loadAverage);
  const auto& m = reporter.medians;
  // The generated count is that of the last pass.
  std::printf("\nprompt %zu tokens, %d generated; load average %s\n", prompt.size(), generated, loadAverage.c_str());
  // These names have to match the registered ones exactly.
  std::printf("step / constrained %.3f (aim <= 1.05); step / plain %.3f; first step %.1f ms cold, %.1f ms prewarmed\n",
              m.at("agent_step") / m.at("constrained_generation"), m.at("agent_step") / m.at("plain_generation"),
              m.at("first_step_cold"), m.at("first_step_prewarmed"));
  benchmark::Shutdown();
  return 0;
}
