// The embedding model against the Python mlx-lm package: the same tiny Qwen3 checkpoint, the
// same token rows, each row pooled as the checkpoint's sentence-transformers files declare.
#include "platform/lm/embedding/embedding_model.h"
#include "platform/lm/lm_error.h"
#include "platform/lm/weight_store.h"

#include "../oracle.h"
#include "embedding/tiny_embedding.h"
#include "../tiny_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mlx/io.h>
#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <cmath>
#include <functional>

namespace fs = std::filesystem;
namespace mx = mlx::core;
using namespace vantorel::lm;
using namespace vantorel::lm::testing;

namespace {

constexpr int kEos = 2;

// The sentence-transformers export: the bare decoder, no "model." prefix and no output head.
void stripDecoderPrefix(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    if (entry.path().extension() != ".safetensors") fs::copy(entry.path(), to / entry.path().filename(), fs::copy_options::recursive);
  }
  auto [arrays, metadata] = mx::load_safetensors((from / "model.safetensors").string());
  std::unordered_map<std::string, mx::array> bare;
  for (auto& [name, a] : arrays) {
    if (name.rfind("lm_head.", 0) == 0) continue;
    bare.insert_or_assign(name.substr(std::string("model.").size()), a);
  }
  mx::save_safetensors((to / "model.safetensors").string(), bare, metadata);
}

std::string rowsArgument(const std::vector<std::vector<int>>& rows) {
  std::string s;
  for (const auto& r : rows) {
    if (!s.empty()) s += ";";
    for (size_t i = 0; i < r.size(); ++i) s += (i ? "," : "") + std::to_string(r[i]);
  }
  return s;
}

double cosine(const std::vector<float>& a, const std::vector<double>& b) {
  double dot = 0, na = 0, nb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += double(a[i]) * a[i];
    nb += b[i] * b[i];
  }
  return dot / std::sqrt(na * nb);
}

struct OracleCase {
  std::string name;
  std::string mode;
  bool quantized;
  bool bareExport;
  bool normalize;
  bool layerNorm;
};

class EmbeddingOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(EmbeddingOracle, VectorsMatchPoolingOverMlxLmHiddenStates) {
  const auto& c = GetParam();
  TempFolder dir;
  TinyModelOptions options;
  options.family = Family::qwen3;
  options.tiedEmbeddings = false;
  if (c.quantized) options.quantization = QuantizationSpec{64, 4, "affine"};
  const fs::path reference = dir / "reference";
  writeTinyModel(reference, options);
  writePooling(reference, c.mode, c.normalize);
  fs::path ours = reference;
  if (c.bareExport) {
    ours = dir / "bare";
    stripDecoderPrefix(reference, ours);
  }

  // Rows of different lengths in one batch, each ending in the end-of-sequence token the
  // tokenizer appends; the shorter rows are padded.
  const std::vector<std::vector<int>> rows{
      {5, 17, 42, 99, 200, 31, 7, kEos}, {12, 250, kEos}, {8, 64, 128, 3, 77, kEos}};
  auto model = EmbeddingModel::load(ours);
  const auto got = model->embed(
      std::vector<std::vector<std::int32_t>>(rows.begin(), rows.end()),
      EmbeddingOptions{c.normalize, c.layerNorm});
  const auto want = runOracle("embedding_reference.py",
                              {reference.string(), rowsArgument(rows), c.normalize ? "1" : "0",
                               c.layerNorm ? "1" : "0"})["vectors"];
  ASSERT_EQ(got.size(), rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto expected = want[r].get<std::vector<double>>();
    ASSERT_EQ(got[r].size(), expected.size());
    EXPECT_GE(cosine(got[r], expected), 0.9999) << "row " << r;
    if (c.normalize) {
      double n = 0;
      for (float v : got[r]) n += double(v) * v;
      EXPECT_NEAR(n, 1.0, 1e-4);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Checkpoints, EmbeddingOracle,
    ::testing::Values(
        OracleCase{"LastTokenNormalised", "pooling_mode_lasttoken", false, false, true, false},
        OracleCase{"LastTokenQuantizedBareExport", "pooling_mode_lasttoken", true, true, true, false},
        OracleCase{"MeanWithLayerNorm", "pooling_mode_mean_tokens", false, false, true, true},
        OracleCase{"MeanUnnormalised", "pooling_mode_mean_tokens", false, false, false, false},
        OracleCase{"Max", "pooling_mode_max_tokens", false, false, true, false},
        OracleCase{"Cls", "pooling_mode_cls_token", false, false, true, false}),
    [](const auto& info) { return info.param.name; });

class EmbeddingModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TinyModelOptions options;
    options.family = Family::qwen3;
    writeTinyModel(dir_.path(), options);
    writePooling(dir_.path(), "pooling_mode_lasttoken", true);
    model_ = EmbeddingModel::load(dir_.path());
  }
  TempFolder dir_;
  std::unique_ptr<EmbeddingModel> model_;
};

