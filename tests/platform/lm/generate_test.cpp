// Generation over a tiny model: determinism, seeded sampling, stop tokens, limits,
// cancellation and the completion report; the samplers and the penalty on known logits.
#include "platform/lm/generate.h"
#include "platform/lm/lm_error.h"
#include "platform/lm/model_container.h"
#include "platform/lm/model_factory.h"
#include "tiny_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <atomic>
#include <thread>

namespace mx = mlx::core;
using namespace vantorel::lm;
using namespace vantorel::lm::testing;

namespace {

class GenerateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempFolder();
    TinyModelOptions o;
    o.family = Family::qwen3;
    writeTinyModel(dir_->path(), o);
    model_ = ModelFactory::shared().load(dir_->path()).release();
  }
  static void TearDownTestSuite() {
    delete model_;
    delete dir_;
  }

  struct Run {
    std::vector<int> tokens;
    CompletionInfo info;
  };
  static Run run(const GenerateParameters& p, std::optional<std::set<int>> stops = std::set<int>{},
                 std::stop_token cancel = {}, std::function<TokenDisposition(int)> more = nullptr) {
    Run r;
    r.info = generate(*model_, prompt(), p,
                      [&](int t) {
                        r.tokens.push_back(t);
                        return more ? more(t) : TokenDisposition::more;
                      },
                      cancel, stops);
    return r;
  }
  static std::vector<int> prompt() { return {10, 20, 30, 40, 50, 60, 70}; }
  static GenerateParameters greedy(int n) {
    GenerateParameters p;
    p.temperature = 0;
    p.maxTokens = n;
    return p;
  }

  static inline TempFolder* dir_ = nullptr;
  static inline LanguageModel* model_ = nullptr;
};

TEST_F(GenerateTest, GreedyIsDeterministicAndIgnoresTheSeed) {
  auto a = run(greedy(16));
  auto p = greedy(16);
  p.seed = 99;
  auto b = run(p);
  EXPECT_EQ(a.tokens.size(), 16u);
  EXPECT_EQ(a.tokens, b.tokens);
  EXPECT_EQ(a.info.stopReason, StopReason::maxTokens);
}

TEST_F(GenerateTest, SeededSamplingIsReproducible) {
  GenerateParameters p;
  p.temperature = 3.0f;  // flat enough that different seeds pick different tokens
  p.maxTokens = 24;
  p.seed = 42;
  auto a = run(p), b = run(p);
  p.seed = 43;
  auto c = run(p);
  EXPECT_EQ(a.tokens, b.tokens);
  EXPECT_NE(a.tokens, c.tokens);
}

TEST_F(GenerateTest, PrefillInSmallStepsGivesTheSameTokens) {
  std::vector<int> longPrompt;
  for (int i = 0; i < 40; ++i) longPrompt.push_back((i * 13 + 5) % 256);
  auto p = greedy(8);
  std::vector<int> a, b;
  generate(*model_, longPrompt, p, [&](int t) { a.push_back(t); return TokenDisposition::more; }, {},
           std::set<int>{});
  p.prefillStepSize = 7;
  generate(*model_, longPrompt, p, [&](int t) { b.push_back(t); return TokenDisposition::more; }, {},
           std::set<int>{});
  EXPECT_EQ(a, b);
}

// The first token of a seeded sequence that was not seen before becomes the stop token:
// generation hands out what precedes it and ends there.
TEST_F(GenerateTest, StopTokenEndsGenerationAndIsNotHandedOut) {
  GenerateParameters p;
  p.temperature = 3.0f;
  p.maxTokens = 16;
  p.seed = 8;
  const auto reference = run(p).tokens;
  size_t at = 1;
  while (at < reference.size() &&
         std::find(reference.begin(), reference.begin() + at, reference[at]) != reference.begin() + at) {
    ++at;
  }
  ASSERT_LT(at, reference.size()) << "the tiny model repeats itself";
  auto r = run(p, std::set<int>{reference[at]});
  EXPECT_EQ(r.tokens, std::vector<int>(reference.begin(), reference.begin() + at));
  EXPECT_EQ(r.info.stopReason, StopReason::stopToken);
  EXPECT_EQ(r.info.generationTokenCount, static_cast<int>(at) + 1);
}

