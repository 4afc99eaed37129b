// The Gemma 4 assistant drafter: its configuration, its head and masks against naive
// references, the shape of a block, and the pairings it refuses.
#include "mtp_drafter/gemma4_assistant_draft_model.h"
#include "mtp_drafter/gemma4_assistant_masked_embedder.h"
#include "mtp_drafter/mtp_drafter_model_factory.h"

#include "drafter_test_support.h"
#include "tiny_drafter.h"
#include "tiny_model.h"

#include "platform/lm/lm_error.h"
#include "platform/lm/model_factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <set>

namespace fs = std::filesystem;
namespace mx = mlx::core;
using namespace vantorel;
using namespace vantorel::mtp_drafter;
using namespace vantorel::mtp_drafter::testing;
using ::testing::HasSubstr;

namespace {

std::set<std::string> parameterNames(const Gemma4AssistantDraftModel& model) {
  std::set<std::string> names;
  for (const auto& p : model.parameters()) names.insert(p.name);
  return names;
}

bool anyStartsWith(const std::set<std::string>& names, const std::string& prefix) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
}

TEST(Gemma4AssistantConfiguration, OnlyTextConfigTakesTheDefaults) {
  const nlohmann::json config{{"text_config", tinyDrafterConfig({})["text_config"]}};
  const auto c = Gemma4AssistantConfiguration::decode(config.dump());
  EXPECT_EQ(c.backboneHiddenSize, 1536);
  EXPECT_EQ(c.modelType, "gemma4_assistant");
  EXPECT_TRUE(c.tieWordEmbeddings);
  EXPECT_FALSE(c.useOrderedEmbeddings);
  EXPECT_EQ(c.numCentroids, 2048);
  EXPECT_EQ(c.centroidIntermediateTopK, 32);
  EXPECT_EQ(c.blockSize, 4);
  EXPECT_TRUE(c.targetLayerIds.empty());
  const auto names = parameterNames(Gemma4AssistantDraftModel(c));
  EXPECT_FALSE(anyStartsWith(names, "lm_head"));
  EXPECT_FALSE(anyStartsWith(names, "masked_embedding"));
  EXPECT_TRUE(names.contains("pre_projection.weight"));
  EXPECT_TRUE(names.contains("model.layers.3.self_attn.q_proj.weight"));
  EXPECT_FALSE(names.contains("model.layers.3.self_attn.k_proj.weight"));
}

TEST(Gemma4AssistantConfiguration, ReadsThePublishedE2BDrafterConfig) {
  std::ifstream in(fs::path(VANTOREL_SOURCE_DIR) / "tests/mtp_drafter/data/gemma-4-e2b-it-assistant.config.json");
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  const auto base = DrafterBaseConfiguration::decode(bytes);
  EXPECT_EQ(base.modelType, "gemma4_assistant");
  EXPECT_FALSE(base.quantization);
  const auto c = Gemma4AssistantConfiguration::decode(bytes);
  EXPECT_EQ(c.backboneHiddenSize, 1536);
  EXPECT_TRUE(c.useOrderedEmbeddings);
  EXPECT_EQ(c.numCentroids, 2048);
  EXPECT_EQ(c.centroidIntermediateTopK, 32);
  EXPECT_EQ(c.text.hiddenSize, 256);
  EXPECT_EQ(c.text.layers, 4);
  EXPECT_EQ(c.text.vocabSize, 262144);
  EXPECT_EQ(c.text.slidingWindow, 512);
  EXPECT_EQ(c.text.headDims, (std::vector<int>{256, 256, 256, 512}));
  const auto names = parameterNames(Gemma4AssistantDraftModel(c));
  EXPECT_TRUE(names.contains("masked_embedding.centroids.weight"));
  EXPECT_TRUE(names.contains("masked_embedding.token_ordering"));
  EXPECT_FALSE(names.contains("lm_head.weight"));
}

