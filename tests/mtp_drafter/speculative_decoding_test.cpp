/*
 * Checks that a generation in which a drafter proposes tokens and the main model verifies them
 * emits what plain decoding or a reference run emits, and that its counts, cache offsets, errors
 * and thread lifetime come out right. Most cases first decode plainly to learn the true
 * continuation, then hand it to a scripted drafter that is right or wrong at chosen sequence
 * indexes, so the outcome of a round can be worked out by hand. One group of tests steps the
 * iterator directly; the other reads a stream whose generation runs on its own thread. The models
 * that wrap the shared tiny target override single outputs, such as the logits or the drafter
 * state, and leave the rest of its forward pass real.
 */
#include "mtp_drafter/generate_with_mtp_drafter.h"
#include "mtp_drafter/mtp_speculative_token_iterator.h"

#include "drafter_test_support.h"
#include "tiny_drafter.h"
#include "tiny_model.h"

#include "platform/lm/generate.h"
#include "platform/lm/lm_error.h"
#include "platform/lm/model_factory.h"
#include "platform/lm/tokenizer/tokenizer.h"

#include <gtest/gtest.h>
#include <mlx/ops.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mx = mlx::core;

namespace vantorel::mtp_drafter {
namespace {

using testing::tinyTarget;

// Seven tokens, indexes 0 to 6, so the first generated token has sequence index 7. The offsets and
// positions expected below count from there.
const std::vector<int> kPrompt{2, 10, 20, 30, 40, 50, 60};

// Temperature 0 makes runs comparable token by token. An empty maxTokens means no limit, for tests
// that step the iterator by hand or stop the stream themselves.
lm::GenerateParameters greedy(std::optional<int> maxTokens) {
  lm::GenerateParameters p;
  p.temperature = 0;
  p.maxTokens = maxTokens;
  return p;
}

// Plain decoding's tokens, never stopping early.
std::vector<int> plainTokens(lm::LanguageModel& model, const lm::GenerateParameters& parameters) {
  std::vector<int> out;
  lm::generate(
      model, kPrompt, parameters,
      [&](int t) {
        out.push_back(t);
        return lm::TokenDisposition::more;
      },
      {}, std::set<int>{});
  return out;
}

// Ends only when the iterator does, so callers pass parameters with a token limit.
std::vector<int> drain(MTPSpeculativeTokenIterator& iterator) {
  std::vector<int> out;
  while (auto t = iterator.next()) out.push_back(*t);
  return out;
}

// A drafter that proposes, for the token at sequence index i, `script(i, truth)`, where truth is
// the main model's greedy token there; records what it was called with.
class ScriptedDrafter final : public MTPDrafterModel {
 public:
  using Script = std::function<int(int index, int truth)>;
  // The sequence starts with the prompt, so that its indexes equal cache positions.
  ScriptedDrafter(std::vector<int> sequence, Script script) : sequence_(std::move(sequence)), script_(std::move(script)) {}

  WeightMap sanitize(WeightMap weights) const override { return weights; }
  std::vector<DrafterParameter> parameters() const override { return {}; }
  void load(const lm::WeightStore&, const std::optional<lm::QuantizationConfig>&) override {}

  mx::array draftBlock(lm::LanguageModel&, const mx::array& lastToken, const mx::array& hidden,
                       const SharedKeysValues& shared, int position, int blockLength, lm::Sampler&) override {
    // Recorded before the delay and the failure, so a call that throws still counts as made.
    calls.push_back({position, blockLength, hidden.shape(), shared.size()});
    std::this_thread::sleep_for(delay);
    if (failure) throw lm::LmError(*failure);
    // The last token sits at sequence index `position` (the cache holds everything before it).
    auto last = mx::reshape(lastToken, {-1});
    // Checks the iterator's bookkeeping on each round: token and position must belong together. In
    // the first round after the seven-token prompt, position is 7 and the token must be the
    // prepared one.
    EXPECT_EQ(last.item<int>(), at(position)) << "position " << position;
    std::vector<int> drafts;
    // A block counts the last token as its first entry, so a block of 4 at position 7 holds three
    // drafts, for indexes 8, 9 and 10.
    for (int i = 1; i < blockLength; ++i) drafts.push_back(script_(position + i, at(position + i)));
    return mx::array(drafts.data(), {1, blockLength - 1}, mx::int32);
  }

  struct Call {
    int position;
    int blockLength;
    mx::Shape hidden;
    std::size_t sharedTypes;
  };
  std::vector<Call> calls;
  // When set, draftBlock throws it in place of drafting, which lets a test break a round on
  // purpose.
  std::optional<std::string> failure;
  std::chrono::milliseconds delay{0};  // per block, so that a generation is mid-round when stopped

