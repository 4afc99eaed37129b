#include "catalogkit/describe/mlx_description_service.h"
#include "catalogkit/models/model_hub.h"

namespace vantorel::catalogkit {

namespace {

int percentOf(double fraction) { return fraction > 0 ? static_cast<int>(std::min(fraction, 1.0) * 100) : 0; }

}  // namespace

bool MLXDescriptionService::isModelInCache(const std::string& identifier) const {
  if (!environment_.makeDownloader) return ModelHub::isModelDownloaded(identifier);
  return ModelHub::isModelDownloadedIn(environment_.makeDownloader().client().options().cacheRoot, identifier);
}

void MLXDescriptionService::download(const std::string& identifier, const std::vector<std::string>& patterns,
                                     const std::string& what, const Progress& progress, std::stop_token stop) {
  const std::string capitalised = what == "vision" ? "Vision" : "Embedding";
  if (isModelInCache(identifier)) {
    logger_->info([&] { return capitalised + " model already cached — skipping download."; });
    if (progress) progress(1.0);
    return;
  }
  try {
    const HubClientDownloader downloader = environment_.makeDownloader ? environment_.makeDownloader() : ModelHub::makeHubClient();
    const std::string line = what == "vision" ? "Downloading vision assets: " : "Downloading embedder assets: ";
    (void)downloader.download(
        identifier, std::nullopt, patterns, false,
        [&](double fraction) {
          logger_->info([&] { return line + std::to_string(percentOf(fraction)) + "%"; });
          if (progress) progress(fraction);
        },
        stop);
  } catch (const std::exception& e) {
    logger_->warning([&, error = std::string(e.what())] { return capitalised + " model download failed: " + error; });
  }
}

void MLXDescriptionService::downloadVisionModel(const Progress& progress, std::stop_token stop) {
  // The runtime's download patterns: the two of the vision files and the chat template that
  // recent checkpoints keep beside them, which the loader would otherwise never fetch.
  download(configuration_.modelIdentifier, ModelHub::downloadPatterns(), "vision", progress, std::move(stop));
}

void MLXDescriptionService::downloadEmbeddingModel(const Progress& progress, std::stop_token stop) {
  download(configuration_.embeddingModelIdentifier, embeddingDownloadPatterns(), "embedding", progress, std::move(stop));
}

MLXDescriptionService::ModelReadiness MLXDescriptionService::prepareModels(Preparation mode, const Progress& progress,
                                                                            std::stop_token stop) {
  ModelReadiness readiness;
  // No embedding model configured: nothing to fetch or load, embeddings use the fallback.
  const bool embeddingWanted = !configuration_.embeddingModelIdentifier.empty();
  if (mode == Preparation::downloadOnly) {
    downloadVisionModel([&](double f) { if (progress) progress(f * 0.8); }, stop);
    if (embeddingWanted) {
      downloadEmbeddingModel([&](double f) { if (progress) progress(0.8 + 0.2 * f); }, stop);
    } else if (progress) {
      progress(1.0);
    }
    readiness.visionModel = isModelInCache(configuration_.modelIdentifier);
    readiness.embeddingModel = !embeddingWanted || isModelInCache(configuration_.embeddingModelIdentifier);
    // Complete only when it is: a failed download must not show as done on the loading screen.
    if (readiness.ready() && progress) progress(1.0);
    return readiness;
  }

  try {
    (void)visionContainer(stop);
    readiness.visionModel = true;
  } catch (const std::exception& e) {
    logger_->warning([&, error = std::string(e.what())] { return "Vision model prefetch failed: " + error; });
  }
  if (!embeddingWanted) {
    readiness.embeddingModel = true;
    return readiness;
  }
  readiness.embeddingModel = preloadEmbeddingModel(stop);
  return readiness;
}

}  // namespace vantorel::catalogkit
