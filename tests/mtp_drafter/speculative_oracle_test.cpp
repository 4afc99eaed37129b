// Speculative decoding against the Python mlx-vlm package's speculative path on a tiny Gemma 4
// vision-language model and a tiny drafter built to agree with it now and then. Two settings
// keep the comparison exact, round by round:
// - both models' sliding window is longer than the run: past it the two give the drafter's
//   sliding-window layers different key sets, so its proposals (never the emitted tokens) part;
// - the oracle places the drafter's queries at the main cache's offset, the position of the
//   token drafted from, as ours does; mlx-vlm 0.7.10 places them one position earlier.
#include "mtp_drafter/mtp_speculative_token_iterator.h"

#include "drafter_test_support.h"
#include "oracle.h"
#include "tiny_drafter.h"
#include "tiny_model.h"
#include "vision/tiny_vlm.h"

#include <gtest/gtest.h>
#include <mlx/io.h>
#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace mx = mlx::core;

namespace vantorel::mtp_drafter {
namespace {

constexpr int kLongWindow = 64;

// A drafter whose head scores one token by the sum of the normalised hidden state and every
// other token 0: it drafts `favoured` when that sum is positive and token 0 otherwise, so a
// main model whose greedy text repeats `favoured` accepts some drafts and rejects others.
void favourToken(const std::filesystem::path& folder, int favoured) {
  const auto file = (folder / "model.safetensors").string();
  auto [weights, metadata] = mx::load_safetensors(file);
  auto& head = weights.at("lm_head.weight");
  const int vocab = head.shape(0), width = head.shape(1);
  auto rows = mx::expand_dims(mx::arange(vocab), 1);
  head = mx::where(mx::equal(rows, mx::array(favoured)), mx::ones({vocab, width}, head.dtype()),
                   mx::zeros({vocab, width}, head.dtype()));
  mx::eval(head);
  mx::save_safetensors(file, weights, metadata);
}

// A drafter that keeps the hidden state of every block it drafts.
class RecordingDrafter final : public MTPDrafterModel {
 public:
  explicit RecordingDrafter(std::shared_ptr<MTPDrafterModel> inner) : inner_(std::move(inner)) {}
  WeightMap sanitize(WeightMap weights) const override { return inner_->sanitize(std::move(weights)); }
  std::vector<DrafterParameter> parameters() const override { return inner_->parameters(); }
  void load(const lm::WeightStore& weights, const std::optional<lm::QuantizationConfig>& quantization) override {
    inner_->load(weights, quantization);
  }
  mx::array draftBlock(lm::LanguageModel& target, const mx::array& lastToken, const mx::array& hidden,
                       const SharedKeysValues& shared, int position, int blockLength, lm::Sampler& sampler) override {
    auto flat = mx::astype(mx::reshape(hidden, {-1}), mx::float32);
    mx::eval(flat);
    hidden_.emplace_back(flat.data<float>(), flat.data<float>() + flat.size());
    return inner_->draftBlock(target, lastToken, hidden, shared, position, blockLength, sampler);
  }
  const std::vector<std::vector<float>>& hidden() const { return hidden_; }

 private:
  std::shared_ptr<MTPDrafterModel> inner_;
  std::vector<std::vector<float>> hidden_;
};

float maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
  EXPECT_EQ(a.size(), b.size());
  float worst = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

TEST(SpeculativeOracle, GreedyTokensAndAcceptedDraftsPerRoundMatchMlxVlm) {
  const std::vector<int> prompt{2, 105, 40, 41, 60, 61};
  constexpr int kTokens = 24;
  static_assert(6 + kTokens + 4 <= kLongWindow, "the run stays inside the sliding window");
  lm::testing::TempFolder targetFolder;
  lm::testing::TinyVlmOptions vlm;
  vlm.slidingWindow = kLongWindow;
  lm::testing::writeTinyVlm(targetFolder.path(), vlm);
  const auto target = lm::Gemma4VisionLanguageModel::load(targetFolder.path());
  lm::GenerateParameters parameters;
  parameters.temperature = 0;
  parameters.maxTokens = kTokens;

  // The token the main model's greedy text repeats most.
  std::vector<int> plain;
  lm::generate(
      *target, prompt, parameters,
      [&](int t) {
        plain.push_back(t);
        return lm::TokenDisposition::more;
      },
      {}, std::set<int>{});
  std::map<int, int> counts;
  for (int t : plain) ++counts[t];
  int favoured = plain.front();
  for (const auto& [t, n] : counts) favoured = n > counts[favoured] ? t : favoured;

  lm::testing::TempFolder folder;
  testing::TinyDrafterOptions options;
  options.head = testing::DrafterHead::lmHead;
  options.slidingWindow = kLongWindow;
  testing::writeTinyDrafter(folder.path(), options);
  favourToken(folder.path(), favoured);

  std::vector<std::string> args{"--query-at-cache-offset", folder.path().string(), targetFolder.path().string(),
                                std::to_string(kTokens), "4"};
  for (int t : prompt) args.push_back(std::to_string(t));
  const auto oracle = lm::testing::runOracleScript(
      std::filesystem::path(VANTOREL_SOURCE_DIR) / "tests/mtp_drafter/oracles/speculative_reference.py", args);

  auto drafter = std::make_shared<RecordingDrafter>(testing::loadTinyDrafter(folder.path()));
  MTPSpeculativeTokenIterator it(prompt, *target, {}, drafter, parameters, 4);
  std::vector<int> tokens, acceptLens;
  int proposed = 0;
  while (auto t = it.next()) {
    tokens.push_back(*t);
    if (it.proposedCount() != proposed) {
      proposed = it.proposedCount();
      acceptLens.push_back(*it.lastRoundAccepted());
    }
  }
  EXPECT_EQ(oracle.at("plain").get<std::vector<int>>(), plain);
  EXPECT_EQ(tokens, plain);
  EXPECT_EQ(oracle.at("speculative").get<std::vector<int>>(), tokens);
  EXPECT_EQ(oracle.at("accept_lens").get<std::vector<int>>(), acceptLens);
  // The drafter is fed the main model's hidden state after its final normalisation, as
  // mlx-vlm normalises what it captured before it; the two are far apart.
  const auto drafted = oracle.at("draft_hidden").get<std::vector<std::vector<float>>>();
  const auto captured = oracle.at("captured_hidden").get<std::vector<std::vector<float>>>();
  ASSERT_EQ(drafter->hidden().size(), drafted.size());
  ASSERT_EQ(captured.size(), drafted.size());
  for (std::size_t round = 0; round < drafted.size(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_LT(maxDifference(drafter->hidden()[round], drafted[round]), 1e-4f);
    EXPECT_GT(maxDifference(drafter->hidden()[round], captured[round]), 0.5f);
  }
  // Mixed acceptance, so that trims of every length are exercised.
  EXPECT_GT(it.acceptedCount(), 0) << "favoured token " << favoured;
  EXPECT_LT(it.acceptedCount(), it.proposedCount()) << "favoured token " << favoured;
}

}  // namespace
}  // namespace vantorel::mtp_drafter
