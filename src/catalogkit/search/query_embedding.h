#pragma once

#include <stop_token>
#include <string>
#include <vector>

namespace vantorel::catalogkit {

// What the search service uses of its text embedder: one text's vector, and for an on-device
// embedder its model's download, preload and release around the service's warm-up and unload.
class QueryEmbedding {
 public:
  virtual ~QueryEmbedding() = default;

  // The vector of one text; empty when there is none. Never throws.
  virtual std::vector<float> embed(const std::string& text, std::stop_token stop) = 0;

  // Whether the model runs on this machine; the others have nothing to fetch or load.
  virtual bool isOnDevice() const { return false; }
  // Fetches the models into the model cache without loading them. Never throws.
  virtual void downloadModels(std::stop_token) {}
  // Loads the embedding model once; a failure is logged, not thrown.
  virtual void preload(std::stop_token) {}
  // Drops the loaded model and cancels a load in progress. Never fails.
  virtual void release() {}
};

}  // namespace vantorel::catalogkit
