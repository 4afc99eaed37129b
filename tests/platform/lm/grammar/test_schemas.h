#pragma once

// The schemas that the description, folder-planning and agent paths force model output into,
// built here as those callers build them.

#include "platform/foundation/json_schema.h"

#include <string>

namespace vantorel::lm::grammar::testing {

inline JSONSchema folderPlanSchema() {
  auto top = JSONSchema::stringEnum({"A-Roll", "B-Roll", "Establishing", "Interviews", "BehindTheScenes", "Miscellaneous"})
                 .described("Top-level editorial folder for this clip.");
  auto sub = JSONSchema::string().described("A 1-3 word content theme grouping similar clips under the top-level folder.");
  sub.minLength = 2;
  sub.maxLength = 40;
  auto why = JSONSchema::string().described("One short sentence on why this folder fits.");
  why.maxLength = 200;
  auto s = JSONSchema::object({{"top_level", top}, {"subcategory", sub}, {"explanation", why}}, {"top_level", "subcategory"})
               .described("Nested folder placement for a video clip.");
  s.additionalProperties = false;
  return s;
}

inline std::vector<std::string> categories() {
  return {"A-Roll", "B-Roll", "Establishing", "Interview", "BehindTheScenes", "Miscellaneous"};
}

inline JSONSchema categorySchema() {
  JSONSchema category;
  category.enumValues.emplace();
  for (const auto& c : categories()) category.enumValues->emplace_back(c);
  category.describe("Editorial role of the footage.");
  auto s = JSONSchema::object({{"category", category}}, {"category"}).described("Single editorial category for the clip.");
  s.additionalProperties = false;
  return s;
}

inline JSONSchema structuredResponseSchema(double duration) {
  auto text = [](std::int64_t min, std::int64_t max, std::string d) {
    auto s = JSONSchema::string().described(std::move(d));
    if (min > 0) s.minLength = min;
    s.maxLength = max;
    return s;
  };
  auto time = [](std::string d) {
    auto s = JSONSchema::string().described(std::move(d));
    s.pattern = "^\\d{2}:\\d{2}(?::\\d{2})?$";
    return s;
  };
  auto seconds = [&](std::string d) {
    auto s = JSONSchema::number().described(std::move(d));
    s.minimum = 0;
    if (duration > 0) s.maximum = duration;
    return s;
  };
  auto segment = JSONSchema::object({{"start", time("Scene start time")},
                                     {"end", time("Scene end time")},
                                     {"startSeconds", seconds("Start time in seconds")},
                                     {"endSeconds", seconds("End time in seconds")},
                                     {"title", text(1, 120, "2-8 word grounded scene title")},
                                     {"description", text(4, 600, "1-3 sentence factual scene description")}},
                                    {"start", "end", "title", "description"})
                     .described("Scene segment extracted only from the provided description");
  segment.additionalProperties = false;
  auto segments = JSONSchema::array(segment).described("Ordered scenes spanning the provided chunk/clip only");
  segments.minItems = 1;
  segments.maxItems = 48;
  segments.uniqueItems = false;
  JSONSchema category;
  category.enumValues.emplace();
  for (const auto& c : categories()) category.enumValues->emplace_back(c);
  auto s = JSONSchema::object({{"description", text(8, 1800, "Long-form description")},
                               {"summary", text(0, 800, "Optional concise recap")},
                               {"segments", segments},
                               {"category", category}},
                              {"description", "segments", "category"})
               .described("Grounded description and scene breakdown extracted from provided text only");
  s.additionalProperties = false;
  return s;
}

// The on-device agent's envelope over "respond_to_user" and two tools, as its schema text.
inline std::string toolEnvelopeSchemaText() {
  const std::string respond =
      R"({"type":"object","properties":{"thought":{"type":"string"},"tool":{"const":"respond_to_user"},"args":{"type":"object","properties":{"text":{"type":"string"}},"required":["text"],"additionalProperties":false}},"required":["thought","tool","args"],"additionalProperties":false})";
  const std::string scenes =
      R"({"type":"object","properties":{"thought":{"type":"string"},"tool":{"const":"get_scenes"},"args":{"type":"object","properties":{"clip_refs":{"type":"array","items":{"type":"string","description":"Clip stem, e.g. GX010286"},"description":"One or more clip stems from previous results."}},"required":["clip_refs"],"additionalProperties":false}},"required":["thought","tool","args"],"additionalProperties":false})";
  const std::string search =
      R"({"type":"object","properties":{"thought":{"type":"string"},"tool":{"const":"search_footage"},"args":{"type":"object","properties":{"query":{"type":"string"},"limit":{"type":["integer","null"]},"include_scenes":{"type":"boolean"}},"required":["query"],"additionalProperties":false}},"required":["thought","tool","args"],"additionalProperties":false})";
  return R"({"anyOf":[)" + respond + "," + scenes + "," + search + "]}";
}

}  // namespace vantorel::lm::grammar::testing
