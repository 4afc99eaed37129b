// Both families: loading, incremental decoding against a full pass, quantized checkpoints,
// and the errors a broken folder gives.
#include "platform/lm/lm_error.h"
#include "platform/lm/model_factory.h"
#include "tiny_model.h"

#include <gmock/gmock.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mlx/mlx.h>

namespace fs = std::filesystem;
namespace mx = mlx::core;
using namespace vantorel::lm;
using namespace vantorel::lm::testing;

namespace {

std::vector<float> toVector(mx::array a) {
  a = mx::astype(a, mx::float32);
  mx::eval(a);
  return {a.data<float>(), a.data<float>() + a.size()};
}

float maxAbsDiff(const mx::array& a, const mx::array& b) {
  auto d = mx::max(mx::abs(mx::astype(a, mx::float32) - mx::astype(b, mx::float32)));
  return toVector(d)[0];
}

mx::array tokens(const std::vector<int>& ids) {
  return mx::array(ids.data(), {1, static_cast<int>(ids.size())}, mx::int32);
}

std::vector<int> testPrompt(int n) {
  std::vector<int> ids;
  for (int i = 0; i < n; ++i) ids.push_back((i * 37 + 11) % 256);
  return ids;
}

std::string familyName(Family f) { return f == Family::qwen3 ? "Qwen3" : "Gemma4"; }

class FamilyTest : public ::testing::TestWithParam<Family> {};

// Feeding tokens one at a time (and in uneven chunks) through the cache must give the logits
// of one pass over the whole sequence. The sequence runs well past the sliding window (4), so
// the rotating caches wrap several times.
TEST_P(FamilyTest, IncrementalDecodingMatchesFullForward) {
  TempFolder dir;
  writeTinyModel(dir.path(), {.family = GetParam()});
  auto model = ModelFactory::shared().load(dir.path());
  const auto ids = testPrompt(19);

  auto fullCache = model->newCache();
  auto full = model->forward(tokens(ids), fullCache).logits;  // [1, 19, V]

  for (const std::vector<int>& chunks : {std::vector<int>(19, 1), std::vector<int>{5, 1, 7, 1, 1, 4}}) {
    auto cache = model->newCache();
    int at = 0;
    for (int n : chunks) {
      std::vector<int> part(ids.begin() + at, ids.begin() + at + n);
      auto logits = model->forward(tokens(part), cache).logits;
      auto want = mx::slice(full, {0, at, 0}, {1, at + n, full.shape(2)});
      EXPECT_LT(maxAbsDiff(logits, want), 2e-4f) << "chunk at " << at << " of " << n;
      at += n;
    }
    EXPECT_EQ(cache[0]->offset(), 19);
  }
}

// Trimming the cache and feeding other tokens gives the logits of that other sequence.
TEST_P(FamilyTest, TrimmedCacheContinuesLikeAFreshOne) {
  TempFolder dir;
  writeTinyModel(dir.path(), {.family = GetParam()});
  auto model = ModelFactory::shared().load(dir.path());
  auto ids = testPrompt(12);

  auto cache = model->newCache();
  model->forward(tokens(ids), cache);
  ASSERT_TRUE(canTrimPromptCache(cache));
  EXPECT_EQ(trimPromptCache(cache, 3), 3);
  std::vector<int> other{5, 6, 7};
  auto got = model->forward(tokens(other), cache).logits;

  std::vector<int> whole(ids.begin(), ids.end() - 3);
  whole.insert(whole.end(), other.begin(), other.end());
  auto freshCache = model->newCache();
  auto want = model->forward(tokens(whole), freshCache).logits;
  want = mx::slice(want, {0, 9, 0}, {1, 12, want.shape(2)});
  EXPECT_LT(maxAbsDiff(got, want), 2e-4f);
}

TEST_P(FamilyTest, ShardedCheckpointLoadsTheSameWeights) {
  TempFolder one, two;
  writeTinyModel(one.path(), {.family = GetParam()});
  writeTinyModel(two.path(), {.family = GetParam(), .sharded = true});
  ASSERT_TRUE(fs::exists(two / "model.safetensors.index.json"));
  auto a = ModelFactory::shared().load(one.path());
  auto b = ModelFactory::shared().load(two.path());
  auto ca = a->newCache(), cb = b->newCache();
  const auto ids = testPrompt(6);
  EXPECT_EQ(maxAbsDiff(a->forward(tokens(ids), ca).logits, b->forward(tokens(ids), cb).logits), 0.f);
}

// The last-position and hidden-state options return slices of the same pass.
TEST_P(FamilyTest, ForwardOptionsReturnTheLastPositionAndHiddenStates) {
  TempFolder dir;
  writeTinyModel(dir.path(), {.family = GetParam()});
  auto model = ModelFactory::shared().load(dir.path());
  const auto ids = testPrompt(7);
  auto c1 = model->newCache(), c2 = model->newCache();
  auto all = model->forward(tokens(ids), c1).logits;
  auto last = model->forward(tokens(ids), c2,
                             {.lastPositionOnly = true, .hiddenStates = true, .sharedKeysValues = true});
  EXPECT_EQ(last.logits.shape(), (mx::Shape{1, 1, 256}));
  EXPECT_LT(maxAbsDiff(last.logits, mx::slice(all, {0, 6, 0}, {1, 7, 256})), 1e-5f);
  ASSERT_TRUE(last.hiddenStates);
  EXPECT_EQ(last.hiddenStates->shape(), (mx::Shape{1, 1, 64}));
  ASSERT_FALSE(last.sharedKeysValues.empty());
  for (const auto& [type, kv] : last.sharedKeysValues) {
    EXPECT_EQ(kv.first.shape(2), 7) << type;  // oldest first, every position still held
  }
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyTest, ::testing::Values(Family::qwen3, Family::gemma4),
                         [](const auto& info) { return familyName(info.param); });

struct QuantCase {
  Family family;
  QuantizationSpec spec;
  float tolerance;
};

void PrintTo(const QuantCase& c, std::ostream* os) {
  *os << familyName(c.family) << " " << c.spec.mode << " " << c.spec.bits << " bits";
}

class QuantizedTest : public ::testing::TestWithParam<QuantCase> {};

// A quantized checkpoint and the same weights dequantized into a full-precision checkpoint
// give the same logits up to the arithmetic of the quantized kernels.
TEST_P(QuantizedTest, LogitsMatchTheDequantizedModel) {
  const auto& c = GetParam();
  TempFolder q, dq;
  writeTinyModel(q.path(), {.family = c.family, .quantization = c.spec});
  writeTinyModel(dq.path(), {.family = c.family, .quantization = c.spec, .dequantizeAfterQuantizing = true});
  auto quantized = ModelFactory::shared().load(q.path());
  auto reference = ModelFactory::shared().load(dq.path());
  ASSERT_TRUE(quantized->configuration().quantization);
  EXPECT_FALSE(reference->configuration().quantization);
  const auto ids = testPrompt(9);
  auto cq = quantized->newCache(), cr = reference->newCache();
  auto a = quantized->forward(tokens(ids), cq).logits;
  auto b = reference->forward(tokens(ids), cr).logits;
  const float spread = toVector(mx::max(mx::abs(b)))[0];
  EXPECT_LT(maxAbsDiff(a, b), c.tolerance * std::max(spread, 1.f)) << "logit spread " << spread;
}

std::vector<QuantCase> quantCases() {
  std::vector<QuantCase> cases;
  for (Family f : {Family::qwen3, Family::gemma4}) {
    cases.push_back({f, {64, 4, "affine"}, 2e-2f});
    cases.push_back({f, {64, 8, "affine"}, 2e-2f});
    cases.push_back({f, {32, 4, "mxfp4"}, 3e-2f});
    cases.push_back({f, {32, 8, "mxfp8"}, 3e-2f});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, QuantizedTest, ::testing::ValuesIn(quantCases()),
                         [](const auto& info) {
                           return familyName(info.param.family) + "_" + info.param.spec.mode +
                                  std::to_string(info.param.spec.bits);
                         });

// A per-layer override changes that layer's bits; an override of false keeps it dense.
TEST(QuantizedOverrides, PerLayerSpecsAreHonoured) {
  TempFolder q, dq;
  TinyModelOptions o{.family = Family::qwen3, .quantization = QuantizationSpec{64, 4, "affine"}};
  o.overrides["model.layers.0.mlp.down_proj"] = QuantizationSpec{64, 8, "affine"};
  o.overrides["model.layers.1.self_attn.q_proj"] = std::nullopt;
  writeTinyModel(q.path(), o);
  o.dequantizeAfterQuantizing = true;
  writeTinyModel(dq.path(), o);
  auto quantized = ModelFactory::shared().load(q.path());
  auto reference = ModelFactory::shared().load(dq.path());
  const auto& spec = *quantized->configuration().quantization;
  EXPECT_EQ(spec.forLayer("model.layers.0.mlp.down_proj"), (QuantizationSpec{64, 8, "affine"}));
  EXPECT_EQ(spec.forLayer("model.layers.1.self_attn.q_proj"), std::nullopt);
  const auto ids = testPrompt(5);
  auto cq = quantized->newCache(), cr = reference->newCache();
  EXPECT_LT(maxAbsDiff(quantized->forward(tokens(ids), cq).logits,
                       reference->forward(tokens(ids), cr).logits),
            5e-2f);
}

// On the CPU a half-precision quantized checkpoint runs with float32 activations (the fast
// path of MLX's CPU kernels); a half-precision checkpoint without quantization keeps its dtype.
TEST(HalfPrecisionCheckpoints, QuantizedOnesRunInFloat32OnTheCpu) {
  for (const bool quantized : {true, false}) {
    TempFolder dir;
    TinyModelOptions o;
    o.dtype = mx::bfloat16;
    if (quantized) o.quantization = QuantizationSpec{64, 4, "affine"};
    writeTinyModel(dir.path(), o);
    auto model = ModelFactory::shared().load(dir.path());
    auto cache = model->newCache();
    auto logits = model->forward(tokens(testPrompt(4)), cache).logits;
    EXPECT_EQ(logits.dtype(), quantized ? mx::float32 : mx::bfloat16) << quantized;
  }
}

// --- Broken folders fail with a message naming the file or the key.

struct BrokenCase {
  std::string name;
  std::function<void(const fs::path&)> breakIt;
  std::string expected;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenFolderTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenFolderTest, FailsWithAClearMessage) {
  // The model sits one level down so that files a case puts beside it are removed too.
  TempFolder root;
  const fs::path dir = root.path() / "model";
  fs::create_directory(dir);
  writeTinyModel(dir, {.family = Family::qwen3, .sharded = true});
  GetParam().breakIt(dir);
  try {
    ModelFactory::shared().load(dir);
    FAIL() << "loaded a broken folder";
  } catch (const LmError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr(GetParam().expected));
  }
}

void editConfig(const fs::path& dir, const std::function<void(nlohmann::json&)>& edit) {
  std::ifstream in(dir / "config.json");
  auto json = nlohmann::json::parse(in);
  edit(json);
  writeJson(dir / "config.json", json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenFolderTest,
    ::testing::Values(
        BrokenCase{"MissingShard",
                   [](const fs::path& d) { fs::remove(d / "model-00002-of-00002.safetensors"); },
                   "Missing weight shard model-00002-of-00002.safetensors"},
        BrokenCase{"TruncatedShard",
                   [](const fs::path& d) {
                     auto f = d / "model-00001-of-00002.safetensors";
                     fs::resize_file(f, fs::file_size(f) - 100);
                   },
                   "model-00001-of-00002.safetensors is truncated"},
        BrokenCase{"HeaderOnlyShard",
                   [](const fs::path& d) {
                     fs::resize_file(d / "model-00001-of-00002.safetensors", 5);
                   },
                   "model-00001-of-00002.safetensors is truncated"},
        BrokenCase{"ShapeLargerThanItsBytes",
                   [](const fs::path& d) {
                     // A header whose tensor claims a million floats over four bytes.
                     const std::string header =
                         R"({"model.norm.weight":{"dtype":"F32","shape":[1000000],"data_offsets":[0,4]}})";
                     std::ofstream out(d / "model-00002-of-00002.safetensors", std::ios::binary);
                     uint64_t n = header.size();
                     for (int i = 0; i < 8; ++i) out.put(static_cast<char>((n >> (8 * i)) & 0xff));
                     out << header << "abcd";
                   },
                   "tensor \"model.norm.weight\" declares 4 data bytes, its shape and dtype need 4000000"},
        BrokenCase{"UnknownModelType",
                   [](const fs::path& d) {
                     editConfig(d, [](auto& j) { j["model_type"] = "llama_mystery"; });
                   },
                   "Unsupported model type \"llama_mystery\""},
        BrokenCase{"MissingModelType",
                   [](const fs::path& d) { editConfig(d, [](auto& j) { j.erase("model_type"); }); },
                   "config.json lacks the key \"model_type\""},
        BrokenCase{"MissingHiddenSize",
                   [](const fs::path& d) { editConfig(d, [](auto& j) { j.erase("hidden_size"); }); },
                   "config.json lacks the key \"hidden_size\""},
        BrokenCase{"WrongTypedKey",
                   [](const fs::path& d) {
                     editConfig(d, [](auto& j) { j["num_attention_heads"] = "four"; });
                   },
                   "config.json: key \"num_attention_heads\" must be an integer"},
        BrokenCase{"MissingConfig", [](const fs::path& d) { fs::remove(d / "config.json"); },
                   "Cannot read config.json"},
        BrokenCase{"ConfigNotJson",
                   [](const fs::path& d) { std::ofstream(d / "config.json") << "{ nope"; },
                   "config.json in"},
        BrokenCase{"MissingWeight",
                   [](const fs::path& d) {
                     // Rewrite the index so that one weight points at a shard that lacks it.
                     std::ifstream in(d / "model.safetensors.index.json");
                     auto j = nlohmann::json::parse(in);
                     in.close();
                     auto [arrays, meta] = mx::load_safetensors(
                         (d / "model-00001-of-00002.safetensors").string());
                     std::string victim;
                     for (auto& [n, a] : arrays) {
                       if (n.find("post_attention_layernorm") != std::string::npos) victim = n;
                     }
                     arrays.erase(victim);
                     mx::save_safetensors((d / "model-00001-of-00002.safetensors").string(), arrays);
                   },
                   "lack \"model.layers."},
        BrokenCase{"ShardOutsideFolder",
                   [](const fs::path& d) {
                     writeJson(d / "model.safetensors.index.json",
                               {{"weight_map", {{"model.norm.weight", "../elsewhere.safetensors"}}}});
                   },
                   "Refusing weight file name \"../elsewhere.safetensors\""},
        BrokenCase{"AbsoluteShard",
                   [](const fs::path& d) {
                     writeJson(d / "model.safetensors.index.json",
                               {{"weight_map", {{"model.norm.weight", "/etc/passwd"}}}});
                   },
                   "Refusing weight file name \"/etc/passwd\""},
        BrokenCase{"ShardLinkingOut",
                   [](const fs::path& d) {
                     auto outside = d.parent_path() / (d.filename().string() + "-outside.safetensors");
                     fs::copy_file(d / "model-00001-of-00002.safetensors", outside);
                     fs::remove(d / "model-00001-of-00002.safetensors");
                     fs::create_symlink(outside, d / "model-00001-of-00002.safetensors");
                   },
                   "links outside"},
        BrokenCase{"NoWeights",
                   [](const fs::path& d) {
                     fs::remove(d / "model.safetensors.index.json");
                   },
                   "No model.safetensors or model.safetensors.index.json"}),
    [](const auto& info) { return info.param.name; });

// The hub cache keeps a snapshot's files as links into the repository's blobs folder.
TEST(WeightStore, AcceptsHubCacheLinksIntoBlobs) {
  TempFolder root;
  auto repo = root / "models--tiny--qwen3";
  auto snapshot = repo / "snapshots" / "abc123";
  writeTinyModel(root / "plain", {.family = Family::qwen3});
  fs::create_directories(snapshot);
  fs::create_directories(repo / "blobs");
  for (const char* name : {"config.json", "generation_config.json", "model.safetensors"}) {
    fs::copy_file(root / "plain" / name, repo / "blobs" / (std::string("blob-") + name));
    fs::create_symlink(fs::path("../../blobs") / (std::string("blob-") + name), snapshot / name);
  }
  auto model = ModelFactory::shared().load(snapshot);
  EXPECT_EQ(model->vocabularySize(), 256);
}

// Gemma 4 mixture-of-experts checkpoints are refused by name, not misread.
TEST(Gemma4Config, RefusesMixtureOfExperts) {
  TempFolder dir;
  writeTinyModel(dir.path(), {.family = Family::gemma4});
  editConfig(dir.path(), [](auto& j) { j["text_config"]["enable_moe_block"] = true; });
  EXPECT_THAT([&] { ModelFactory::shared().load(dir.path()); },
              ::testing::ThrowsMessage<LmError>(::testing::HasSubstr("enable_moe_block")));
}

TEST(Gemma4Config, MissingTextConfigKeyNamesIt) {
  TempFolder dir;
  writeTinyModel(dir.path(), {.family = Family::gemma4});
  editConfig(dir.path(), [](auto& j) { j["text_config"].erase("sliding_window"); });
  EXPECT_THAT([&] { ModelFactory::shared().load(dir.path()); },
              ::testing::ThrowsMessage<LmError>(
                  ::testing::HasSubstr("config.json (text_config) lacks the key \"sliding_window\"")));
}

}  // namespace
