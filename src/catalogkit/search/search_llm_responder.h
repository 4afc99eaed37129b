#pragma once

#include <string>

namespace vantorel::catalogkit {

// The on-device search responder: the written answer or edit plan of a search conversation.
class SearchLLMResponder {
 public:
  struct Configuration {
    std::string modelIdentifier;
    std::string modelRevision;
    float temperature = 0;
    float topP = 0;
    int maxGeneratedTokens = 0;
    float repetitionPenalty = 0;
    std::string systemPrompt;  // the director persona
    std::string summarizerPrompt;
    std::string intentSystemPrompt;
    std::string clarifierPrompt;
    bool enableThinking = false;
    int maxSummaryCharacters = 0;
    friend bool operator==(const Configuration&, const Configuration&) = default;
  };
};

}  // namespace vantorel::catalogkit