TEST_F(GenerateTest, DefaultStopTokensComeFromTheModelFolder) {
  EXPECT_EQ(model_->configuration().eosTokenIds, (std::set<int>{2, 3}));
}

TEST_F(GenerateTest, CallbackAndCancellationEndGenerationBetweenSteps) {
  int seen = 0;
  auto byCallback = run(greedy(16), std::set<int>{}, {}, [&](int) {
    return ++seen == 3 ? TokenDisposition::stop : TokenDisposition::more;
  });
  EXPECT_EQ(byCallback.tokens.size(), 3u);
  EXPECT_EQ(byCallback.info.stopReason, StopReason::callback);

  std::stop_source source;
  auto cancelled = run(greedy(16), std::set<int>{}, source.get_token(), [&](int) {
    if (byCallback.tokens.size() == 3) source.request_stop();
    return TokenDisposition::more;
  });
  EXPECT_EQ(cancelled.tokens.size(), 1u);
  EXPECT_EQ(cancelled.info.stopReason, StopReason::cancelled);

  std::stop_source before;
  before.request_stop();
  auto none = run(greedy(16), std::set<int>{}, before.get_token());
  EXPECT_TRUE(none.tokens.empty());
  EXPECT_EQ(none.info.stopReason, StopReason::cancelled);
}

TEST_F(GenerateTest, CompletionInfoCountsAndTimes) {
  auto r = run(greedy(10));
  EXPECT_EQ(r.info.promptTokenCount, 7);
  EXPECT_EQ(r.info.generationTokenCount, 10);
  EXPECT_GT(r.info.promptTime, 0);
  EXPECT_GT(r.info.generationTime, 0);
  EXPECT_GT(r.info.tokensPerSecond(), 0);
  EXPECT_NEAR(r.info.promptTokensPerSecond(), 7 / r.info.promptTime, 1e-9);
}

TEST_F(GenerateTest, BadPromptsFailClearly) {
  EXPECT_THAT([&] { generate(*model_, {}, greedy(2), nullptr); },
              ::testing::ThrowsMessage<LmError>(::testing::HasSubstr("no tokens")));
  EXPECT_THAT([&] { generate(*model_, {1, 256}, greedy(2), nullptr); },
              ::testing::ThrowsMessage<LmError>(::testing::HasSubstr("Token id 256")));
}

// The iterator leaves the cache holding the prompt and the tokens it computed, so a caller
// that trims it can continue from any point.
TEST_F(GenerateTest, IteratorAdvancesTheGivenCache) {
  auto cache = model_->newCache();
  TokenIterator it(*model_, prompt(), greedy(4), &cache);
  int n = 0;
  while (it.next()) ++n;
  EXPECT_EQ(n, 4);
  EXPECT_EQ(it.tokenCount(), 4);
  EXPECT_GE(it.promptPrefillTime(), 0);
  EXPECT_EQ(cache[0]->offset(), 7 + 3);  // the last token is never fed back
}

// A caller's processor (a grammar, say) shapes every step: one that allows a single token
// makes greedy generation repeat it, and it is told the prompt and each token in order.
TEST_F(GenerateTest, CallersProcessorShapesEveryStep) {
  struct OnlyToken final : LogitProcessor {
    explicit OnlyToken(std::vector<int>* told) : told_(told) {}
    void prompt(const mx::array& tokens) override { promptSize_ = static_cast<int>(tokens.size()); }
    mx::array process(const mx::array& logits) override {
      auto allowed = mx::arange(logits.shape(-1)) == mx::array(77);
      return mx::where(allowed, logits, mx::array(-1e9f, logits.dtype()));
    }
    void didSample(const mx::array& token) override { told_->push_back(mx::astype(token, mx::int32).item<int>()); }
    std::unique_ptr<LogitProcessor> clone() const override { return std::make_unique<OnlyToken>(*this); }
    std::vector<int>* told_;
    int promptSize_ = 0;
  };
  std::vector<int> told, tokens;
  auto p = greedy(5);
  p.repetitionPenalty = 1.3f;  // chained before the caller's processor
  generate(*model_, prompt(), p, [&](int t) { tokens.push_back(t); return TokenDisposition::more; },
           {}, std::set<int>{}, nullptr, std::make_unique<OnlyToken>(&told));
  EXPECT_EQ(tokens, std::vector<int>(5, 77));
  EXPECT_EQ(told, std::vector<int>(5, 77));
}