 private:
  // Past the known sequence the truth is taken to be 0. That is harmless for a draft, which the
  // main model verifies anyway, but the check on the last token would fail there, so the sequence
  // has to cover the tokens drafted from.
  int at(int index) const { return index < static_cast<int>(sequence_.size()) ? sequence_[index] : 0; }
  std::vector<int> sequence_;
  Script script_;
};

// Differs from truth for each id from 0 to 255 and stays in that range: 255 wraps to 0.
int disagree(int truth) { return (truth + 1) % 256; }
const ScriptedDrafter::Script kAlways = [](int, int truth) { return truth; };
const ScriptedDrafter::Script kNever = [](int, int truth) { return disagree(truth); };
// Wrong at indexes 9, 12, 15 and so on. With blocks of 4 from position 7, the first round accepts
// the draft for 8 and rejects 9; the next starts at 9, accepts 10 and 11 and rejects 12. Rounds
// thus differ in how much they trim.
const ScriptedDrafter::Script kSometimes = [](int index, int truth) { return index % 3 == 0 ? disagree(truth) : truth; };

class SpeculativeDecodingTest : public ::testing::Test {
 protected:
  // The prompt followed by the greedy continuation.
  std::vector<int> sequence(int count, lm::GenerateParameters parameters = greedy(0)) {
    // The count replaces whatever limit came in, which is why greedy(0) can serve as the default.
    // The other settings stay, because a penalty changes the continuation.
    parameters.maxTokens = count;
    auto out = kPrompt;
    for (int t : plainTokens(tinyTarget(), parameters)) out.push_back(t);
    return out;
  }
  // The parameters must match those of the run under test, or the drafter's truth would be a
  // different text. The default of 40 tokens leaves room beyond the limits used with it, since
  // drafts reach past the last emitted token.
  std::shared_ptr<ScriptedDrafter> scripted(const ScriptedDrafter::Script& script, int count = 40,
                                            const lm::GenerateParameters& parameters = greedy(0)) {
    return std::make_shared<ScriptedDrafter>(sequence(count, parameters), script);
  }
};

TEST_F(SpeculativeDecodingTest, EmitsPlainGreedyTokensWhateverTheDrafterProposes) {
  struct Row {
    const char* name;
    ScriptedDrafter::Script script;
    int block;
  };
  const std::vector<Row> rows{{"always", kAlways, 4}, {"never", kNever, 4}, {"sometimes", kSometimes, 4},
                              {"sometimes", kSometimes, 2}, {"always", kAlways, 6}};
  const auto expected = plainTokens(tinyTarget(), greedy(21));
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " block " + std::to_string(row.block));
    auto drafter = scripted(row.script);
    MTPSpeculativeTokenIterator it(kPrompt, tinyTarget(), {}, drafter, greedy(21), row.block);
    EXPECT_EQ(drain(it), expected);
    // The limit holds even when a round gives more than is left. With block 6 and all drafts
    // accepted the count goes 1, 7, 13, 19; the last round then has two drafts plus the main
    // model's token, three in all, and only two of them come out.
    EXPECT_EQ(it.tokenCount(), 21);
    EXPECT_GT(it.proposedCount(), 0);
    EXPECT_LE(it.acceptedCount(), it.proposedCount());
    // Matching tokens alone would not show that drafting took place, since passthrough emits the
    // same text.
    EXPECT_FALSE(it.passthroughReason());
    for (const auto& call : drafter->calls) {
      // The drafter gets the hidden state of one position, not of the whole verified block,
      // whatever the previous round accepted.
      EXPECT_EQ(call.hidden, (mx::Shape{1, 1, 64}));
      EXPECT_EQ(call.sharedTypes, 2u);
    }
  }
}

