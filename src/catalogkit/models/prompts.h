#pragma once

#include <cstddef>
#include <string>

namespace vantorel::catalogkit {

// The default instruction texts of the kit's language and vision-language models. Each accessor
// decodes its stored constant on the first read, exactly once even when several threads read at
// the same moment, and returns the same text for the life of the process.
//
// Placeholders that readers replace by plain substitution: "{{SAFE_END_TIMECODE}}" in
// formatterPrompt (the description service) and "{{DETAILS}}" in folderPlannerUserPromptTemplate
// (the folder planner). Texts such as "<retrieval query>" are instructions to the model.
class Prompts {
 public:
  Prompts() = delete;

  // Vision pass: a free-text chronological description of the sampled frames.
  static const std::string& vlmChronologicalPrompt();
  // Formatter pass: a description into JSON with a category and timed segments.
  static const std::string& formatterPrompt();
  // A single vision pass that answers in JSON with timed segments.
  static const std::string& vlmStructuredPrompt();
  static const std::string& folderPlannerSystemPrompt();
  static const std::string& folderPlannerUserPromptTemplate();
  // The reranker's yes/no relevance judge.
  static const std::string& rerankerSystemPrompt();
  // The search conversation: director persona, summariser, intent classifier, and the fixed
  // reply shown (not sent to a model) when a request needs clarifying.
  static const std::string& directorSystemPrompt();
  static const std::string& summarizerSystemPrompt();
  static const std::string& intentSystemPrompt();
  static const std::string& clarifierPrompt();
  // Retrieval-query extraction as single-line JSON.
  static const std::string& queryExtractionSystemPrompt();

  // How many times the stored constants have been decoded in this process (one per accessor
  // read at least once); for tests of the once-only decoding.
  static std::size_t decodeCount();
};

}  // namespace vantorel::catalogkit
