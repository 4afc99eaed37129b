#pragma once

// The on-device InferenceEngine: one agent step renders the request into a chat, runs the local
// model once under the tool-envelope grammar, streams the envelope's "thought" as reasoning and
// the answer text of "respond_to_user" as it grows, and turns the finished envelope into an
// answer or one tool call, then usage and a finish reason.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "agentkit/engine.h"
#include "catalogkit/agenttools/local_model_runtime.h"

namespace vantorel::catalogkit {

class MLXResourceGovernor;

class LocalEngine final : public agent::InferenceEngine {
 public:
  static constexpr std::string_view defaultModelID = "mlx-community/gemma-4-e4b-it-8bit";
  static constexpr std::int64_t fallbackContextWindow = 32768;

  class LocalEngineError : public std::runtime_error {
   public:
    enum class Code { unparsableEnvelope };
    // `length` is the whole reply's length in characters.
    static LocalEngineError unparsableEnvelope(std::int64_t length);
    Code code() const { return code_; }
    std::int64_t length() const { return length_; }
    friend bool operator==(const LocalEngineError& a, const LocalEngineError& b) {
      return a.code_ == b.code_ && a.length_ == b.length_;
    }

   private:
    LocalEngineError(Code code, std::int64_t length, const std::string& message)
        : std::runtime_error(message), code_(code), length_(length) {}
    Code code_;
    std::int64_t length_ = 0;
  };

  using RenderedMessage = LocalChatMessage;

  struct GenerationOutput {
    std::string text;
    std::int64_t promptTokens = 0;
    std::optional<std::int64_t> generationTokens;
    std::string streamedText;
  };

  // Without a runtime, the shared loader's container of modelID; without a governor, the
  // shared one; without a cache root, the model cache (read once here for the context window).
  // Loads nothing here.
  LocalEngine(std::string modelID, std::string modelRevision, std::int64_t maxOutputTokens,
              std::shared_ptr<LocalModelRuntime> runtime = nullptr, MLXResourceGovernor* governor = nullptr,
              std::optional<std::filesystem::path> hubCacheRoot = std::nullopt);

  agent::EngineCapabilities capabilities() const override { return capabilities_; }
  agent::EngineStream stream(agent::EngineRequest request) override;
  // Compiles the grammar of these tools ahead of the first step; takes no lease.
  void prewarm(const std::vector<agent::AgentToolSpec>& tools);

  const std::string& modelID() const { return modelID_; }
  std::int64_t maxOutputTokens() const { return maxOutputTokens_; }

  // --- The pieces of a step.
  static std::vector<agent::AgentToolSpec> stepTools(const agent::EngineRequest& request);
  static std::string systemText(const std::vector<std::string>& systemBlocks,
                                const std::vector<agent::AgentToolSpec>& tools);
  static std::vector<RenderedMessage> renderMessages(const std::string& systemText,
                                                     const agent::EngineMessages& messages);
  // Throws LocalEngineError(unparsableEnvelope) for a broken reply nothing can be saved of.
  static std::vector<agent::EngineDelta> finalDeltas(const GenerationOutput& output, std::int64_t maxOutputTokens);

  // Reads a reply while it grows: the new tails of "thought" and of the "respond_to_user" text.
  class ReplyReader {
   public:
    std::vector<agent::EngineDelta> push(std::string_view chunk);
    const std::string& reply() const { return reply_; }
    const std::string& streamedText() const { return streamedText_; }

   private:
    std::string reply_;
    std::optional<std::size_t> thoughtStart_;
    std::string reasoning_;
    bool reasoningDone_ = false;
    std::optional<std::string> tool_;
    std::optional<std::size_t> textStart_;
    std::string streamedText_;
    bool answerDone_ = false;
  };

 private:
  const std::string modelID_;
  const std::string modelRevision_;
  const std::int64_t maxOutputTokens_;
  const std::shared_ptr<LocalModelRuntime> runtime_;
  MLXResourceGovernor& governor_;
  const agent::EngineCapabilities capabilities_;
};

}  // namespace vantorel::catalogkit