TEST_F(SpeculativeDecodingTest, RoundsYieldTheAcceptedDraftsAndOneTokenAndTrimTheRest) {
  const int P = static_cast<int>(kPrompt.size());
  {
    // All accepted: 4 tokens a round, +3/+3.
    auto drafter = scripted(kAlways);
    // Without a token limit no round is shortened near the end, so each one proposes the full
    // three drafts.
    MTPSpeculativeTokenIterator it(kPrompt, tinyTarget(), {}, drafter, greedy(std::nullopt), 4);
    ASSERT_TRUE(it.next());  // the prepared token, no round
    EXPECT_TRUE(drafter->calls.empty());
    for (int round = 1; round <= 3; ++round) {
      // One drafter call has to cover all four pulls: three accepted drafts and the token the main
      // model adds after them.
      for (int i = 0; i < 4; ++i) ASSERT_TRUE(it.next());
      EXPECT_EQ(drafter->calls.size(), static_cast<std::size_t>(round));
      EXPECT_EQ(it.proposedCount(), 3 * round);
      EXPECT_EQ(it.acceptedCount(), 3 * round);
      EXPECT_EQ(it.lastRoundAccepted(), 3);
      // The newest emitted token has not been fed to the main model yet, hence the minus one.
      // After the first round 5 tokens are out and the offset is 7 + 5 - 1 = 11.
      EXPECT_EQ(it.cache().front()->offset(), P + it.tokenCount() - 1);
    }
  }
  {
    // The first draft rejected: one token, the cache trimmed by 3.
    auto drafter = scripted(kNever);
    MTPSpeculativeTokenIterator it(kPrompt, tinyTarget(), {}, drafter, greedy(std::nullopt), 4);
    ASSERT_TRUE(it.next());
    // The prepared token comes from the prompt step, so the cache holds just the prompt.
    EXPECT_EQ(it.cache().front()->offset(), P);
    ASSERT_TRUE(it.next());
    EXPECT_EQ(drafter->calls.size(), 1u);
    EXPECT_EQ(it.acceptedCount(), 0);
    EXPECT_EQ(it.proposedCount(), 3);
    EXPECT_EQ(it.cache().front()->offset(), P + 1);  // P + 4 verified, 3 cut
    ASSERT_TRUE(it.next());
    EXPECT_EQ(drafter->calls.size(), 2u);  // each round gave one token
    // The second round drafts from index 8, the replacement for the rejected draft. Had the trim
    // been off by one, this position would no longer match the cache.
    EXPECT_EQ(drafter->calls[1].position, P + 1);
  }
}

// Agrees with the first draft of each block only, so every round yields two tokens.
class FirstDraftOnly final : public MTPDrafterModel {
 public:
  // The script captures this and reads start_ when it is called, not when it is built, so it does
  // not matter that inner is constructed before start_. The inner drafter must not be used after
  // this object is gone, nor this object copied or moved.
  explicit FirstDraftOnly(std::vector<int> sequence)
      : inner(std::make_shared<ScriptedDrafter>(std::move(sequence), [this](int index, int truth) {
          return index == start_ + 1 ? truth : disagree(truth);
        })) {}
  WeightMap sanitize(WeightMap w) const override { return w; }
  std::vector<DrafterParameter> parameters() const override { return {}; }
  void load(const lm::WeightStore&, const std::optional<lm::QuantizationConfig>&) override {}
  mx::array draftBlock(lm::LanguageModel& t, const mx::array& y, const mx::array& h, const SharedKeysValues& s,
                       int position, int block, lm::Sampler& sampler) override {
    // Has to be set before the inner call, whose script compares against it. At position 7 the
    // draft for 8 is right and those for 9 and 10 are wrong.
    start_ = position;
    return inner->draftBlock(t, y, h, s, position, block, sampler);
  }
  std::shared_ptr<ScriptedDrafter> inner;

 private:
  int start_ = -1;
};

TEST_F(SpeculativeDecodingTest, MaxTokensBoundsTheDraftsAndTheOutput) {
  const int P = static_cast<int>(kPrompt.size());
  const auto base = sequence(10);
  {
    auto drafter = std::make_shared<FirstDraftOnly>(base);
    MTPSpeculativeTokenIterator it(kPrompt, tinyTarget(), {}, drafter, greedy(1), 4);
    // The prepared token alone fills a limit of 1, so no round may start and the drafter stays
    // untouched.
    EXPECT_EQ(drain(it), std::vector<int>{base[P]});
    EXPECT_TRUE(drafter->inner->calls.empty());
  }
  {
    auto drafter = std::make_shared<FirstDraftOnly>(base);
    MTPSpeculativeTokenIterator it(kPrompt, tinyTarget(), {}, drafter, greedy(5), 4);
    EXPECT_EQ(drain(it), std::vector<int>(base.begin() + P, base.begin() + P + 5));
    const auto& calls = drafter->inner->calls;
    // Five tokens come as 1 + 2 + 2. The block length is n + 1, where n is the smaller of block -
    // 1 and the tokens still to emit.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].blockLength, 4);  // n = min(3, 5 - 1)
    EXPECT_EQ(calls[1].blockLength, 3);  // n = min(3, 5 - 3)
    EXPECT_EQ(it.acceptedCount(), 2);
    // Three drafts in the first round and two in the shortened second one; the first of each was
    // accepted, which gives the 2 above.
    EXPECT_EQ(it.proposedCount(), 5);
  }
}

// Records every token it is told; its clones record elsewhere.
class RecordingProcessor final : public lm::LogitProcessor {
 public:
  explicit RecordingProcessor(std::shared_ptr<std::vector<int>> told) : told_(std::move(told)) {}
  void prompt(const mx::array&) override {}
  mx::array process(const mx::array& logits) override { return logits; }
  // Flattened first, so the token may come with or without a batch dimension as long as it holds
  // one value.
  void didSample(const mx::array& token) override { told_->push_back(mx::reshape(token, {-1}).item<int>()); }
  std::unique_ptr<lm::LogitProcessor> clone() const override {
    // A clone that shared told_ would mix tokens tried on a copy into the record that the test
    // compares with the output.
    return std::make_unique<RecordingProcessor>(std::make_shared<std::vector<int>>());
  }

