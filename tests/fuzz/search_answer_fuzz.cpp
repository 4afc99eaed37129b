// Model-written answer text the search reads without a model: the beat references of a director
// answer and the query extractor's answer. Neither reader throws; a text without beats comes back
// unchanged, and every plan has a query.
#include "fuzz_target.h"

#include "catalogkit/search/hybrid_search_service.h"
#include "catalogkit/search/query_extractor.h"

#include <memory>
#include <string>

namespace {

using vantorel::catalogkit::HybridSearchService;
using vantorel::catalogkit::QueryExtractor;

class Silent final : public vantorel::Logging {
 public:
  void info(vantorel::LogMessage) const override {}
  void warning(vantorel::LogMessage) const override {}
  void error(vantorel::LogMessage) const override {}
};

}  // namespace

VANTOREL_FUZZ_TARGET(search_answer) {
  if (size > 64 * 1024) return 0;
  const std::string answer(vantorel::fuzz::text(data, size));
  const auto extraction = HybridSearchService::extractBeatRefs(answer);
  if (extraction.beats.empty()) FUZZ_CHECK(extraction.displayText == answer);

  static const QueryExtractor extractor({}, std::make_shared<Silent>());
  const auto plan = extractor.parseResponse(answer, "message", size % 2 == 0);
  FUZZ_CHECK(!plan.retrievalQuery.empty());
  return 0;
}
