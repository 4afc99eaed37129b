#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantorel::catalogkit {

// The on-device folder planner: where a described clip belongs in the library's content tree.
class ThinkingFolderPlanner {
 public:
  // Planning reads modelIdentifier, modelRevision, maxGeneratedTokens, systemPrompt and
  // userPromptTemplate; the other fields are carried for the service set.
  struct Configuration {
    std::string modelIdentifier;
    std::optional<std::string> drafterModelIdentifier;
    std::string modelRevision;
    float temperature = 0;
    float topP = 0;
    std::int64_t maxGeneratedTokens = 0;
    float repetitionPenalty = 0;
    std::string systemPrompt;
    std::string userPromptTemplate;  // holds "{{DETAILS}}"
    bool enableThinking = false;
    friend bool operator==(const Configuration&, const Configuration&) = default;
  };
};

}  // namespace vantorel::catalogkit
