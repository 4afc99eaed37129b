#pragma once

#include <stop_token>
#include <string>
#include <vector>

namespace vantorel::catalogkit {

// What the embedding stage needs of an embedding service: one document's vector, and whether
// the vectors are the cloud's (they then go to the cloud fields). The pipeline finds it on its
// embedding services (or its insight service) by their type, so fakes stand in.
class DocumentEmbedding {
 public:
  virtual ~DocumentEmbedding() = default;
  // The text's vector; empty when it could not be made. Never throws.
  virtual std::vector<float> embedDocument(const std::string& text, std::stop_token stop) = 0;
  virtual bool isCloudEmbedding() const { return false; }
};

}  // namespace vantorel::catalogkit
