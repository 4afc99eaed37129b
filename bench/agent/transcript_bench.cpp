// What the agent loop spends per engine step before it asks the engine: building the messages of
// a long thread and measuring its characters, over a 5,000-event thread of about 2 MB of text,
// beside one decode step of a small generated model in the same run. The ratio of the step's
// preparation to one token's time is printed last; it should stay well below one. The next
// turn's first step and the first step after loading the thread, which builds all of it, are
// printed beside it, and the part of that first step no build can leave out: the texts it makes
// (thinking stripped, web results fenced) from the thread's bytes.
#include "agentkit/condenser.h"
#include "agentkit/transcript.h"
#include "platform/lm/generate.h"
#include "platform/lm/model_factory.h"
#include "tiny_model.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace vantorel;
using namespace vantorel::agent;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEvents = 5000;
constexpr int kRepetitions = 15;
constexpr int kDecodeTokens = 32;

std::string prose(std::mt19937& rng, std::size_t bytes) {
  static const char* words[] = {"sunset", "clip", "drone", "beach", "city", "lights", "timelapse", "interview",
                                "b-roll", "caf\xC3\xA9", "\xF0\x9F\x8E\xAC", "wave", "street", "market", "night"};
  std::string out;
  while (out.size() < bytes) {
    out += words[std::uniform_int_distribution<std::size_t>(0, std::size(words) - 1)(rng)];
    out += std::uniform_int_distribution<int>(0, 11)(rng) == 0 ? '\n' : ' ';
  }
  return out;
}

// Turns of user, assistant, call and result; results carry most of the text.
std::vector<AgentEvent> thread() {
  std::mt19937 rng(37);
  std::vector<AgentEvent> events;
  int call = 0;
  while (events.size() < static_cast<std::size_t>(kEvents)) {
    events.push_back(AgentEvent::make(AgentEvent::UserMessage{prose(rng, 120)}));
    events.push_back(AgentEvent::make(AgentEvent::AssistantText{"<think>" + prose(rng, 80) + "</think>" + prose(rng, 100)}));
    const std::string id = "call_" + std::to_string(call++);
    events.push_back(AgentEvent::make(ToolCallEvent{id, "search_footage", R"({"query":"sunset beach"})", false, false, std::nullopt}));
    events.push_back(AgentEvent::make(ToolResultEvent{id, "search_footage", prose(rng, 1300), false, false, call % 3 == 0, std::nullopt}));
  }
  events.erase(events.begin() + kEvents, events.end());
  return events;
}

