#include <mlx/ops.h>
#include <mlx/transforms.h>

#include "catalogkit/describe/embedding_container.h"
#include "catalogkit/describe/mlx_description_service.h"
#include "catalogkit/models/model_hub.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/crypto/sha256.h"
#include "platform/foundation/text.h"
#include "platform/lm/lm_error.h"
#include "platform/lm/tokenizer/tokenizer.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;

namespace {

int percentOf(double fraction) { return fraction > 0 ? static_cast<int>(std::min(fraction, 1.0) * 100) : 0; }

}  // namespace

const std::vector<std::string>& MLXDescriptionService::embeddingDownloadPatterns() {
  static const std::vector<std::string> patterns{"*.safetensors", "config.json",  "*/config.json",
                                                 "tokenizer.json", "tokenizer.model", "tokenizer_config.json",
                                                 "vocab.json",     "merges.txt"};
  return patterns;
}

std::vector<float> MLXDescriptionService::hashEmbedding(std::string_view text) {
  if (!text::isValidUtf8(text)) return {};
  const crypto::SHA256Digest digest =
      crypto::sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  std::vector<float> out;
  out.reserve(8);
  for (std::size_t i = 0; i < digest.bytes.size(); i += 4) {
    const std::uint32_t v = (std::uint32_t{digest.bytes[i]} << 24) | (std::uint32_t{digest.bytes[i + 1]} << 16) |
                            (std::uint32_t{digest.bytes[i + 2]} << 8) | std::uint32_t{digest.bytes[i + 3]};
    out.push_back(static_cast<float>(v % 10000) / 10000.0f);
  }
  return out;
}

std::shared_ptr<EmbeddingContainer> MLXDescriptionService::loadEmbeddingContainer(std::stop_token stop) const {
  const std::string& id = configuration_.embeddingModelIdentifier;
  logger_->info([&] { return "Loading embedding model (" + id + ")"; });
  const HubClientDownloader downloader = environment_.makeDownloader ? environment_.makeDownloader() : ModelHub::makeHubClient();
  const fs::path cacheRoot = downloader.client().options().cacheRoot;
  std::optional<fs::path> directory;
  if (ModelHub::isModelDownloadedIn(cacheRoot, id)) directory = ModelHub::snapshotDirectoryIn(cacheRoot, id, "main");
  if (!directory) {
    directory = downloader.download(
        id, std::string("main"), embeddingDownloadPatterns(), false,
        [this](double fraction) {
          logger_->info([&] { return "Downloading embedding model assets: " + std::to_string(percentOf(fraction)) + "%"; });
        },
        stop);
  }
  auto container = std::make_shared<EmbeddingContainer>(lm::EmbeddingModel::load(*directory));
  logger_->info("Embedding model ready.");
  return container;
}

void MLXDescriptionService::unloadEmbeddingModel() { embedderLoader_->reset(); }

bool MLXDescriptionService::preloadEmbeddingModel(std::stop_token stop) {
  try {
    (void)embedderLoader_->load([this](std::stop_token s) { return loadEmbeddingContainer(std::move(s)); }, stop);
    return true;
  } catch (const std::exception& e) {
    logger_->warning([&, error = std::string(e.what())] { return "Embedding model warm-up failed: " + error; });
    return false;
  }
}

std::vector<float> MLXDescriptionService::generateDocumentEmbedding(const std::string& text, std::stop_token stop) {
  return embed(text, std::nullopt, std::move(stop));
}

std::vector<float> MLXDescriptionService::embedDocument(const std::string& text, std::stop_token stop) {
  try {
    return generateDocumentEmbedding(text, std::move(stop));
  } catch (const CancellationError&) {
    return {};
  }
}

std::vector<float> MLXDescriptionService::generateEmbedding(const std::string& text, std::stop_token stop) {
  return embed(text, std::string(kQueryPrefix), std::move(stop));
}

std::vector<float> MLXDescriptionService::embed(const std::string& text, const std::optional<std::string>& prefixOverride,
                                                std::stop_token stop) {
  const std::string trimmed = text::trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) return {};
  const bool hashFallback = configuration_.embeddingFallbackStrategy == EmbeddingFallbackStrategy::hash;
  const std::string& id = configuration_.embeddingModelIdentifier;
  if (id.empty()) return hashFallback ? hashEmbedding(trimmed) : std::vector<float>{};

  const std::string prefix = text::trimWhitespaceAndNewlines(prefixOverride ? *prefixOverride : configuration_.embeddingDocumentPrefix);
  const std::string input = prefix.empty() ? trimmed : prefix + " " + trimmed;
  const lm::EmbeddingOptions options{configuration_.embeddingNormalize, configuration_.embeddingApplyLayerNorm};

  std::vector<float> vector;
  try {
    // The permit covers a first load too: a model being fetched is model work like any other.
    const InferenceGate::Permit permit = inferenceGate_.acquire(stop);
    const std::shared_ptr<EmbeddingContainer> container =
        embedderLoader_->load([this](std::stop_token s) { return loadEmbeddingContainer(std::move(s)); }, stop);
    vector = container->perform([&](lm::EmbeddingModel& model) -> std::vector<float> {
      if (!model.tokenizer()) throw lm::LmError("the embedding model has no tokenizer.json");
      const std::vector<std::int32_t> tokens = model.tokenizer()->encode(input, lm::Tokenizer::SpecialTokens::Add);
      if (tokens.empty()) return {};
      // The mask follows the row's length: last-token pooling reads the appended end token.
      std::vector<std::vector<float>> rows = model.embed({tokens}, options);
      return rows.empty() ? std::vector<float>{} : std::move(rows.front());
    });
  } catch (const CancellationError&) {
    throw;
  } catch (const std::exception& e) {
    logger_->warning([&, what = std::string(e.what())] { return "Embedding failed (" + id + "): " + what; });
    return hashFallback ? hashEmbedding(trimmed) : std::vector<float>{};
  }
  if (vector.empty()) logger_->warning("Embedding model returned an empty vector.");
  return vector;
}

}  // namespace vantorel::catalogkit