// --- Samplers and the penalty on known logits.

struct FilterCase {
  std::string name;
  GenerateParameters parameters;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class SamplerFilterTest : public ::testing::TestWithParam<FilterCase> {};

// Each filter, set to its tightest, leaves only the most likely token even at a high
// temperature.
TEST_P(SamplerFilterTest, TightestFilterAlwaysPicksTheArgmax) {
  auto p = GetParam().parameters;
  p.temperature = 5.0f;
  p.seed = 3;
  auto sampler = makeSampler(p);
  mx::random::seed(11);
  for (int i = 0; i < 20; ++i) {
    auto logits = mx::random::normal({2, 50});
    auto got = sampler->sample(logits);
    auto want = mx::argmax(logits, -1);
    mx::eval(got, want);
    EXPECT_TRUE(mx::array_equal(mx::astype(got, mx::int32), mx::astype(want, mx::int32)).item<bool>())
        << "draw " << i;
  }
}

GenerateParameters filter(std::function<void(GenerateParameters&)> set) {
  GenerateParameters p;
  set(p);
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Filters, SamplerFilterTest,
    ::testing::Values(FilterCase{"TopK1", filter([](auto& p) { p.topK = 1; })},
                      FilterCase{"TopPTiny", filter([](auto& p) { p.topP = 1e-4f; })},
                      FilterCase{"MinPNearOne", filter([](auto& p) { p.minP = 0.9999f; })}),
    [](const auto& info) { return info.param.name; });

TEST(Sampler, TopKDrawsOnlyAmongTheKBest) {
  GenerateParameters p;
  p.temperature = 10.f;
  p.topK = 3;
  p.seed = 5;
  auto sampler = makeSampler(p);
  std::vector<float> values{0.f, 5.f, 1.f, 4.f, 2.f, 3.f};  // best three: 1, 3, 5
  mx::array logits(values.data(), {1, 6});
  std::set<int> seen;
  for (int i = 0; i < 200; ++i) seen.insert(sampler->sample(logits).item<int>());
  EXPECT_EQ(seen, (std::set<int>{1, 3, 5}));
}

TEST(RepetitionPenalty, DividesPositiveAndMultipliesNegativeLogitsOfRecentTokens) {
  auto penalty = makeRepetitionPenalty(2.0f, 2);
  penalty->prompt(mx::array({0, 3}, mx::int32));
  penalty->didSample(mx::array({1}, mx::int32));  // window of 2: tokens 3 and 1
  mx::array logits({2.f, -2.f, 1.f, 4.f}, {1, 4});
  auto out = penalty->process(logits);
  mx::eval(out);
  EXPECT_EQ(std::vector<float>(out.data<float>(), out.data<float>() + 4),
            (std::vector<float>{2.f, -4.f, 1.f, 2.f}));
  EXPECT_THROW(makeRepetitionPenalty(-1.f, 20), LmError);
}

// One action at a time per container: overlapping callers wait.
TEST(ModelContainer, RunsOneActionAtATime) {
  TempFolder dir;
  TinyModelOptions o;
  writeTinyModel(dir.path(), o);
  auto container = ModelContainer::load(dir.path());
  EXPECT_EQ(container->configuration().modelType, "qwen3");
  std::atomic<int> inside{0}, most{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      container->perform([&](ModelContext& context) {
        const int now = ++inside;
        most = std::max(most.load(), now);
        GenerateParameters p;
        p.temperature = 0;
        p.maxTokens = 3;
        generate(*context.model, {1, 2, 3}, p, nullptr);
        --inside;
      });
    });
  }
  threads.clear();
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
