#pragma once

#include <memory>
#include <string>
#include <vector>

#include "catalogkit/models/reranker_service.h"
#include "catalogkit/search/search_types.h"
#include "catalogkit/search/section_search_result.h"

namespace vantorel::catalogkit {

// What the search service uses of its reranker. Every operation keeps the caller's list on a
// failure (scores 0 for clips, the given scores for sections) and never throws.
class SearchReranking {
 public:
  virtual ~SearchReranking() = default;
  virtual const std::string& modelIdentifier() const = 0;
  virtual std::vector<ScoredClip> rerank(const std::string& query, const std::vector<ScoredClip>& clips) = 0;
  virtual std::vector<ScoredClip> rerankMultiQuery(const std::vector<std::string>& queries,
                                                   const std::vector<ScoredClip>& clips) = 0;
  virtual std::vector<SectionSearchResult> rerankSections(const std::string& query,
                                                          const std::vector<SectionSearchResult>& sections) = 0;
  // Fetches the model without loading it; a failure is a warning.
  virtual void prepare() = 0;
  // Loads the model through the shared loader; throws what the load throws.
  virtual void ensureModelLoaded() = 0;
};

// The on-device reranker model.
class RerankerServiceReranking final : public SearchReranking {
 public:
  explicit RerankerServiceReranking(std::shared_ptr<RerankerService> service) : service_(std::move(service)) {}
  const std::string& modelIdentifier() const override { return service_->configuration().modelIdentifier; }
  std::vector<ScoredClip> rerank(const std::string& query, const std::vector<ScoredClip>& clips) override {
    return service_->rerank(query, clips);
  }
  std::vector<ScoredClip> rerankMultiQuery(const std::vector<std::string>& queries,
                                           const std::vector<ScoredClip>& clips) override {
    return service_->rerankMultiQuery(queries, clips);
  }
  std::vector<SectionSearchResult> rerankSections(const std::string& query,
                                                  const std::vector<SectionSearchResult>& sections) override {
    return service_->rerankSections(query, sections);
  }
  void prepare() override { service_->prepare(); }
  void ensureModelLoaded() override { service_->ensureModelLoaded(); }
  const std::shared_ptr<RerankerService>& service() const { return service_; }

 private:
  std::shared_ptr<RerankerService> service_;
};

}  // namespace vantorel::catalogkit
