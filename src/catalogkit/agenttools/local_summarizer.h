#pragma once

// The on-device Summarizer: the local model writes a thread's handoff summary once, without a
// grammar, from the compaction prompt and the (middle-cut) transcript.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "agentkit/engine.h"
#include "catalogkit/agenttools/local_model_runtime.h"

namespace vantorel::catalogkit {

class MLXResourceGovernor;

class LocalSummarizer final : public agent::Summarizer {
 public:
  static constexpr std::int64_t defaultMaxOutputTokens = 768;
  static constexpr std::int64_t defaultMaxTranscriptCharacters = 24000;
  static constexpr std::int64_t minimumTranscriptCharacters = 1000;
  static constexpr std::string_view truncationMarker = "\n(\xE2\x80\xA6 transcript truncated \xE2\x80\xA6)\n";

  class LocalSummarizerError : public std::runtime_error {
   public:
    enum class Code { emptyOutput };
    static LocalSummarizerError emptyOutput() {
      return LocalSummarizerError(Code::emptyOutput, "the on-device model wrote no summary, only thinking or blanks");
    }
    Code code() const { return code_; }
    friend bool operator==(const LocalSummarizerError& a, const LocalSummarizerError& b) { return a.code_ == b.code_; }

   private:
    LocalSummarizerError(Code code, const char* message) : std::runtime_error(message), code_(code) {}
    Code code_;
  };

  // Without a runtime, the shared loader's container of modelID (revision used only there).
  // Loads nothing here.
  LocalSummarizer(std::string modelID, std::string revision, std::int64_t maxOutputTokens = defaultMaxOutputTokens,
                  std::int64_t maxTranscriptCharacters = defaultMaxTranscriptCharacters,
                  std::shared_ptr<LocalModelRuntime> runtime = nullptr, MLXResourceGovernor* governor = nullptr);

  std::string summarize(const std::string& transcript, std::stop_token stop) override;

  const std::string& modelID() const { return modelID_; }
  std::int64_t maxOutputTokens() const { return maxOutputTokens_; }
  std::int64_t maxTranscriptCharacters() const { return maxTranscriptCharacters_; }

  // The transcript as sent: whole up to `maxCharacters`, else its first third, the marker and
  // the rest of the budget from its end.
  static std::string cutTranscript(const std::string& transcript, std::int64_t maxCharacters);

 private:
  const std::string modelID_;
  const std::int64_t maxOutputTokens_;
  const std::int64_t maxTranscriptCharacters_;
  const std::shared_ptr<LocalModelRuntime> runtime_;
  MLXResourceGovernor& governor_;
};

}  // namespace vantorel::catalogkit