 private:
  std::shared_ptr<std::vector<int>> told_;
};

TEST_F(SpeculativeDecodingTest, APenaltyIsToldEachEmittedTokenOnceInOrder) {
  auto parameters = greedy(13);  // 1 + three rounds of 4
  parameters.repetitionPenalty = 1.5f;
  // The penalty makes each choice depend on the tokens before it. A rejected draft left in the
  // history, or an accepted one missing from it, could change later tokens.
  const auto expected = plainTokens(tinyTarget(), parameters);
  for (const auto& script : {kAlways, kSometimes, kNever}) {
    auto told = std::make_shared<std::vector<int>>();
    // The recorder returns the logits unchanged, so it watches the run without influencing it. The
    // drafter's truth is decoded with the same penalty.
    MTPSpeculativeTokenIterator it(kPrompt, tinyTarget(), {}, scripted(script, 20, parameters), parameters, 4, nullptr,
                                   std::make_unique<RecordingProcessor>(told));
    const auto out = drain(it);
    EXPECT_EQ(out, expected);
    // A round may accept past maxTokens; what it accepted was told, in order.
    ASSERT_GE(told->size(), out.size());
    EXPECT_EQ(std::vector<int>(told->begin(), told->begin() + out.size()), out);
  }
}

// A cache layer that cannot be trimmed; counts its updates.
class FixedCache final : public lm::KVCache {
 public:
  // Keeps a reference to the caller's counter, so the count can still be read after the cache has
  // moved into an iterator and been destroyed. The counter must outlive the cache.
  explicit FixedCache(int& updates) : updates(updates) {}
  int offset() const override { return 0; }
  lm::AttentionMask maskForUpdate(int) const override { return {}; }
  std::pair<mx::array, mx::array> update(const mx::array& k, const mx::array& v) override {
    ++updates;
    return {k, v};
  }
  std::optional<std::pair<mx::array, mx::array>> orderedState() const override { return std::nullopt; }
  bool isTrimmable() const override { return false; }
  int trim(int) override { return 0; }
  std::vector<mx::array> stateArrays() const override { return {}; }
  int& updates;
};

TEST_F(SpeculativeDecodingTest, RefusesCachesItCannotTrimBeforeAnythingRuns) {
  auto drafter = scripted(kAlways, 4);
  lm::KVCacheList cache = tinyTarget().newCache();
  int updates = 0;
  // Only the last layer is replaced, so looking at the first layer alone would not reveal it.
  cache.back() = std::make_unique<FixedCache>(updates);
  try {
    MTPSpeculativeTokenIterator it(kPrompt, tinyTarget(), std::move(cache), drafter, greedy(4), 4);
    FAIL() << "made an iterator over a cache it cannot trim";
  } catch (const lm::KVCacheError& e) {
    EXPECT_STREQ(e.what(), "MTP speculative decoding requires a trimmable main KV cache.");
  }
  // A count of zero shows that the refusal came before the prompt step touched this layer, not
  // after a first round had failed to trim.
  EXPECT_EQ(updates, 0);
  EXPECT_TRUE(drafter->calls.empty());

  // The sliding-window caches keep 32 positions beyond the window: a block of 34 could cut
  // keys the window needs.
  EXPECT_THROW(MTPSpeculativeTokenIterator(kPrompt, tinyTarget(), {}, drafter, greedy(4), 34), lm::LmError);
  // A block of 33 holds 32 drafts, so even a round that rejects them all cuts 32 positions,
  // exactly the slack.
  EXPECT_NO_THROW(MTPSpeculativeTokenIterator(kPrompt, tinyTarget(), {}, drafter, greedy(4), 33));
}

TEST_F(SpeculativeDecodingTest, TrimmingSharedStatesCutsTheNewestPositions) {
  struct Row {
    int count;
    int expected;
  };
  // Zero and negative counts leave the 9 positions alone, 3 leaves 6, and 9 leaves an empty array
  // whose position axis, axis 2, has length 0.
  for (const Row row : {Row{0, 9}, Row{-1, 9}, Row{3, 6}, Row{9, 0}}) {
    std::optional<MTPDrafterState> state =
        MTPDrafterState{mx::zeros({1, 1, 64}), testing::randomShared(1, 9, 9, 3)};
    const auto before = state->sharedKVStates.at("full_attention").first;
    MTPSpeculativeTokenIterator::trimSharedKVStates(state, row.count);
    for (const auto& [type, kv] : state->sharedKVStates) {
      EXPECT_EQ(kv.first.shape(2), row.expected) << type << " count " << row.count;
      EXPECT_EQ(kv.second.shape(2), row.expected) << type << " count " << row.count;
    }
    const auto after = state->sharedKVStates.at("full_attention").first;
    // The result must equal the leading part of the original. A shape check alone would also pass
    // if the oldest positions had been cut.
    EXPECT_TRUE(mx::array_equal(mx::slice(before, {0, 0, 0, 0}, after.shape()), after).item<bool>());
  }
  // With no state there is nothing to trim, and the call must not create one.
  std::optional<MTPDrafterState> none;
  MTPSpeculativeTokenIterator::trimSharedKVStates(none, 2);
  EXPECT_FALSE(none);
}

