#include "catalogkit/search/query_extractor.h"

#include "platform/foundation/number_text.h"
#include "platform/foundation/text.h"
#include "platform/foundation/text_join.h"

namespace vantorel::catalogkit {

namespace {

// ["a", "b"], with quotes, backslashes and line breaks escaped so that the line stays one line.
std::string quotedList(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  for (const auto& item : items) {
    std::string q = "\"";
    for (const char c : item) {
      switch (c) {
        case '"': q += "\\\""; break;
        case '\\': q += "\\\\"; break;
        case '\n': q += "\\n"; break;
        case '\r': q += "\\r"; break;
        case '\t': q += "\\t"; break;
        default: q += c;
      }
    }
    quoted.push_back(q + "\"");
  }
  return "[" + text::joined(quoted, ", ") + "]";
}

std::string filterText(const std::optional<ClipFilter>& filters) {
  if (!filters) return "none";
  std::vector<std::string> parts;
  if (!filters->categories.empty()) {
    std::vector<std::string> names;
    for (const auto category : filters->categories) names.emplace_back(toRaw(category));
    parts.push_back("categories=" + quotedList(names));
  }
  if (filters->minDuration) parts.push_back("minDur=" + text::formatDouble(*filters->minDuration) + "s");
  if (filters->maxDuration) parts.push_back("maxDur=" + text::formatDouble(*filters->maxDuration) + "s");
  return text::joined(parts, " ");
}

std::vector<std::string> trimmedNonEmpty(const std::optional<std::vector<std::string>>& items) {
  std::vector<std::string> out;
  if (!items) return out;
  for (const auto& item : *items) {
    std::string trimmed = text::trimWhitespaceAndNewlines(item);
    if (!trimmed.empty()) out.push_back(std::move(trimmed));
  }
  return out;
}

}  // namespace

QueryExtractor::FilterResponse QueryExtractor::FilterResponse::fromJson(const json::Value& v) {
  json::requireObject(v);
  FilterResponse out;
  out.categories = json::optional<std::vector<std::string>>(v, "categories");
  out.minDuration = json::optional<double>(v, "min_duration");
  out.maxDuration = json::optional<double>(v, "max_duration");
  return out;
}

QueryExtractor::Response QueryExtractor::Response::fromJson(const json::Value& v) {
  json::requireObject(v);
  Response out;
  out.query = json::required<std::string>(v, "query");
  out.intent = json::required<std::string>(v, "intent");
  out.reuseContext = json::optional<bool>(v, "reuse_context");
  out.negativeTerms = json::required<std::vector<std::string>>(v, "negative_terms");
  out.paraphrases = json::optional<std::vector<std::string>>(v, "paraphrases");
  out.subQueries = json::optional<std::vector<std::string>>(v, "sub_queries");
  out.filters = json::optional(v, "filters", FilterResponse::fromJson);
  return out;
}

std::optional<std::string_view> QueryExtractor::jsonObjectSlice(std::string_view text) {
  const std::size_t open = text.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.rfind('}');
  if (close == std::string_view::npos || close < open) return std::nullopt;
  return text.substr(open, close - open + 1);
}

QueryExtraction QueryExtractor::parseResponse(std::string_view answer, const std::string& message,
                                              bool hasContext) const {
  std::optional<Response> response;
  if (const auto slice = jsonObjectSlice(answer)) {
    try {
      response = Response::fromJson(json::parse(*slice));
    } catch (const json::JsonError&) {
    }
  }
  if (!response) {
    logger_->warning([&] {
      return "[QueryExtractor] JSON parse failed (" + std::to_string(text::graphemeCount(answer)) + " chars)";
    });
    QueryExtraction fallback;
    fallback.retrievalQuery = message;
    fallback.intent = hasContext ? SearchIntent::director : SearchIntent::retrieve;
    return fallback;
  }

  QueryExtraction out;
  const std::string intent = text::toLower(response->intent);
  out.intent = intent == "director"   ? SearchIntent::director
               : intent == "retrieve" ? SearchIntent::retrieve
                                      : SearchIntent::clarify;
  out.retrievalQuery = text::trimWhitespaceAndNewlines(response->query);
  if (out.retrievalQuery.empty()) out.retrievalQuery = message;
  out.paraphrases = trimmedNonEmpty(response->paraphrases);
  out.subQueries = trimmedNonEmpty(response->subQueries);
  // As the model wrote them: blank terms are the matcher's to drop.
  out.negativeTerms = response->negativeTerms;
  out.reuseContext = response->reuseContext.value_or(false);
  if (response->filters) {
    ClipFilter filter;
    for (const auto& name : response->filters->categories.value_or(std::vector<std::string>{})) {
      if (const auto category = categoryFromRaw(name)) filter.categories.insert(*category);
    }
    filter.minDuration = response->filters->minDuration;
    filter.maxDuration = response->filters->maxDuration;
    out.filters = std::move(filter);
  }
  logger_->info([&] {
    return "[QueryExtractor] query='" + out.retrievalQuery + "' intent=" + std::string(toRaw(out.intent)) +
           " reuseContext=" + (out.reuseContext ? "true" : "false") + " negatives=" + quotedList(out.negativeTerms) +
           " paraphrases=" + std::to_string(out.paraphrases.size()) +
           " subQueries=" + std::to_string(out.subQueries.size()) + " filters=" + filterText(out.filters);
  });
  return out;
}

}  // namespace vantorel::catalogkit
