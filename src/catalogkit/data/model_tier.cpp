#include "catalogkit/data/model_tier.h"

#include <array>
#include <string>

#include "platform/foundation/json.h"

namespace vantorel::catalogkit {
namespace {

constexpr std::array<ProcessingBackend, 2> kBackends = {ProcessingBackend::local,
                                                        ProcessingBackend::cloud};
constexpr std::array<EmbeddingMode, 3> kModes = {EmbeddingMode::local, EmbeddingMode::cloud,
                                                 EmbeddingMode::both};
constexpr std::array<ModelTier, 3> kTiers = {ModelTier::fast, ModelTier::medium,
                                             ModelTier::quality};

template <typename E, std::size_t N>
std::optional<E> fromRawIn(const std::array<E, N>& cases, std::string_view raw) {
  for (E value : cases) {
    if (toRaw(value) == raw) return value;
  }
  return std::nullopt;
}

template <typename E, typename FromRaw>
E fromJsonWith(const nlohmann::json& json, FromRaw fromRaw) {
  return json::rawValue([&](const std::string& raw) { return fromRaw(raw); })(json);
}

struct TierTexts {
  std::string_view displayName, sizeLabel, subtitle, modelIdentifier;
};

const TierTexts& texts(ModelTier tier) {
  // The dot is U+00B7 with a space on each side.
  static constexpr TierTexts kFast{"Fast", "E2B \u00B7 2B", "Fastest \u00B7 lowest memory use",
                                   "mlx-community/gemma-4-e2b-it-8bit"};
  static constexpr TierTexts kMedium{"Medium", "E4B \u00B7 4B", "Balanced quality & speed",
                                     "mlx-community/gemma-4-e4b-it-8bit"};
  static constexpr TierTexts kQuality{"Quality", "12B Unified", "Highest quality \u00B7 more RAM",
                                      "mlx-community/gemma-4-12b-it-8bit"};
  switch (tier) {
    case ModelTier::fast: return kFast;
    case ModelTier::medium: return kMedium;
    case ModelTier::quality: return kQuality;
  }
  return kMedium;
}

}  // namespace

std::string_view toRaw(ProcessingBackend backend) {
  return backend == ProcessingBackend::cloud ? "cloud" : "local";
}
std::optional<ProcessingBackend> processingBackendFromRaw(std::string_view raw) {
  return fromRawIn(kBackends, raw);
}
nlohmann::json toJson(ProcessingBackend backend) { return std::string(toRaw(backend)); }
ProcessingBackend processingBackendFromJson(const nlohmann::json& json) {
  return fromJsonWith<ProcessingBackend>(json, processingBackendFromRaw);
}

std::string_view toRaw(EmbeddingMode mode) {
  switch (mode) {
    case EmbeddingMode::local: return "local";
    case EmbeddingMode::cloud: return "cloud";
    case EmbeddingMode::both: return "both";
  }
  return "local";
}
std::optional<EmbeddingMode> embeddingModeFromRaw(std::string_view raw) {
  return fromRawIn(kModes, raw);
}
std::span<const EmbeddingMode> allEmbeddingModes() { return kModes; }
nlohmann::json toJson(EmbeddingMode mode) { return std::string(toRaw(mode)); }
EmbeddingMode embeddingModeFromJson(const nlohmann::json& json) {
  return fromJsonWith<EmbeddingMode>(json, embeddingModeFromRaw);
}

std::string_view toRaw(ModelTier tier) {
  switch (tier) {
    case ModelTier::fast: return "fast";
    case ModelTier::medium: return "medium";
    case ModelTier::quality: return "quality";
  }
  return "medium";
}
std::optional<ModelTier> modelTierFromRaw(std::string_view raw) { return fromRawIn(kTiers, raw); }
std::span<const ModelTier> allModelTiers() { return kTiers; }
nlohmann::json toJson(ModelTier tier) { return std::string(toRaw(tier)); }
ModelTier modelTierFromJson(const nlohmann::json& json) {
  return fromJsonWith<ModelTier>(json, modelTierFromRaw);
}

std::string_view displayName(ModelTier tier) { return texts(tier).displayName; }
std::string_view sizeLabel(ModelTier tier) { return texts(tier).sizeLabel; }
std::string_view subtitle(ModelTier tier) { return texts(tier).subtitle; }
std::string_view modelIdentifier(ModelTier tier) { return texts(tier).modelIdentifier; }

}  // namespace vantorel::catalogkit
