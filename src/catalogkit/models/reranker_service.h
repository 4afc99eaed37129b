#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "catalogkit/models/prompts.h"

namespace vantorel::catalogkit {

// The optional second ranking stage of hybrid search: a reranker model's yes/no judgement per
// (query, candidate) pair.
class RerankerService {
 public:
  struct Configuration {
    std::string modelIdentifier;  // model-hub repository of the reranker model
    std::string modelRevision;
    std::string instruct;  // placed after "<Instruct>: " in every prompt
    std::string systemPrompt;
    bool isVisionReranker = false;  // load as a vision-language model, one preview per clip
    std::optional<std::filesystem::path> previewsRoot;  // preview image paths resolve against it
    friend bool operator==(const Configuration&, const Configuration&) = default;

    // The service's own defaults: the 4B reranker, revision "main", the default instruct, the
    // judge prompt, no vision, no previews root. Built once, on first use.
    static const Configuration& defaults() {
      static const Configuration kDefaults{
          "mlx-community/Qwen3-Reranker-4B-mxfp8",
          "main",
          "Given a search query for specific video footage, determine whether the document "
          "describes footage that DIRECTLY and SPECIFICALLY matches the query visually. Answer "
          "'yes' only when the footage clearly shows the queried subject, action, or setting. "
          "Answer 'no' for tangential or indirect matches \u2014 err on the side of 'no' when "
          "uncertain. Video game recordings, screen captures, and CGI/synthetic footage are NEVER "
          "relevant; answer 'no' immediately if the File field contains a game title (e.g. "
          "'Cyberpunk 2077', 'GTA', 'Fortnite', 'Minecraft').",
          Prompts::rerankerSystemPrompt(),
          false,
          std::nullopt};
      return kDefaults;
    }
  };
};

}  // namespace vantorel::catalogkit