const std::vector<AgentEvent>& events() {
  static const std::vector<AgentEvent> e = thread();
  return e;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<double> prepareMillis, nextTurnMillis, firstStepMillis, madeTextsMillis, tokenMillis;

// Events a step of the thread adds: user, assistant, call and result.
constexpr int kStepEvents = 4;

// The loop's budget for a cloud model's context, in characters (condense at 0.85 of 1,048,576
// tokens, four characters a token): the 2 MB thread fits, so its bytes alone decide the measure.
constexpr std::int64_t kCondenseAtCharacters = static_cast<std::int64_t>(0.85 * 1048576) * 4;

// The loop's per-step work on the history: the measure, then the messages. A turn keeps both
// across its steps, so each step takes in only the events the step before added: the steps here
// follow one another over the last events of the thread, after the earlier ones were taken in.
void BM_PrepareStep(benchmark::State& state) {
  const std::vector<AgentEvent>& all = events();
  const auto taken = all.size() - static_cast<std::size_t>(state.max_iterations) * kStepEvents;
  std::vector<AgentEvent> history;
  history.reserve(all.size());
  history.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(taken));
  Condenser::RunningCount measure;
  Transcript::MessageCache transcript(Transcript::Limits{8000});
  benchmark::DoNotOptimize(measure.exceeds(history, kCondenseAtCharacters));
  benchmark::DoNotOptimize(transcript.messages(history));
  for (auto _ : state) {
    const auto next = all.begin() + static_cast<std::ptrdiff_t>(history.size());
    history.insert(history.end(), next, next + kStepEvents);

    const auto start = Clock::now();
    benchmark::DoNotOptimize(measure.exceeds(history, kCondenseAtCharacters));
    benchmark::DoNotOptimize(transcript.messages(history));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    prepareMillis.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
}

// The next turn's first step: the history the store gives back is checked against the one the
// last turn left, whose measure and messages the step then goes on from.
void BM_PrepareNextTurnFirstStep(benchmark::State& state) {
  const std::vector<AgentEvent>& all = events();
  const std::vector<AgentEvent> left(all.begin(), all.end() - kStepEvents);
  for (auto _ : state) {
    Condenser::RunningCount measure;
    Transcript::MessageCache transcript(Transcript::Limits{8000});
    benchmark::DoNotOptimize(measure.exceeds(left, kCondenseAtCharacters));
    benchmark::DoNotOptimize(transcript.messages(left));
    const std::vector<AgentEvent>& loaded = all;

    const auto start = Clock::now();
    benchmark::DoNotOptimize(Transcript::startsWith(loaded, left));
    benchmark::DoNotOptimize(measure.exceeds(loaded, kCondenseAtCharacters));
    benchmark::DoNotOptimize(transcript.messages(loaded));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    nextTurnMillis.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
}

// A turn's first step after the thread was loaded, which measures and builds all of it.
void BM_PrepareFirstStep(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    Condenser::RunningCount measure;
    Transcript::MessageCache transcript(Transcript::Limits{8000});
    benchmark::DoNotOptimize(measure.exceeds(events(), kCondenseAtCharacters));
    benchmark::DoNotOptimize(transcript.messages(events()));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    firstStepMillis.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
}

// The texts the first step makes: each assistant text with its thinking stripped and each web
// result fenced (the thread's results all fit uncut).
void BM_MadeTexts(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    for (const AgentEvent& e : events()) {
      if (const auto* text = std::get_if<AgentEvent::AssistantText>(&e.payload)) {
        benchmark::DoNotOptimize(Transcript::stripThinking(text->text));
      } else if (const auto* result = std::get_if<ToolResultEvent>(&e.payload); result && result->untrustedEnvelope) {
        benchmark::DoNotOptimize(Transcript::wrapUntrusted(result->modelText));
      }
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    madeTextsMillis.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
}

void BM_CharacterCount(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Condenser::characterCount(events()));
}

void BM_Messages(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Transcript::messages(events(), Transcript::Limits{8000}));
}

// The messages of a history already taken in, as each step hands them to the engine: shared, not copied.
void BM_CachedMessages(benchmark::State& state) {
  Transcript::MessageCache transcript(Transcript::Limits{8000});
  benchmark::DoNotOptimize(transcript.messages(events()));
  for (auto _ : state) benchmark::DoNotOptimize(transcript.messages(events()));
}

std::unique_ptr<lm::testing::TempFolder> folder;
std::unique_ptr<lm::LanguageModel> model;

// One token's time: a short greedy run after the first token, divided by its tokens.
void BM_DecodeStep(benchmark::State& state) {
  std::vector<int> prompt;
  for (int i = 0; i < 64; ++i) prompt.push_back((i * 7919 + 13) % 32000);
  for (auto _ : state) {
    lm::GenerateParameters p;
    p.temperature = 0;
    p.maxTokens = kDecodeTokens + 1;
    lm::TokenIterator it(*model, prompt, p);
    it.next();
    const auto start = Clock::now();
    int count = 0;
    while (it.next()) ++count;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / std::max(count, 1);
    tokenMillis.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t bytes = 0;
  for (const AgentEvent& e : events()) bytes += e.toJsonText().size();

  folder = std::make_unique<lm::testing::TempFolder>();
  lm::testing::TinyModelOptions o;
  o.family = lm::testing::Family::qwen3;
  o.hiddenSize = 256;
  o.layers = 2;
  o.vocabSize = 32000;
  o.quantization = lm::QuantizationSpec{64, 4, "affine"};
  lm::testing::writeTinyModel(folder->path(), o);
  model = lm::ModelFactory::shared().load(folder->path());

  benchmark::RegisterBenchmark("Agent/prepare_step_5000_events", BM_PrepareStep)
      ->Iterations(kRepetitions)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Agent/prepare_next_turn_first_step_5000_events", BM_PrepareNextTurnFirstStep)
      ->Iterations(kRepetitions)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Agent/prepare_first_step_5000_events", BM_PrepareFirstStep)
      ->Iterations(kRepetitions)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Agent/made_texts_5000_events", BM_MadeTexts)
      ->Iterations(kRepetitions)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Agent/character_count", BM_CharacterCount)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Agent/messages", BM_Messages)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Agent/cached_messages", BM_CachedMessages)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Model/decode_step_qwen3_2x256_4bit", BM_DecodeStep)
      ->Iterations(kRepetitions)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  const double prepare = median(prepareMillis), next = median(nextTurnMillis), first = median(firstStepMillis),
               made = median(madeTextsMillis), token = median(tokenMillis);
  std::printf("\nthread: %d events, %.1f MB stored\n", kEvents, static_cast<double>(bytes) / 1e6);
  std::printf("step preparation %.3f ms, one decode step %.3f ms, ratio %.3f\n", prepare, token, prepare / token);
  std::printf("the next turn's first step %.3f ms, ratio %.3f\n", next, next / token);
  std::printf("a turn's first step after loading the thread %.3f ms, ratio %.3f\n", first, first / token);
  std::printf("  of which no build leaves out the texts it makes: %.3f ms, ratio %.3f\n", made, made / token);
  benchmark::Shutdown();
  return 0;
}