TEST(Gemma4AssistantConfiguration, UntiedEmbeddingsBuildTheHead) {
  TinyDrafterOptions o;
  o.head = DrafterHead::lmHead;
  const auto c = Gemma4AssistantConfiguration::decode(tinyDrafterConfig(o).dump());
  EXPECT_TRUE(parameterNames(Gemma4AssistantDraftModel(c)).contains("lm_head.weight"));
}

TEST(Gemma4AssistantConfiguration, EncodesItsKeysInOrderAndDecodesBack) {
  auto config = tinyDrafterConfig({});
  config["target_layer_ids"] = {1, 3};
  config["block_size"] = 6;
  const auto c = Gemma4AssistantConfiguration::decode(config.dump());
  std::vector<std::string> keys;
  const auto encoded = nlohmann::ordered_json::parse(c.encode());
  for (const auto& [key, value] : encoded.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"text_config", "backbone_hidden_size", "model_type", "tie_word_embeddings",
                                            "use_ordered_embeddings", "num_centroids", "centroid_intermediate_top_k",
                                            "block_size", "target_layer_ids"}));
  const auto back = Gemma4AssistantConfiguration::decode(c.encode());
  EXPECT_EQ(back.textConfiguration, c.textConfiguration);
  EXPECT_EQ(back.backboneHiddenSize, 64);
  EXPECT_EQ(back.blockSize, 6);
  EXPECT_EQ(back.targetLayerIds, (std::vector<int>{1, 3}));
}

struct BadConfig {
  const char* name;
  std::function<void(nlohmann::json&)> change;
  const char* key;  // the error names it
};

class Gemma4AssistantBadConfig : public ::testing::TestWithParam<BadConfig> {};

