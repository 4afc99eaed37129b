#include "platform/lm/embedding/pooling.h"

#include "platform/lm/lm_error.h"
#include "platform/lm/model_config.h"

#include <mlx/fast.h>
#include <mlx/ops.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
namespace mx = mlx::core;

namespace vantorel::lm {

Pooling::Pooling(Strategy strategy, std::optional<int> dimension, bool normalizeDeclared)
    : strategy_(strategy), dimension_(dimension), normalizeDeclared_(normalizeDeclared) {}

std::string Pooling::name(Strategy strategy) {
  switch (strategy) {
    case Strategy::mean: return "mean";
    case Strategy::meanSqrtLength: return "mean_sqrt_len";
    case Strategy::max: return "max";
    case Strategy::first: return "cls";
    case Strategy::lastToken: return "lasttoken";
  }
  return "unknown";
}

Pooling Pooling::load(const fs::path& directory) {
  bool normalize = false;
  const fs::path modules = directory / "modules.json";
  if (fs::exists(modules)) {
    std::ifstream in(modules);
    const auto list = nlohmann::json::parse(in, nullptr, false);
    if (!list.is_array()) throw LmError(modules.string() + " is not a JSON list of modules");
    for (const auto& entry : list) {
      if (entry.is_object() && entry.value("type", "") == "sentence_transformers.models.Normalize") {
        normalize = true;
      }
    }
  }
  const fs::path file = directory / "1_Pooling" / "config.json";
  if (!fs::exists(file)) return Pooling(Strategy::lastToken, std::nullopt, normalize);
  const ConfigJson config = ConfigJson::load(file);
  const std::pair<const char*, Strategy> modes[] = {
      {"pooling_mode_cls_token", Strategy::first},
      {"pooling_mode_mean_tokens", Strategy::mean},
      {"pooling_mode_max_tokens", Strategy::max},
      {"pooling_mode_mean_sqrt_len_tokens", Strategy::meanSqrtLength},
      {"pooling_mode_lasttoken", Strategy::lastToken},
  };
  std::vector<Strategy> chosen;
  for (const auto& [key, strategy] : modes) {
    if (config.boolOr(key, false)) chosen.push_back(strategy);
  }
  if (config.boolOr("pooling_mode_weightedmean_tokens", false)) {
    throw LmError(file.string() + ": weighted-mean pooling is not supported");
  }
  if (chosen.empty()) throw LmError(file.string() + " sets no pooling mode");
  if (chosen.size() > 1) {
    throw LmError(file.string() + " combines several pooling modes; only one is supported");
  }
  return Pooling(chosen.front(), config.optionalInt("word_embedding_dimension"), normalize);
}

mx::array Pooling::operator()(const mx::array& hidden, const mx::array& mask, bool normalize,
                              bool applyLayerNorm) const {
  if (hidden.ndim() != 3 || mask.ndim() != 2 || mask.shape(0) != hidden.shape(0) ||
      mask.shape(1) != hidden.shape(1)) {
    throw LmError("pooling: the mask does not match the hidden states");
  }
  const auto h = mx::astype(hidden, mx::float32);
  const auto m = mx::astype(mx::not_equal(mask, mx::array(0)), mx::float32);
  const auto m3 = mx::expand_dims(m, -1);
  mx::array pooled(0.f);
  switch (strategy_) {
    case Strategy::mean:
    case Strategy::meanSqrtLength: {
      auto sum = mx::sum(h * m3, 1);
      auto count = mx::maximum(mx::sum(m, 1, true), mx::array(1.f));
      pooled = sum / (strategy_ == Strategy::mean ? count : mx::sqrt(count));
      break;
    }
    case Strategy::max: {
      auto filled = mx::where(m3 > mx::array(0.f), h,
                              mx::array(-std::numeric_limits<float>::infinity()));
      pooled = mx::max(filled, 1);
      break;
    }
    case Strategy::first:
      pooled = mx::squeeze(mx::slice(h, {0, 0, 0}, {h.shape(0), 1, h.shape(2)}), 1);
      break;
    case Strategy::lastToken: {
      // The highest masked position of each row (0 for a row with no position at all).
      auto positions = mx::arange(h.shape(1), mx::int32);
      auto last = mx::max(mx::where(m > mx::array(0.f), positions, mx::array(0)), 1);
      auto index = mx::reshape(last, {h.shape(0), 1, 1});
      pooled = mx::squeeze(mx::take_along_axis(h, index, 1), 1);
      break;
    }
  }
  if (applyLayerNorm) pooled = mx::fast::layer_norm(pooled, std::nullopt, std::nullopt, 1e-5f);
  if (normalize) {
    auto norm = mx::sqrt(mx::sum(pooled * pooled, -1, true));
    pooled = pooled / mx::maximum(norm, mx::array(1e-12f));
  }
  return pooled;
}

}  // namespace vantorel::lm
