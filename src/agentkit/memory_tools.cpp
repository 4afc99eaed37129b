/*
 * Implements the two memory-writing tools on one shared helper, which trims the text, checks for
 * emptiness and cancellation, and then lets MemoryPolicy decide and write. The tools differ in
 * where the label comes from: one takes it from its parameters, the other is fixed to the working
 * notes.
 */
#include "agentkit/memory_tools.h"

#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/text.h"

namespace vantorel::agent {
namespace {

ToolResponse write(const MemoryPolicy& policy, MemoryStore& store, MemoryBlockLabel label, std::string_view input,
                   std::string_view emptyReason, const ToolContext& context, const std::stop_token& stop) {
  // Trimming comes before the policy counts, so surrounding whitespace neither uses up the cap nor
  // reaches the store.
  const std::string content = text::trimWhitespaceAndNewlines(input);
  if (content.empty()) throw MemoryWriteRejectedError(std::string(emptyReason));
  // The last look at the stop token: once apply() starts, a stop request no longer interrupts the
  // write.
  throwIfCancelled(stop);
  MemoryPolicy::Outcome outcome = policy.apply(label, content, context.thread, store);
  // A policy refusal leaves as an exception, like empty input, whereas a queued profile proposal
  // returns as a normal response.
  if (outcome.rejected) throw MemoryWriteRejectedError(std::move(outcome.modelText));
  return ToolResponse{std::move(outcome.modelText), std::nullopt, false, false};
}

}  // namespace

ToolDescription RememberTool::description() {
  return {"Save durable facts: creator_profile (who the user is, style, platforms), project_state (deliverable status), "
          "working_notes (this conversation's scratchpad).",
          "facts already visible in context, or anything the user just said that needs no future recall"};
}

ToolResponse RememberTool::run(const Params& params, const ToolContext& context, std::stop_token stop) const {
  return write(policy, *store, params.block, params.content,
               "Empty content \xE2\x80\x94 to record something, provide the block's full new text.", context, stop);
}

ToolDescription UpdateWorkingNotesTool::description() {
  return {"Replace this conversation's scratchpad notes (plan progress, agreed constraints, refs to keep).",
          "facts already visible in context; durable cross-conversation facts (use remember)"};
}

ToolResponse UpdateWorkingNotesTool::run(const Params& params, const ToolContext& context, std::stop_token stop) const {
  return write(policy, *store, MemoryBlockLabel::workingNotes, params.text,
               "Empty text \xE2\x80\x94 to clear or set the notes, provide the full new scratchpad text.", context, stop);
}

}  // namespace vantorel::agent