TEST_P(Gemma4AssistantBadConfig, FailsNamingTheKey) {
  auto config = tinyDrafterConfig({});
  GetParam().change(config);
  try {
    Gemma4AssistantConfiguration::decode(config.dump());
    FAIL() << "decoded";
  } catch (const lm::LmError& e) {
    EXPECT_THAT(e.what(), HasSubstr(GetParam().key));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Gemma4AssistantBadConfig,
    ::testing::Values(
        BadConfig{"no_text_config", [](nlohmann::json& c) { c.erase("text_config"); }, "\"text_config\""},
        BadConfig{"text_config_not_object", [](nlohmann::json& c) { c["text_config"] = 3; }, "\"text_config\""},
        BadConfig{"backbone_text", [](nlohmann::json& c) { c["backbone_hidden_size"] = "wide"; }, "\"backbone_hidden_size\""},
        BadConfig{"backbone_zero", [](nlohmann::json& c) { c["backbone_hidden_size"] = 0; }, "\"backbone_hidden_size\""},
        BadConfig{"tie_number", [](nlohmann::json& c) { c["tie_word_embeddings"] = 1; }, "\"tie_word_embeddings\""},
        BadConfig{"ordered_text", [](nlohmann::json& c) { c["use_ordered_embeddings"] = "yes"; }, "\"use_ordered_embeddings\""},
        BadConfig{"centroids_fraction", [](nlohmann::json& c) { c["num_centroids"] = 1.5; }, "\"num_centroids\""},
        BadConfig{"layer_ids_mixed", [](nlohmann::json& c) { c["target_layer_ids"] = {1, "two"}; }, "\"target_layer_ids\""},
        BadConfig{"layer_ids_number", [](nlohmann::json& c) { c["target_layer_ids"] = 3; }, "\"target_layer_ids\""},
        BadConfig{"no_sliding_window", [](nlohmann::json& c) { c["text_config"].erase("sliding_window"); }, "\"sliding_window\""},
        // The ordered head's slots must stay inside the vocabulary (256 in the tiny drafter).
        BadConfig{"more_centroids_than_tokens",
                  [](nlohmann::json& c) {
                    c["use_ordered_embeddings"] = true;
                    c["num_centroids"] = 512;
                  },
                  "\"num_centroids\""},
        BadConfig{"top_k_past_centroids",
                  [](nlohmann::json& c) {
                    c["use_ordered_embeddings"] = true;
                    c["centroid_intermediate_top_k"] = 17;
                  },
                  "\"centroid_intermediate_top_k\""}),
    [](const auto& info) { return std::string(info.param.name); });

// The ordered-embedding head against a loop over its definition: 8 centroids of 4 tokens each,
// the best 3 kept.
TEST(Gemma4AssistantMaskedEmbedder, OnlyTheBestCentroidsTokensAreFiniteAndNoSamplerLeavesThem) {
  constexpr int H = 8, V = 32, C = 8, K = 3, M = V / C, B = 2, L = 3;
  Gemma4AssistantConfiguration config;
  config.text.vocabSize = V;
  config.numCentroids = C;
  config.centroidIntermediateTopK = K;
  std::vector<std::int32_t> ordering(V);
  std::iota(ordering.begin(), ordering.end(), 0);
  std::shuffle(ordering.begin(), ordering.end(), std::mt19937(3));
  const auto centroids = randomNormal({C, H}, 1);
  const auto table = randomNormal({V, H}, 2);
  const auto h = randomNormal({B, L, H}, 3);
  const lm::WeightStore weights({{"masked_embedding.centroids.weight", centroids},
                                 {"masked_embedding.token_ordering", mx::array(ordering.data(), {V}, mx::int32)},
                                 {"embed.weight", table}});
  const Gemma4AssistantMaskedEmbedder head(config, weights, "masked_embedding", std::nullopt);
  EXPECT_EQ(head.vocabSizePerCentroid(), M);
  const auto embedding = lm::Embedding::load(weights, "embed", std::nullopt);
  const auto logits = head.maskedLogits(h, embedding);
  mx::eval({logits, centroids, table, h});
  ASSERT_EQ(logits.shape(), (mx::Shape{B, L, V}));

  const float* c = centroids.data<float>();
  const float* e = table.data<float>();
  const float* x = h.data<float>();
  const float* got = logits.data<float>();
  auto dot = [&](const float* a, const float* b) {
    float s = 0;
    for (int i = 0; i < H; ++i) s += a[i] * b[i];
    return s;
  };
  std::set<int> firstRowCandidates;
  for (int row = 0; row < B * L; ++row) {
    const float* hr = x + row * H;
    std::vector<int> order(C);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return dot(hr, c + a * H) > dot(hr, c + b * H); });
    std::set<int> candidates;
    for (int k = 0; k < K; ++k) {
      for (int j = 0; j < M; ++j) candidates.insert(ordering[order[k] * M + j]);
    }
    if (row == 0) firstRowCandidates = candidates;
    for (int t = 0; t < V; ++t) {
      const float value = got[row * V + t];
      if (candidates.contains(t)) {
        EXPECT_NEAR(value, dot(hr, e + t * H), 1e-5f) << "row " << row << " token " << t;
      } else {
        EXPECT_TRUE(std::isinf(value) && value < 0) << "row " << row << " token " << t << ": " << value;
      }
    }
  }

  lm::GenerateParameters hot;
  hot.temperature = 4.f;
  hot.seed = 5;
  auto sampler = lm::makeSampler(hot);
  const auto firstRow = mx::reshape(mx::slice(logits, {0, 0, 0}, {1, 1, V}), {1, V});
  for (int draw = 0; draw < 200; ++draw) {
    auto token = sampler->sample(firstRow);
    mx::eval(token);
    ASSERT_TRUE(firstRowCandidates.contains(token.item<int>())) << token.item<int>();
  }
}

TEST(Gemma4AssistantMaskedEmbedder, RefusesAnOrderingOutsideTheVocabulary) {
  Gemma4AssistantConfiguration config;
  config.text.vocabSize = 8;
  config.numCentroids = 2;
  config.centroidIntermediateTopK = 1;
  std::vector<std::int32_t> ordering{0, 1, 2, 3, 4, 5, 6, 8};
  const lm::WeightStore weights({{"m.centroids.weight", randomNormal({2, 4}, 1)},
                                 {"m.token_ordering", mx::array(ordering.data(), {8}, mx::int32)}});
  EXPECT_THROW(Gemma4AssistantMaskedEmbedder(config, weights, "m", std::nullopt), lm::LmError);
}