TEST_F(SpeculativeDecodingTest, TheTinyGemmaDrafterDraftsAndTheTextStaysGreedy) {
  lm::testing::TempFolder folder;
  testing::writeTinyDrafter(folder.path());
  std::shared_ptr<MTPDrafterModel> drafter = testing::loadTinyDrafter(folder.path());
  const auto expected = plainTokens(tinyTarget(), greedy(17));
  MTPSpeculativeTokenIterator it(kPrompt, tinyTarget(), {}, drafter, greedy(17), 4);
  EXPECT_EQ(drain(it), expected);
  // Acceptance is not checked, because this drafter's weights decide how often it agrees; the text
  // has to be the greedy one either way.
  EXPECT_GT(it.proposedCount(), 0);
}

// The iterator is made on the caller's thread and runs its rounds on the stream's: a prompt that
// wraps the sliding-window cache, a sampler's random key and a penalty's history all cross over.
TEST_F(SpeculativeDecodingTest, RoundsRunOnTheStreamsThreadWhateverTheIteratorWasMadeWith) {
  lm::testing::TempFolder folder;
  testing::writeTinyDrafter(folder.path());
  std::shared_ptr<MTPDrafterModel> drafter = testing::loadTinyDrafter(folder.path());
  std::vector<int> prompt;
  // Gives 48 distinct ids between 3 and 199.
  for (int i = 0; i < 48; ++i) prompt.push_back(3 + (i * 7) % 200);  // past window + slack (40)
  struct Row {
    std::string name;
    float temperature;
    std::optional<float> penalty;
  };
  for (const Row& row : {Row{"greedy", 0, std::nullopt}, Row{"sampled", 0.8f, std::nullopt}, Row{"penalised", 0.8f, 1.3f}}) {
    SCOPED_TRACE(row.name);
    lm::GenerateParameters parameters = greedy(10);
    parameters.temperature = row.temperature;
    parameters.repetitionPenalty = row.penalty;
    // The sampled rows can only be compared because both runs start from the same seed.
    parameters.seed = 5;
    // The reference run is finished on this thread before the stream starts, so the two never step
    // the shared target at the same time.
    MTPSpeculativeTokenIterator here(prompt, tinyTarget(), {}, drafter, parameters, 4);
    auto expected = drain(here);
    // The deleter does nothing because the tiny target is owned elsewhere; this pointer only lends
    // it to the stream.
    auto vlm = std::shared_ptr<lm::LanguageModel>(&tinyTarget(), [](lm::LanguageModel*) {});
    const auto stops = lm::ModelContext{vlm, nullptr}.stopTokens();  // the stream ends at one
    // The iterator itself runs on past a stop token, so the reference is cut from the first one
    // onward. Without a stop token find_if returns end and nothing is erased.
    expected.erase(std::find_if(expected.begin(), expected.end(), [&](int t) { return stops.count(t) != 0; }),
                   expected.end());
    auto stream = generateTokensWithMTPDrafter(prompt, {}, parameters, {vlm, nullptr}, drafter, 4);
    std::vector<int> tokens;
    std::optional<lm::CompletionInfo> info;
    while (auto event = stream->pull()) {
      if (auto* t = std::get_if<int>(&*event)) {
        tokens.push_back(*t);
      } else {
        info = std::get<lm::CompletionInfo>(*event);
      }
    }
    EXPECT_EQ(tokens, expected);
    ASSERT_TRUE(info);
    EXPECT_GT(info->proposedDraftTokens.value_or(0), 0);
  }
}

