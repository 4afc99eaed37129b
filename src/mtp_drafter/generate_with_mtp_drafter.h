#pragma once

#include "mtp_drafter/mtp_drafter_model.h"
#include "platform/concurrency/channel.h"
#include "platform/lm/generate.h"
#include "platform/lm/kv_cache.h"
#include "platform/lm/model_container.h"
#include "platform/lm/sampling.h"
#include "platform/lm/tool_call_reader.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace vantorel::mtp_drafter {

// A hold on wired memory for the time of a generation. The runtime wires no memory of its own,
// so a ticket is accepted and changes nothing.
struct WiredMemoryTicket {};

// What a speculative generation streams: text chunks and the tool calls read out of the text, in
// order, then its completion information (with the drafts proposed and accepted and the
// passthrough reason) as the last event.
using MTPGeneration = std::variant<std::string, lm::ToolCall, lm::CompletionInfo>;
// The same with raw token ids in place of text.
using MTPTokenGeneration = std::variant<int, lm::CompletionInfo>;

// The events of one generation and the thread that produces them. The stream owns that thread:
// closing the stream stops the generation, and destroying it closes it and waits for the thread
// to end, so no model step outlives the stream. The producer lets go of its model and drafter
// before the stream ends, so a consumer that has read to the end may release them at once.
template <typename Event>
class MTPGenerationStream {
 public:
  // Starts `produce` on a thread of its own; it fills the channel and closes it.
  explicit MTPGenerationStream(std::function<void(Channel<Event>&)> produce)
      : thread_([this, produce = std::move(produce)]() mutable {
          produce(channel_);
          produce = nullptr;
        }) {}

  ~MTPGenerationStream() {
    close();
    wait();
  }
  MTPGenerationStream(const MTPGenerationStream&) = delete;
  MTPGenerationStream& operator=(const MTPGenerationStream&) = delete;

  // The next event; nothing at the end, or the generation's error rethrown.
  std::optional<Event> pull(std::stop_token stop = {}) {
    if (closedByConsumer_) return std::nullopt;
    return channel_.pull(stop);
  }
  // Stops the generation at its next token; events not yet read are dropped (the channel itself
  // would still hand out what the producer had queued).
  void close() {
    closedByConsumer_ = true;
    channel_.close();
  }
  bool isClosed() const { return channel_.isClosed(); }
  // Waits until the producing thread has ended.
  void wait() {
    std::lock_guard lock(joinMutex_);
    if (thread_.joinable()) thread_.join();
  }

 private:
  Channel<Event> channel_;  // before thread_: the thread uses it from its first instruction
  std::atomic<bool> closedByConsumer_ = false;
  std::mutex joinMutex_;    // held while joining
  std::thread thread_;
};

// Speculative generation from `input` (the main model's prompt tokens; a vision-language
// model's pictures are attached to the model beforehand) with `drafter` drafting
// blockLength - 1 tokens a round, up to the context's stop tokens or the parameters'
// maxTokens. The iterator is made (and the prompt processed) before this returns, so its
// errors are thrown here (KVCacheError "MTP speculative decoding requires a trimmable main KV
// cache." among them); the generation then runs on the stream's thread. A later error ends the
// stream with that error. `cache` empty: a fresh one. The context's model must stay unused by
// others until the stream ends. Tool calls are read in the syntax of the main model's chat
// template (none: all text), as the runtime's own streaming does: text that may open a call is
// held back until the call is known, and a malformed or unclosed call arrives as text.
std::unique_ptr<MTPGenerationStream<MTPGeneration>> generateWithMTPDrafter(
    const std::vector<int>& input, lm::KVCacheList cache, const lm::GenerateParameters& parameters,
    lm::ModelContext context, std::shared_ptr<MTPDrafterModel> drafter, int blockLength,
    std::optional<WiredMemoryTicket> ticket = std::nullopt);

// The same without detokenizing: each token id as it comes (stop tokens are counted, not
// streamed).
std::unique_ptr<MTPGenerationStream<MTPTokenGeneration>> generateTokensWithMTPDrafter(
    const std::vector<int>& input, lm::KVCacheList cache, const lm::GenerateParameters& parameters,
    lm::ModelContext context, std::shared_ptr<MTPDrafterModel> drafter, int blockLength,
    std::optional<WiredMemoryTicket> ticket = std::nullopt);

}  // namespace vantorel::mtp_drafter
