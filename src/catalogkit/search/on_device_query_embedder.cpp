/*
 * Forwards the query embedder's calls to one description service and turns a cancelled embedding
 * into an empty vector, so callers see a stop as "no vector".
 */
#include "catalogkit/search/on_device_query_embedder.h"

#include "platform/concurrency/cancellation_error.h"

namespace vantorel::catalogkit {

OnDeviceQueryEmbedder::OnDeviceQueryEmbedder(std::shared_ptr<MLXDescriptionService> service)
    : service_(std::move(service)) {}

std::vector<float> OnDeviceQueryEmbedder::embed(const std::string& text, std::stop_token stop) {
  try {
    return service_->generateEmbedding(text, std::move(stop));
  } catch (const CancellationError&) {
    return {};
  }
}

void OnDeviceQueryEmbedder::downloadModels(std::stop_token stop) {
  // `stop` is copied here, not moved, because the second fetch needs it too.
  service_->downloadVisionModel({}, stop);
  service_->downloadEmbeddingModel({}, stop);
}

void OnDeviceQueryEmbedder::preload(std::stop_token stop) { (void)service_->preloadEmbeddingModel(std::move(stop)); }

void OnDeviceQueryEmbedder::release() { service_->unloadEmbeddingModel(); }

}  // namespace vantorel::catalogkit
