// Model-written answer text the search reads without a model: the beat references of a director
// answer, the query extractor's answer, and the tool calls a writer makes, run against two clips.
// No reader throws; a text without beats comes back unchanged, every plan has a query, and every
// call gets the tool's result or its error text.
#include "fuzz_target.h"

#include "catalogkit/search/hybrid_search_service.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/search/query_extractor.h"
#include "platform/lm/tool_call_reader.h"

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

  static const HybridSearchService service = [] {
    auto c = HybridSearchService::Configuration::application();
    c.enableLLMResponder = false;
    c.enableEmbeddings = false;  // the tool ranks by keywords; no model is fetched
    return HybridSearchService(c, nullptr, nullptr, std::make_shared<Silent>());
  }();
  static const std::vector<vantorel::catalogkit::VideoAsset> clips = [] {
    std::vector<vantorel::catalogkit::VideoAsset> out;
    for (const char* name : {"harbour.mov", "surf.mov"}) {
      auto insights = vantorel::catalogkit::VideoAsset::AIInsights::empty();
      insights.summary = std::string("Boats and surf at ") + name;
      out.emplace_back(vantorel::Uuid::random(), vantorel::catalogkit::fileUrlFromPath(std::string("/f/") + name), name,
                       std::nullopt, vantorel::catalogkit::VideoAsset::MediaMetadata{}, insights,
                       vantorel::catalogkit::VideoAsset::Category::bRoll, vantorel::TimePoint{});
    }
    return out;
  }();
  for (const auto format : {vantorel::lm::ToolCallFormat::json, vantorel::lm::ToolCallFormat::gemma4}) {
    vantorel::lm::ToolCallReader reader(format);
    auto items = reader.push(answer);
    for (auto& item : reader.finish()) items.push_back(std::move(item));
    for (const auto& item : items) {
      const auto* call = std::get_if<vantorel::lm::ToolCall>(&item);
      if (!call) continue;
      const std::string result = service.executeTool(call->name, call->arguments, clips);
      FUZZ_CHECK(result.starts_with("Error: ") || result.starts_with("No clips found for: ") ||
                 result.starts_with("Additional clips for '"));
    }
  }
  return 0;
}
