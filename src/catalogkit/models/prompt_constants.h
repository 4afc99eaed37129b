#pragma once

// The stored form of the default prompts: standard base64 of each text's UTF-8 bytes.
namespace vantorel::catalogkit::prompt_constants {

extern const char* const vlmChronologicalPrompt;
extern const char* const formatterPrompt;
extern const char* const vlmStructuredPrompt;
extern const char* const folderPlannerSystemPrompt;
extern const char* const folderPlannerUserPromptTemplate;
extern const char* const rerankerSystemPrompt;
extern const char* const directorSystemPrompt;
extern const char* const summarizerSystemPrompt;
extern const char* const intentSystemPrompt;
extern const char* const clarifierPrompt;
extern const char* const queryExtractionSystemPrompt;

}  // namespace vantorel::catalogkit::prompt_constants
