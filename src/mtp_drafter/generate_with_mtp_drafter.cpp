#include "mtp_drafter/generate_with_mtp_drafter.h"

#include "mtp_drafter/mtp_speculative_token_iterator.h"
#include "platform/lm/chat_stream.h"
#include "platform/lm/lm_error.h"
#include "platform/lm/mlx_thread.h"
#include "platform/lm/tokenizer/streaming_detokenizer.h"

#include <chrono>
#include <exception>

namespace vantorel::mtp_drafter {

namespace {

// A stream whose thread runs the generation loop over `iterator`, pushing what `emit` makes of
// each token, then the completion information. The thread owns the iterator and the context
// and drops them before it ends the stream; the consumer's close stops the loop.
template <typename Event, typename Emit, typename Finish>
std::unique_ptr<MTPGenerationStream<Event>> startStream(std::unique_ptr<MTPSpeculativeTokenIterator> iterator,
                                                        lm::ModelContext context, int promptTokens,
                                                        std::chrono::steady_clock::time_point start, Emit emit,
                                                        Finish finish) {
  // std::function needs a copyable callable: the iterator travels in a shared holder.
  auto owned = std::make_shared<std::unique_ptr<MTPSpeculativeTokenIterator>>(std::move(iterator));
  return std::make_unique<MTPGenerationStream<Event>>(
      [owned, context = std::move(context), promptTokens, start, emit = std::move(emit),
       finish = std::move(finish)](Channel<Event>& channel) mutable {
        auto release = [&] {
          owned->reset();
          context = {};
        };
        try {
          lm::ensureMlxStream();
          auto info = lm::runGenerationLoop(
              **owned, promptTokens, context.stopTokens(),
              [&](int token) {
                return !channel.isClosed() && emit(channel, token) ? lm::TokenDisposition::more
                                                                   : lm::TokenDisposition::stop;
              },
              {}, start);
          release();
          if (info.stopReason != lm::StopReason::callback) finish(channel);
          channel.push(Event(std::move(info)));
          channel.close();
        } catch (...) {
          release();
          channel.close(std::current_exception());
        }
      });
}

std::unique_ptr<MTPSpeculativeTokenIterator> makeIterator(const std::vector<int>& input, lm::KVCacheList cache,
                                                          const lm::GenerateParameters& parameters,
                                                          const lm::ModelContext& context,
                                                          std::shared_ptr<MTPDrafterModel> drafter, int blockLength) {
  if (!context.model) throw lm::LmError("Speculative decoding needs a loaded main model");
  return std::make_unique<MTPSpeculativeTokenIterator>(input, *context.model, std::move(cache), std::move(drafter),
                                                       parameters, blockLength);
}

}  // namespace

std::unique_ptr<MTPGenerationStream<MTPGeneration>> generateWithMTPDrafter(
    const std::vector<int>& input, lm::KVCacheList cache, const lm::GenerateParameters& parameters,
    lm::ModelContext context, std::shared_ptr<MTPDrafterModel> drafter, int blockLength,
    std::optional<WiredMemoryTicket>) {
  const auto start = std::chrono::steady_clock::now();
  if (!context.tokenizer) throw lm::LmError("Speculative decoding of text needs the main model's tokenizer");
  auto iterator = makeIterator(input, std::move(cache), parameters, context, std::move(drafter), blockLength);
  auto detokenizer = std::make_shared<lm::StreamingDetokenizer>(context.tokenizer);
  std::shared_ptr<lm::ToolCallReader> reader;
  if (const auto format = lm::toolCallFormatOf(context)) reader = std::make_shared<lm::ToolCallReader>(*format);
  // Pushes each piece of text or call; false once the consumer has closed the stream.
  auto deliver = [reader](Channel<MTPGeneration>& out, std::string text, bool last) {
    std::vector<lm::ToolCallReader::Item> items;
    if (reader) {
      items = reader->push(text);
      if (last) {
        for (auto& item : reader->finish()) items.push_back(std::move(item));
      }
    } else if (!text.empty()) {
      items.emplace_back(std::move(text));
    }
    for (auto& item : items) {
      auto event = std::holds_alternative<std::string>(item) ? MTPGeneration(std::get<std::string>(std::move(item)))
                                                             : MTPGeneration(std::get<lm::ToolCall>(std::move(item)));
      if (!out.push(std::move(event))) return false;
    }
    return true;
  };
  return startStream<MTPGeneration>(
      std::move(iterator), std::move(context), static_cast<int>(input.size()), start,
      [detokenizer, deliver](Channel<MTPGeneration>& out, int token) {
        auto text = detokenizer->push(token);
        return text.empty() || deliver(out, std::move(text), false);
      },
      [detokenizer, deliver](Channel<MTPGeneration>& out) { deliver(out, detokenizer->finish(), true); });
}

std::unique_ptr<MTPGenerationStream<MTPTokenGeneration>> generateTokensWithMTPDrafter(
    const std::vector<int>& input, lm::KVCacheList cache, const lm::GenerateParameters& parameters,
    lm::ModelContext context, std::shared_ptr<MTPDrafterModel> drafter, int blockLength,
    std::optional<WiredMemoryTicket>) {
  const auto start = std::chrono::steady_clock::now();
  auto iterator = makeIterator(input, std::move(cache), parameters, context, std::move(drafter), blockLength);
  return startStream<MTPTokenGeneration>(
      std::move(iterator), std::move(context), static_cast<int>(input.size()), start,
      [](Channel<MTPTokenGeneration>& out, int token) { return out.push(MTPTokenGeneration(token)); },
      [](Channel<MTPTokenGeneration>&) {});
}

}  // namespace vantorel::mtp_drafter
