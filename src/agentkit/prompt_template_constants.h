#pragma once

// The stored form of the agent's prompt templates: standard base64 of each text's UTF-8 bytes.
namespace vantorel::agent::prompt_template_constants {

extern const char* const identity;
extern const char* const routing;
extern const char* const deliverables;
extern const char* const media;
extern const char* const untrustedData;
extern const char* const fewshotsLocal;
extern const char* const summary;

}  // namespace vantorel::agent::prompt_template_constants
