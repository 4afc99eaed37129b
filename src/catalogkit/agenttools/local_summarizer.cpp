/*
 * Shortens a transcript to a character budget, has the model summarise it in one unconstrained
 * generation under a governor lease, and returns the text with the thinking stripped.
 */
#include "catalogkit/agenttools/local_summarizer.h"

#include <algorithm>

#include "agentkit/prompt_assembler.h"
#include "agentkit/transcript.h"
#include "catalogkit/models/resource_governor.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

// A transcript budget under 1000 is raised to 1000, so the accessor may return more than was
// passed in.
LocalSummarizer::LocalSummarizer(std::string modelID, std::string revision, std::int64_t maxOutputTokens,
                                 std::int64_t maxTranscriptCharacters, std::shared_ptr<LocalModelRuntime> runtime,
                                 MLXResourceGovernor* governor)
    : modelID_(std::move(modelID)),
      maxOutputTokens_(maxOutputTokens),
      maxTranscriptCharacters_(std::max(maxTranscriptCharacters, minimumTranscriptCharacters)),
      runtime_(runtime ? std::move(runtime)
                       : std::make_shared<ContainerModelRuntime>(defaultContainerProvider(modelID_, revision))),
      governor_(governor ? *governor : MLXResourceGovernor::shared()) {}

// Counts graphemes, not bytes, so a cut does not split a character. With 10 characters and a
// budget of 7, the head is 7 / 3 = 2 and the tail the last 5, dropping the three between. The
// marker comes on top of the budget.
std::string LocalSummarizer::cutTranscript(const std::string& transcript, std::int64_t maxCharacters) {
  const std::vector<std::string> characters = text::graphemes(transcript);
  const auto count = static_cast<std::int64_t>(characters.size());
  if (count <= maxCharacters) return transcript;
  const std::int64_t head = maxCharacters / 3;
  std::string out;
  out.reserve(transcript.size());
  for (std::int64_t i = 0; i < head; ++i) out += characters[static_cast<std::size_t>(i)];
  out += truncationMarker;
  for (std::int64_t i = count - (maxCharacters - head); i < count; ++i) out += characters[static_cast<std::size_t>(i)];
  return out;
}

std::string LocalSummarizer::summarize(const std::string& transcript, std::stop_token stop) {
  return governor_.withLease({modelID_}, [&] {
    LocalGenerationRequest request;
    request.messages = {{LocalChatMessage::Role::system, agent::compactionPromptText()},
                        {LocalChatMessage::Role::user, cutTranscript(transcript, maxTranscriptCharacters_)}};
    // Asks the chat template for no thinking; stripThinking below still removes what the model
    // writes anyway.
    request.templateValues = {{"enable_thinking", false}};
    request.parameters = greedyParameters(maxOutputTokens_);
    std::string output;
    runtime_->generate(request, [&](std::string_view piece) { output += piece; }, stop);
    std::string summary = agent::Transcript::stripThinking(output);
    // Tested after the stripping, so a reply made up of thinking alone fails instead of passing
    // for a summary.
    if (summary.empty()) throw LocalSummarizerError::emptyOutput();
    return summary;
  });
}

}  // namespace vantorel::catalogkit
