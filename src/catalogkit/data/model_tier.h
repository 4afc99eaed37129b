#pragma once

#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

// Where a processing phase runs, which embeddings a clip gets, and the three sizes of the
// on-device language model. Each encodes and decodes as its raw text; any other text gives none
// (and reading it from JSON throws json::JsonError).
namespace vantorel::catalogkit {

enum class ProcessingBackend { local, cloud };

std::string_view toRaw(ProcessingBackend backend);  // "local", "cloud"
std::optional<ProcessingBackend> processingBackendFromRaw(std::string_view raw);
nlohmann::json toJson(ProcessingBackend backend);
ProcessingBackend processingBackendFromJson(const nlohmann::json& json);

// Which embedding vectors are produced for clips: the on-device one, the cloud one, or both.
enum class EmbeddingMode { local, cloud, both };

std::string_view toRaw(EmbeddingMode mode);  // "local", "cloud", "both"
std::optional<EmbeddingMode> embeddingModeFromRaw(std::string_view raw);
std::span<const EmbeddingMode> allEmbeddingModes();
nlohmann::json toJson(EmbeddingMode mode);
EmbeddingMode embeddingModeFromJson(const nlohmann::json& json);

// Speed against quality, chosen separately for processing and for the director chat.
enum class ModelTier { fast, medium, quality };

std::string_view toRaw(ModelTier tier);  // "fast", "medium", "quality"
std::optional<ModelTier> modelTierFromRaw(std::string_view raw);
std::span<const ModelTier> allModelTiers();
nlohmann::json toJson(ModelTier tier);
ModelTier modelTierFromJson(const nlohmann::json& json);

// The texts the onboarding and settings pages show: "Fast", "E2B · 2B", "Fastest · lowest memory
// use" and so on.
std::string_view displayName(ModelTier tier);
std::string_view sizeLabel(ModelTier tier);
std::string_view subtitle(ModelTier tier);
// The on-device model of the tier, a model-hub repository identifier.
std::string_view modelIdentifier(ModelTier tier);

}  // namespace vantorel::catalogkit