// Masking every end-of-sequence position (instead of the padding) would make a last-token
// model pool a position it never meant: the vector must come from the appended token itself.
TEST_F(EmbeddingModelTest, LastTokenPoolsTheAppendedEndOfSequenceToken) {
  const std::vector<std::int32_t> row{5, 17, 42, 99, kEos};
  auto batch = EmbeddingBatch::make({row}, kEos);
  auto hidden = model_->hiddenStates(batch);
  auto eosHidden = mx::slice(hidden, {0, 4, 0}, {1, 5, hidden.shape(2)});
  auto expected = eosHidden / mx::sqrt(mx::sum(eosHidden * eosHidden, -1, true));
  auto got = model_->embed(batch, {});
  auto idMasked = mx::astype(mx::not_equal(batch.tokens, mx::array(kEos)), mx::int32);
  auto wrong = model_->pooling()(hidden, idMasked, true, false);
  mx::eval(expected, got, wrong);
  EXPECT_TRUE(mx::allclose(mx::reshape(expected, {1, -1}), got, 1e-5, 1e-5).item<bool>());
  EXPECT_FALSE(mx::allclose(wrong, got, 1e-2, 1e-2).item<bool>());
}

TEST_F(EmbeddingModelTest, PaddingAndBatchingLeaveEachRowsVectorUnchanged) {
  const std::vector<std::int32_t> shortRow{12, 250, kEos};
  const std::vector<std::int32_t> longRow{5, 17, 42, 99, 200, 31, 7, 9, 10, kEos};
  const auto alone = model_->embed({shortRow}, {});
  const auto together = model_->embed({longRow, shortRow, {}}, {});
  ASSERT_EQ(together.size(), 3u);
  EXPECT_TRUE(together[2].empty());
  ASSERT_EQ(alone[0].size(), together[1].size());
  for (size_t i = 0; i < alone[0].size(); ++i) EXPECT_NEAR(alone[0][i], together[1][i], 1e-5);
  EXPECT_TRUE(model_->pooling().normalizeDeclared());
  EXPECT_THROW(model_->embedTexts({"red car"}, {}), LmError);
}

TEST(EmbeddingPoolingFiles, UnusablePoolingFilesFailNamingTheFile) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> write;
    std::string message;
  };
  const std::vector<Case> cases{
      {"no mode", [](const fs::path& d) { writePooling(d, "", false); }, "sets no pooling mode"},
      {"two modes",
       [](const fs::path& d) {
         writePooling(d, "pooling_mode_mean_tokens", false);
         auto p = ConfigJson::load(d / "1_Pooling" / "config.json").json();
         p["pooling_mode_lasttoken"] = true;
         writeJson(d / "1_Pooling" / "config.json", p);
       },
       "combines several pooling modes"},
      {"weighted mean", [](const fs::path& d) { writePooling(d, "pooling_mode_weightedmean_tokens", false); },
       "weighted-mean pooling is not supported"},
      {"wrong dimension", [](const fs::path& d) { writePooling(d, "pooling_mode_lasttoken", false, 32); },
       "differs from the model's hidden size 64"},
      {"not json", [](const fs::path& d) {
         fs::create_directories(d / "1_Pooling");
         writeFile(d / "1_Pooling" / "config.json", "{pooling");
       }, "1_Pooling is not valid JSON"},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    writeTinyModel(dir.path(), TinyModelOptions{});
    c.write(dir.path());
    try {
      EmbeddingModel::load(dir.path());
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const LmError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.message)) << c.name;
    }
  }
  TempFolder gemma;
  writeTinyModel(gemma.path(), TinyModelOptions{Family::gemma4});
  EXPECT_THROW(EmbeddingModel::load(gemma.path()), LmError);
}

}  // namespace
