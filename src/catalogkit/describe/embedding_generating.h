#pragma once

#include <stop_token>
#include <string>
#include <vector>

namespace vantorel::catalogkit {

// The service-set seam that embeds document and query texts. Neither operation fails: a text
// that cannot be embedded gives the empty vector (or the implementation's fallback); only
// cancellation is thrown (CancellationError).
class EmbeddingGenerating {
 public:
  virtual ~EmbeddingGenerating() = default;
  // A text to be stored and searched (clip and scene descriptions).
  virtual std::vector<float> generateDocumentEmbedding(const std::string& text, std::stop_token stop = {}) = 0;
  // A search message.
  virtual std::vector<float> generateEmbedding(const std::string& text, std::stop_token stop = {}) = 0;
};

}  // namespace vantorel::catalogkit