class Gemma4AssistantDrafter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new lm::testing::TempFolder();
    writeTinyDrafter(folder_->path());
    drafter_ = loadTinyDrafter(folder_->path());
  }
  static void TearDownTestSuite() {
    drafter_.reset();
    delete folder_;
  }

  static mx::array stepInput(int batch, std::uint64_t seed) { return randomNormal({batch, 1, 128}, seed); }

  static lm::testing::TempFolder* folder_;
  static std::shared_ptr<Gemma4AssistantDraftModel> drafter_;
};

lm::testing::TempFolder* Gemma4AssistantDrafter::folder_ = nullptr;
std::shared_ptr<Gemma4AssistantDraftModel> Gemma4AssistantDrafter::drafter_;

// The window is 8: every shared sliding key takes part up to 8 of them; beyond, only the last 8.
TEST_F(Gemma4AssistantDrafter, SlidingLayersSeeTheLastWindowOfSharedKeys) {
  for (const int keys : {5, 8, 11}) {
    SCOPED_TRACE("sliding keys " + std::to_string(keys));
    const int masked = std::max(0, keys - 8);
    const auto shared = randomShared(1, keys, 6, 20);
    const auto x = stepInput(1, 21);
    const auto [hidden, logits] = drafter_->draftStep(x, shared, 11);
    for (int at : {0, masked - 1, masked}) {
      if (at < 0) continue;
      // Changes the key and value at `at` only.
      auto changed = shared;
      auto& [k, v] = changed.at(lm::kGemma4SlidingAttention);
      auto hit = mx::reshape(mx::astype(mx::equal(mx::arange(keys), mx::array(at)), mx::float32), {1, 1, keys, 1});
      k = k + hit * randomNormal(k.shape(), 30, 4.f);
      v = v + hit * randomNormal(v.shape(), 31, 4.f);
      const auto [hidden2, logits2] = drafter_->draftStep(x, changed, 11);
      if (at < masked) {
        EXPECT_TRUE(mx::array_equal(logits, logits2).item<bool>()) << "key " << at << " reached the step";
        EXPECT_TRUE(mx::array_equal(hidden, hidden2).item<bool>());
      } else {
        EXPECT_FALSE(mx::allclose(logits, logits2, 1e-5, 1e-5).item<bool>()) << "key " << at << " was masked";
      }
    }
  }
}

TEST_F(Gemma4AssistantDrafter, BlockOfTwoDraftsOneTokenPerRow) {
  lm::GenerateParameters greedy;
  greedy.temperature = 0;
  auto sampler = lm::makeSampler(greedy);
  const std::vector<std::int32_t> tokens{40, 41};
  const auto drafted = drafter_->draftBlock(tinyTarget(), mx::array(tokens.data(), {2}, mx::int32),
                                            randomNormal({2, 1, 64}, 3), randomShared(2, 6, 6, 4), 6, 2, *sampler);
  mx::eval(drafted);
  EXPECT_EQ(drafted.shape(), (mx::Shape{2, 1}));
  EXPECT_EQ(drafted.dtype(), mx::int32);
}

TEST_F(Gemma4AssistantDrafter, OneDimensionalTokenIsReadAsOneByOne) {
  const auto hidden = randomNormal({1, 1, 64}, 5);
  const auto shared = randomShared(1, 6, 6, 6);
  RecordingGreedySampler a, b;
  const std::int32_t token = 42;
  const auto flat = drafter_->draftBlock(tinyTarget(), mx::array(&token, {1}, mx::int32), hidden, shared, 6, 4, a);
  const auto square = drafter_->draftBlock(tinyTarget(), mx::array(&token, {1, 1}, mx::int32), hidden, shared, 6, 4, b);
  mx::eval({flat, square});
  EXPECT_EQ(flat.shape(), (mx::Shape{1, 3}));
  EXPECT_TRUE(mx::array_equal(flat, square).item<bool>());
}