// The tiny Gemma 4 whose greedy choice at each position is the next token of `sequence` (the
// prompt, then the text it is to write); it still gives its drafter state.
class ScriptedTextModel final : public lm::LanguageModel {
 public:
  explicit ScriptedTextModel(std::vector<int> sequence) : sequence_(std::move(sequence)) {}
  const lm::ModelConfiguration& configuration() const override { return tinyTarget().configuration(); }
  int vocabularySize() const override { return tinyTarget().vocabularySize(); }
  int hiddenSize() const override { return tinyTarget().hiddenSize(); }
  lm::KVCacheList newCache() const override { return tinyTarget().newCache(); }
  bool emitsDrafterState() const override { return true; }
  lm::ForwardOutput forward(const mx::array& tokens, lm::KVCacheList& cache,
                            const lm::ForwardOptions& options) override {
    // Read before the forward pass, which advances the cache.
    const int offset = cache.empty() ? 0 : cache.front()->offset();
    // The real pass keeps the cache and the drafter state genuine; only the logits are replaced
    // afterwards.
    auto out = tinyTarget().forward(tokens, cache, options);
    const int L = out.logits.shape(1), V = out.logits.shape(2);
    std::vector<int> next;
    for (int i = 0; i < L; ++i) {
      // Row i predicts the token after input i. Four tokens verified at offset 7 predict indexes 8
      // to 11. With lastPositionOnly there is a single row, which predicts the index after the
      // whole input: 7 for the seven-token prompt.
      const int at = options.lastPositionOnly ? offset + tokens.shape(1) : offset + i + 1;
      next.push_back(at < static_cast<int>(sequence_.size()) ? sequence_[at] : 0);
    }
    auto wanted = mx::expand_dims(mx::array(next.data(), {1, L}, mx::int32), 2);
    // Scores the wanted token 10 and the others 0, so the greedy choice is unambiguous. The shapes
    // {1, 1, V} and {1, L, 1} broadcast to one row per position.
    out.logits = mx::where(mx::equal(mx::reshape(mx::arange(V), {1, 1, V}), wanted), mx::array(10.f), mx::array(0.f));
    return out;
  }

 private:
  std::vector<int> sequence_;
};

