#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "catalogkit/describe/mlx_description_service.h"
#include "catalogkit/search/query_embedding.h"

namespace vantorel::catalogkit {

// The search service's own on-device text embedder: a description service of its own (its own
// embedding model loader and inference gate, apart from the pipeline's), used for query vectors
// and for the fetch, preload and release of its models around warm-ups and unloads.
class OnDeviceQueryEmbedder final : public QueryEmbedding {
 public:
  explicit OnDeviceQueryEmbedder(std::shared_ptr<MLXDescriptionService> service);

  // The query vector: the text after "query:" through the embedding model; empty when the text
  // is blank, nothing can be embedded or the wait is stopped.
  std::vector<float> embed(const std::string& text, std::stop_token stop) override;
  bool isOnDevice() const override { return true; }
  // The vision model's fetch, then the embedding model's; failures are logged by the service.
  void downloadModels(std::stop_token stop) override;
  void preload(std::stop_token stop) override;
  void release() override;

  const std::shared_ptr<MLXDescriptionService>& service() const { return service_; }

 private:
  const std::shared_ptr<MLXDescriptionService> service_;
};

}  // namespace vantorel::catalogkit