TEST_F(Gemma4AssistantDrafter, EveryStepOfABlockPassesTheSamePosition) {
  auto& target = tinyTarget();
  const auto hidden = randomNormal({1, 1, 64}, 7);
  const auto shared = randomShared(1, 6, 6, 8);
  const std::int32_t first = 43;
  const int position = 6;
  RecordingGreedySampler sampler;
  const auto drafted = drafter_->draftBlock(target, mx::array(&first, {1, 1}, mx::int32), hidden, shared, position, 4,
                                            sampler);
  mx::eval(drafted);
  ASSERT_EQ(sampler.seen.size(), 3u);

  // The same chain by hand: the main model's scaled embedding first, then the hidden state.
  auto token = mx::array(&first, {1, 1}, mx::int32);
  auto state = hidden;
  for (int step = 0; step < 3; ++step) {
    auto e = target.textEmbeddings()(token) * mx::array(target.embeddingScale());
    const auto x = mx::concatenate({e, state}, -1);
    const auto [next, logits] = drafter_->draftStep(x, shared, position);
    const auto row = mx::reshape(logits, {1, -1});
    EXPECT_TRUE(mx::allclose(row, sampler.seen[step], 1e-6, 1e-6).item<bool>()) << "step " << step;
    if (step > 0) {
      const auto advanced = mx::reshape(drafter_->draftStep(x, shared, position + step).second, {1, -1});
      EXPECT_FALSE(mx::allclose(advanced, sampler.seen[step], 1e-4, 1e-4).item<bool>()) << "step " << step;
    }
    token = mx::reshape(mx::astype(mx::argmax(row, -1), mx::int32), {1, 1});
    state = next;
  }
}

struct Misfit {
  const char* name;
  std::function<void(Gemma4AssistantDraftModel&)> run;
  std::vector<std::string> message;  // parts of the error's text
};

class Gemma4AssistantMisfit : public Gemma4AssistantDrafter, public ::testing::WithParamInterface<Misfit> {};

TEST_P(Gemma4AssistantMisfit, ThrowsANamedError) {
  try {
    GetParam().run(*drafter_);
    FAIL() << "no error";
  } catch (const lm::LmError& e) {
    for (const auto& part : GetParam().message) EXPECT_THAT(e.what(), HasSubstr(part));
  }
}

mx::array draftWith(Gemma4AssistantDraftModel& d, lm::LanguageModel& target, const SharedKeysValues& shared,
                    int width = 64) {
  lm::GenerateParameters greedy;
  greedy.temperature = 0;
  auto sampler = lm::makeSampler(greedy);
  const std::int32_t token = 40;
  return d.draftBlock(target, mx::array(&token, {1}, mx::int32), randomNormal({1, 1, width}, 9), shared, 6, 3, *sampler);
}

std::unique_ptr<lm::LanguageModel> textModel(lm::testing::Family family) {
  static lm::testing::TempFolder folder;
  lm::testing::TinyModelOptions o;
  o.family = family;
  const auto dir = folder.path() / (family == lm::testing::Family::qwen3 ? "qwen3" : "gemma4");
  lm::testing::writeTinyModel(dir, o);
  return lm::ModelFactory::shared().load(dir);
}