// The text entry reads tool calls out of the text in the main model's template syntax (Gemma 4's
// here), also when a call spans rounds; a call left open at the end comes back as text.
TEST_F(SpeculativeDecodingTest, TheTextStreamCarriesToolCallsReadOutOfTheText) {
  const auto tokenizer = lm::Tokenizer::load(testing::tinyTargetFolder());
  struct Row {
    std::string name;
    std::string text;
    std::vector<MTPGeneration> expected;
  };
  const Row rows[] = {
      {"call",
       "Sure. <|tool_call>call:find{query:<|\"|>boats<|\"|>}<tool_call|> done",
       {std::string("Sure. "), lm::ToolCall{"find", {{"query", "boats"}}}, std::string(" done")}},
      {"unclosed", "Sure. <|tool_call>call:find{", {std::string("Sure. <|tool_call>call:find{")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Special tokens the tokenizer would add by itself are left out, so the sequence after the
    // prompt is the row's text and nothing else.
    const auto written = tokenizer->encode(row.text, lm::Tokenizer::SpecialTokens::Omit);
    auto sequence = kPrompt;
    sequence.insert(sequence.end(), written.begin(), written.end());
    auto main = std::make_shared<ScriptedTextModel>(sequence);
    // Shares the model's sequence, so drafts are right except at every third index, which makes
    // rounds end inside the tool call.
    auto drafter = std::make_shared<ScriptedDrafter>(sequence, kSometimes);
    auto stream = generateWithMTPDrafter(kPrompt, {}, greedy(static_cast<int>(written.size())), {main, tokenizer},
                                         drafter, 4);
    std::vector<MTPGeneration> events;
    while (auto event = stream->pull()) events.push_back(std::move(*event));
    ASSERT_FALSE(events.empty());
    // The completion must be the last event; std::get throws if it is anything else. It is removed
    // so that only text and calls are compared.
    const auto info = std::get<lm::CompletionInfo>(events.back());
    events.pop_back();
    EXPECT_EQ(info.generationTokenCount, static_cast<int>(written.size()));
    EXPECT_GT(info.acceptedDraftTokens.value_or(0), 0);
    // Adjacent text pieces joined: the reader holds back and releases text in its own pieces.
    std::vector<MTPGeneration> joined;
    for (auto& e : events) {
      if (!joined.empty() && std::holds_alternative<std::string>(e) && std::holds_alternative<std::string>(joined.back())) {
        std::get<std::string>(joined.back()) += std::get<std::string>(e);
      } else {
        joined.push_back(std::move(e));
      }
    }
    ASSERT_EQ(joined.size(), row.expected.size());
    for (std::size_t i = 0; i < joined.size(); ++i) {
      if (const auto* call = std::get_if<lm::ToolCall>(&row.expected[i])) {
        ASSERT_TRUE(std::holds_alternative<lm::ToolCall>(joined[i])) << i;
        EXPECT_EQ(std::get<lm::ToolCall>(joined[i]), *call);
      } else {
        ASSERT_TRUE(std::holds_alternative<std::string>(joined[i])) << i;
        EXPECT_EQ(std::get<std::string>(joined[i]), std::get<std::string>(row.expected[i]));
      }
    }
  }
}

// A tiny Qwen3 gives no drafter state: plain decoding, one passthrough line, no drafts.
TEST_F(SpeculativeDecodingTest, AMainModelWithoutDrafterStatePassesThrough) {
  lm::testing::TempFolder folder;
  lm::testing::writeTinyModel(folder.path(), {});
  std::shared_ptr<lm::LanguageModel> qwen = lm::ModelFactory::shared().load(folder.path());
  lm::ModelContext context{qwen, nullptr};
  const auto stops = context.stopTokens();
  std::vector<int> expected;
  const auto plain = lm::generate(
      *qwen, kPrompt, greedy(12),
      [&](int t) {
        expected.push_back(t);
        return lm::TokenDisposition::more;
      },
      {}, stops);

  // The prompt alone is enough of a sequence, since this drafter must never be asked for a block.
  auto drafter = std::make_shared<ScriptedDrafter>(kPrompt, kAlways);
  ::testing::internal::CaptureStdout();
  auto stream = generateTokensWithMTPDrafter(kPrompt, {}, greedy(12), context, drafter, 4);
  std::vector<int> tokens;
  std::optional<lm::CompletionInfo> info;
  while (auto event = stream->pull()) {
    if (auto* t = std::get_if<int>(&*event)) {
      // The completion closes the stream's content, so no token may follow it.
      EXPECT_FALSE(info) << "a token after the completion";
      tokens.push_back(*t);
    } else {
      info = std::get<lm::CompletionInfo>(*event);
    }
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(tokens, expected);
  EXPECT_EQ(out, "[MTPSpeculativeTokenIterator] passthrough mode: main model did not emit drafter state\n");
  EXPECT_TRUE(drafter->calls.empty());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->generationTokenCount, plain.generationTokenCount);
  EXPECT_EQ(info->stopReason, plain.stopReason);
  EXPECT_EQ(info->promptTokenCount, static_cast<int>(kPrompt.size()));
  // The counts must be present and zero; an empty optional would fail the comparison.
  EXPECT_EQ(info->proposedDraftTokens, 0);
  EXPECT_EQ(info->acceptedDraftTokens, 0);
  EXPECT_EQ(info->passthroughReason, "main model did not emit drafter state");

  // A consumer that closes the stream stops the generation. The generating thread lets go of its
  // context when it ends; the test waits for that, or a step still under way would outlive the
  // process's runtime.
  auto released = std::make_shared<std::promise<void>>();
  auto ended = released->get_future();
  // Drops its own reference before fulfilling the promise, so once the future is ready this handle
  // no longer holds the model.
  std::shared_ptr<lm::LanguageModel> watched(qwen.get(), [keep = qwen, released](lm::LanguageModel*) mutable {
    keep.reset();
    released->set_value();
  });
  // The pointer is moved in rather than copied. A copy kept by the test would prevent the deleter
  // from running and the wait below would time out.
  auto stopped =
      generateTokensWithMTPDrafter(kPrompt, {}, greedy(std::nullopt), {std::move(watched), nullptr}, drafter, 4);
  // One token shows that the generation is under way before it is closed.
  ASSERT_TRUE(stopped->pull());
  stopped->close();
  EXPECT_FALSE(stopped->pull());
  // The wait is bounded, so a generation that ignores the close fails the test instead of hanging
  // it.
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

// The tiny Gemma 4 that stops handing out its drafter state after `withState` steps that asked
// for it.
class StateDroppingModel final : public lm::LanguageModel {
 public:
  explicit StateDroppingModel(int withState) : left_(withState) {}
  const lm::ModelConfiguration& configuration() const override { return tinyTarget().configuration(); }
  int vocabularySize() const override { return tinyTarget().vocabularySize(); }
  int hiddenSize() const override { return tinyTarget().hiddenSize(); }
  lm::KVCacheList newCache() const override { return tinyTarget().newCache(); }
  bool emitsDrafterState() const override { return true; }
  lm::ForwardOutput forward(const mx::array& tokens, lm::KVCacheList& cache,
                            const lm::ForwardOptions& options) override {
    auto out = tinyTarget().forward(tokens, cache, options);
    // The counter moves only on steps that ask for hidden states. Starting from 3, the prompt step
    // and two verifications keep their state, and the third verification finds 0 and loses it.
    if (options.hiddenStates && left_-- <= 0) {
      out.hiddenStates.reset();
      out.sharedKeysValues.clear();
    }
    return out;
  }

 private:
  int left_;
};

TEST_F(SpeculativeDecodingTest, AMainModelThatStopsGivingItsStateMidRunPassesThroughFromThatRound) {
  const auto expected = plainTokens(tinyTarget(), greedy(20));
  StateDroppingModel main(3);  // the prompt step and two verifications: three rounds draft
  auto drafter = scripted(kSometimes);
  ::testing::internal::CaptureStdout();
  MTPSpeculativeTokenIterator it(kPrompt, main, {}, drafter, greedy(20), 4);
  const auto tokens = drain(it);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The text must carry on unbroken across the switch, which needs the cache left at the right
  // offset by the last drafted round.
  EXPECT_EQ(tokens, expected);
  EXPECT_EQ(drafter->calls.size(), 3u);
  EXPECT_EQ(it.proposedCount(), 9);  // the counts keep what those rounds gave
  EXPECT_GT(it.acceptedCount(), 0);
  EXPECT_EQ(it.passthroughReason(), "main model did not emit drafter state");
  EXPECT_EQ(out, "[MTPSpeculativeTokenIterator] passthrough mode: main model did not emit drafter state\n");
}

// The generating thread belongs to its stream: once the stream has ended, or is gone, the
// generation has let go of the main model, so nothing steps a model its owner has released.
TEST_F(SpeculativeDecodingTest, TheGenerationLetsGoOfItsModelBeforeItsStreamIsGone) {
  enum class Consumer { readsToTheEnd, dropsTheStream, closesAndWaits };
  for (const Consumer consumer : {Consumer::readsToTheEnd, Consumer::dropsTheStream, Consumer::closesAndWaits}) {
    SCOPED_TRACE(static_cast<int>(consumer));
    auto released = std::make_shared<std::atomic<bool>>(false);
    // The deleter only raises a flag, as the target is owned elsewhere. It runs when the last copy
    // is dropped, so the test moves its own copy into the stream.
    std::shared_ptr<lm::LanguageModel> watched(&tinyTarget(), [released](lm::LanguageModel*) { *released = true; });
    auto drafter = scripted(kAlways);
    // Slow rounds make it likely that the stream is dropped or closed while a block is being
    // drafted.
    drafter->delay = std::chrono::milliseconds(200);
    // Only the consumer that reads to the end gets a limit. The other two generations would run
    // on, so it is the drop or the close that has to end them.
    const std::optional<int> limit = consumer == Consumer::readsToTheEnd ? std::optional<int>(6) : std::nullopt;
    auto stream = generateTokensWithMTPDrafter(kPrompt, {}, greedy(limit), {std::move(watched), nullptr}, drafter, 4);
    ASSERT_TRUE(stream->pull());
    switch (consumer) {
      case Consumer::readsToTheEnd:
        // The pull that reports the end must come after the generation has released the model,
        // because the flag is read right after it.
        while (stream->pull()) {
        }
        break;
      case Consumer::dropsTheStream:
        // Destroying the stream has to wait for its thread; returning earlier would leave the flag
        // unset below.
        stream.reset();
        break;
      case Consumer::closesAndWaits:
        stream->close();
        stream->wait();
        break;
    }
    // Read without any further wait, so a release that comes even slightly late counts as a
    // failure.
    EXPECT_TRUE(*released);
  }
}

// The events a producer had queued when the consumer closed never reach it: a closed stream
// ends at once, however far the generation had run ahead of its reader.
TEST(MTPGenerationStreamTest, AClosedStreamHandsOutNothingItHadQueued) {
  // Declared before the stream, whose producer captures it by reference, so it is destroyed after
  // the stream.
  std::promise<void> queued;
  auto three = queued.get_future();
  MTPGenerationStream<int> stream([&](Channel<int>& channel) {
    for (int i = 0; i < 3; ++i) channel.push(i);
    queued.set_value();
  });
  // Makes sure all three values are queued before the first pull. It also relies on push not
  // blocking while nobody reads.
  three.wait();
  EXPECT_EQ(stream.pull(), std::optional<int>(0));
  stream.close();
  EXPECT_EQ(stream.pull(), std::nullopt);
  // A closed stream stays ended on repeated pulls; 1 and 2 do not turn up later.
  EXPECT_EQ(stream.pull(), std::nullopt);
}

TEST_F(SpeculativeDecodingTest, AnErrorInARoundEndsTheStreamWithIt) {
  auto vlm = std::shared_ptr<lm::LanguageModel>(&tinyTarget(), [](lm::LanguageModel*) {});
  auto drafter = scripted(kAlways, 4);
  // Makes the first round throw on the generating thread; the error has to reach the thread that
  // pulls, with its type and message intact.
  drafter->failure = "the drafter broke";
  auto stream = generateTokensWithMTPDrafter(kPrompt, {}, greedy(8), {vlm, nullptr}, drafter, 4);
  std::vector<int> tokens;
  try {
    while (auto event = stream->pull()) tokens.push_back(std::get<int>(*event));
    FAIL() << "the stream ended without the drafter's error";
  } catch (const lm::LmError& e) {
    EXPECT_STREQ(e.what(), "the drafter broke");
  }
  EXPECT_EQ(tokens.size(), 1u);  // the prepared token came before the first round

}

}  // namespace
}  // namespace vantorel::mtp_drafter
