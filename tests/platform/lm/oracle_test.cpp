// Differential test against the Python mlx-lm package: it loads the same tiny checkpoint of
// each family and must produce the same logits and the same greedy tokens as this runtime.
#include "platform/lm/generate.h"
#include "platform/lm/model_factory.h"
#include "tiny_model.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <memory>

namespace fs = std::filesystem;
namespace mx = mlx::core;
using namespace vantorel::lm;
using namespace vantorel::lm::testing;

namespace {

std::string run(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return output;
  std::array<char, 65536> buffer{};
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) output.append(buffer.data(), n);
  return output;
}

struct OracleCase {
  std::string name;
  TinyModelOptions options;
  float tolerance;  // on the logits, relative to their largest magnitude
  bool compareGreedy = true;
  bool referenceInFloat32 = false;  // widen the reference's half-precision parameters
};

void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.name; }

class MlxLmOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(MlxLmOracle, SameLogitsAndGreedyTokens) {
  const auto& c = GetParam();
  TempFolder dir;
  writeTinyModel(dir.path(), c.options);
  const std::vector<int> prompt{3, 17, 42, 99, 5, 250, 8, 64, 128, 7, 1 + 10, 200, 31};
  constexpr int kGreedy = 12;

  std::string ids;
  for (int t : prompt) ids += (ids.empty() ? "" : ",") + std::to_string(t);
  const std::string script = std::string(VANTOREL_SOURCE_DIR) +
                             "/tests/platform/lm/oracles/mlx_lm_reference.py";
  const auto out = run(std::string(VANTOREL_TEST_PYTHON) + " " + script + " " +
                       dir.path().string() + " " + ids + " " + std::to_string(kGreedy) +
                       (c.referenceInFloat32 ? " --float32" : "") + " 2>&1");
  auto reference = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(reference.is_discarded()) << "mlx-lm oracle failed:\n" << out;

  auto model = ModelFactory::shared().load(dir.path());
  auto cache = model->newCache();
  auto logits = model->forward(mx::array(prompt.data(), {1, static_cast<int>(prompt.size())}, mx::int32),
                               cache)
                    .logits;
  logits = mx::astype(logits, mx::float32);
  mx::eval(logits);
  const auto& want = reference["logits"];
  ASSERT_EQ(want.size(), prompt.size());
  const float* got = logits.data<float>();
  const int vocab = logits.shape(2);
  float worst = 0, spread = 1;
  for (size_t p = 0; p < prompt.size(); ++p) {
    ASSERT_EQ(static_cast<int>(want[p].size()), vocab);
    for (int v = 0; v < vocab; ++v) {
      worst = std::max(worst, std::abs(got[p * vocab + v] - want[p][v].get<float>()));
      spread = std::max(spread, std::abs(want[p][v].get<float>()));
    }
  }
  EXPECT_LT(worst, c.tolerance * spread) << "largest logit " << spread;
  if (!c.compareGreedy) return;

  GenerateParameters parameters;
  parameters.temperature = 0;
  parameters.maxTokens = kGreedy;
  std::vector<int> greedy;
  generate(*model, prompt, parameters,
           [&](int t) {
             greedy.push_back(t);
             return TokenDisposition::more;
           },
           {}, std::set<int>{});
  EXPECT_EQ(greedy, reference["greedy"].get<std::vector<int>>());
}

TinyModelOptions with(Family f, std::optional<QuantizationSpec> q = std::nullopt, bool tied = true,
                      mx::Dtype dtype = mx::float32) {
  TinyModelOptions o;
  o.family = f;
  o.quantization = q;
  o.tiedEmbeddings = tied;
  o.dtype = dtype;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Families, MlxLmOracle,
    ::testing::Values(OracleCase{"Qwen3", with(Family::qwen3), 1e-4f},
                      OracleCase{"Qwen3Untied", with(Family::qwen3, std::nullopt, false), 1e-4f},
                      OracleCase{"Qwen3Affine4", with(Family::qwen3, QuantizationSpec{64, 4, "affine"}), 1e-3f},
                      OracleCase{"Qwen3Mxfp8", with(Family::qwen3, QuantizationSpec{32, 8, "mxfp8"}), 1e-2f},
                      OracleCase{"Gemma4", with(Family::gemma4), 1e-4f},
                      OracleCase{"Gemma4Affine8", with(Family::gemma4, QuantizationSpec{64, 8, "affine"}), 1e-3f},
                      OracleCase{"Gemma4Mxfp4", with(Family::gemma4, QuantizationSpec{32, 4, "mxfp4"}), 1e-2f},
                      // Half-precision quantized checkpoints run in float32 here on the CPU:
                      // the same as mlx-lm with the parameters widened the same way.
                      OracleCase{"Qwen3Affine8Bf16", with(Family::qwen3, QuantizationSpec{64, 8, "affine"}, true, mx::bfloat16), 1e-3f, true, true},
                      OracleCase{"Gemma4Affine4Bf16", with(Family::gemma4, QuantizationSpec{64, 4, "affine"}, true, mx::bfloat16), 1e-3f, true, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