// The pairing is judged before any draft, from the target's family and sizes alone.
TEST_F(Gemma4AssistantDrafter, TellsWhyItCannotDraftForATarget) {
  lm::testing::TempFolder dir;
  const auto sized = [&](int backbone, int vocabulary) {
    TinyDrafterOptions o;
    o.backboneSize = backbone;
    o.vocabSize = vocabulary;
    const auto folder = dir.path() / (std::to_string(backbone) + "-" + std::to_string(vocabulary));
    writeTinyDrafter(folder, o);
    return loadTinyDrafter(folder);
  };
  const auto qwen3 = textModel(lm::testing::Family::qwen3);
  const auto gemma4Text = textModel(lm::testing::Family::gemma4);
  struct Row {
    std::string name;
    std::shared_ptr<Gemma4AssistantDraftModel> drafter;
    const lm::LanguageModel* target;
    std::string why;  // empty: it fits
  };
  const Row rows[] = {
      {"fits", drafter_, &tinyTarget(), ""},
      {"qwen3", drafter_, qwen3.get(), "target is not a Gemma 4 VLM"},
      {"gemma4_text", drafter_, gemma4Text.get(), "target is not a Gemma 4 VLM"},
      {"narrow_backbone", sized(48, 256), &tinyTarget(), "backbone_hidden_size 48 does not fit the main model's hidden size 64"},
      {"larger_vocabulary", sized(64, 300), &tinyTarget(), "vocabulary of 300 tokens exceeds the main model's 256"},
      {"smaller_vocabulary", sized(64, 200), &tinyTarget(), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto why = row.drafter->misfit(*row.target);
    if (row.why.empty()) {
      EXPECT_FALSE(why) << *why;
    } else {
      ASSERT_TRUE(why);
      EXPECT_THAT(*why, HasSubstr(row.why));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Gemma4AssistantMisfit,
    ::testing::Values(
        Misfit{"qwen3_target",
               [](Gemma4AssistantDraftModel& d) { draftWith(d, *textModel(lm::testing::Family::qwen3), randomShared(1, 6, 6, 1)); },
               {"Gemma4AssistantDraftModel.draftBlock: target is not a Gemma 4 VLM (got vantorel::lm::", "Qwen3Model)"}},
        Misfit{"gemma4_text_target",
               [](Gemma4AssistantDraftModel& d) { draftWith(d, *textModel(lm::testing::Family::gemma4), randomShared(1, 6, 6, 1)); },
               {"target is not a Gemma 4 VLM (got vantorel::lm::", "Gemma4Model)"}},
        Misfit{"backbone_width",
               [](Gemma4AssistantDraftModel&) {
                 lm::testing::TempFolder dir;
                 TinyDrafterOptions o;
                 o.backboneSize = 48;
                 writeTinyDrafter(dir.path(), o);
                 draftWith(*loadTinyDrafter(dir.path()), tinyTarget(), randomShared(1, 6, 6, 1), 48);
               },
               {"backbone_hidden_size 48", "hidden size 64"}},
        Misfit{"missing_layer_type",
               [](Gemma4AssistantDraftModel& d) {
                 auto shared = randomShared(1, 6, 6, 1);
                 shared.erase(lm::kGemma4FullAttention);
                 draftWith(d, tinyTarget(), shared);
               },
               {"Gemma4 drafter: missing sharedKV for layer_type full_attention"}},
        Misfit{"key_head_size",
               [](Gemma4AssistantDraftModel& d) {
                 auto shared = randomShared(1, 6, 6, 1);
                 shared.at(lm::kGemma4SlidingAttention) = {randomNormal({1, 2, 6, 8}, 1), randomNormal({1, 2, 6, 8}, 2)};
                 draftWith(d, tinyTarget(), shared);
               },
               {"sliding_attention keys of head size 16", "head size 8"}},
        Misfit{"keys_of_one_axis",
               [](Gemma4AssistantDraftModel& d) {
                 auto shared = randomShared(1, 6, 6, 1);
                 shared.at(lm::kGemma4SlidingAttention) = {randomNormal({6}, 1), randomNormal({6}, 2)};
                 draftWith(d, tinyTarget(), shared);
               },
               {"sliding_attention keys [6]"}},
        Misfit{"key_value_heads",
               [](Gemma4AssistantDraftModel& d) {
                 auto shared = randomShared(1, 6, 6, 1);
                 shared.at(lm::kGemma4FullAttention) = {randomNormal({1, 3, 6, 32}, 1), randomNormal({1, 3, 6, 32}, 2)};
                 draftWith(d, tinyTarget(), shared);
               },
               {"4 query heads", "3 full_attention key/value heads"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
