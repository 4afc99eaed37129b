#pragma once

// "remember" and "update_working_notes": the model's two ways to write its memory blocks. Both
// trim, refuse empty input and leave the routing to MemoryPolicy.

#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "agentkit/memory.h"
#include "agentkit/tool_model.h"

namespace vantorel::agent {

// A refused write; what() is the reason the model reads.
class MemoryWriteRejectedError : public std::runtime_error {
 public:
  explicit MemoryWriteRejectedError(std::string reason) : std::runtime_error(reason), reason(std::move(reason)) {}
  std::string reason;
};

struct RememberTool {
  struct Params {
    MemoryBlockLabel block = MemoryBlockLabel::workingNotes;
    std::string content;
    static auto fields() {
      return std::make_tuple(
          field("block", &Params::block, "Which memory block to replace.", [](JSONSchema& s) { s.types.clear(); }),
          field("content", &Params::content, "The full new content of the block (replaces the old content)."));
    }
  };
  static constexpr std::string_view name = "remember";
  static ToolDescription description();
  static constexpr ToolPermission permission = ToolPermission::mutatingLocal;
  static constexpr ToolConcurrency concurrency = ToolConcurrency::exclusive;

  std::shared_ptr<MemoryStore> store;
  MemoryPolicy policy;

  // A stop request is honoured before the store is written, never during the write.
  ToolResponse run(const Params& params, const ToolContext& context, std::stop_token stop) const;
};

struct UpdateWorkingNotesTool {
  struct Params {
    std::string text;
    static auto fields() {
      return std::make_tuple(field("text", &Params::text, "The full new scratchpad text (replaces the old notes)."));
    }
  };
  static constexpr std::string_view name = "update_working_notes";
  static ToolDescription description();
  static constexpr ToolPermission permission = ToolPermission::mutatingLocal;
  static constexpr ToolConcurrency concurrency = ToolConcurrency::exclusive;

  std::shared_ptr<MemoryStore> store;
  MemoryPolicy policy;

  ToolResponse run(const Params& params, const ToolContext& context, std::stop_token stop) const;
};

}  // namespace vantorel::agent
