/*
 * Converts engine enums and messages to and from their JSON form, builds the shared message lists
 * of a request, and runs the streams that carry a reply. A producer body runs on a pool worker and
 * pushes runs of deltas or raw bytes through a sink into a channel, which is closed when the body
 * returns or throws. The consumer pulls from that channel; with a decoder, it also turns the bytes
 * into deltas on its own thread, piece by piece. A shared stop source lets the consumer's side end
 * the producer early.
 */
#include "agentkit/engine.h"

#include <algorithm>
#include <array>

#include "agentkit/coding.h"

namespace vantorel::agent {

namespace {

using json::Value;
using CostClass = EngineCapabilities::CostClass;

// Each of these tables serves both directions, toRaw and the FromRaw functions, so every value
// needs one entry and no two entries may share a text.
constexpr std::pair<CostClass, std::string_view> kCostClasses[]{{CostClass::free, "free"},
                                                                {CostClass::metered, "metered"}};
constexpr std::pair<ToolChoice, std::string_view> kToolChoices[]{{ToolChoice::automatic, "auto"},
                                                                 {ToolChoice::none, "none"}};
constexpr std::pair<FinishReason, std::string_view> kFinishReasons[]{{FinishReason::stop, "stop"},
                                                                     {FinishReason::toolUse, "toolUse"},
                                                                     {FinishReason::length, "length"},
                                                                     {FinishReason::contentFilter, "contentFilter"},
                                                                     {FinishReason::other, "other"}};
constexpr std::pair<EngineMessage::Role, std::string_view> kRoles[]{{EngineMessage::Role::user, "user"},
                                                                    {EngineMessage::Role::assistant, "assistant"},
                                                                    {EngineMessage::Role::tool, "tool"}};
// The order is part of the logic: partFromJson switches on the index into this array. The texts
// must also match the literals partToJson writes.
constexpr std::array<std::string_view, 3> kPartCases{"text", "toolCall", "toolResult"};

}  // namespace

std::string_view toRaw(CostClass c) { return coding::rawOf<CostClass>(kCostClasses, c); }
std::string_view toRaw(ToolChoice c) { return coding::rawOf<ToolChoice>(kToolChoices, c); }
std::string_view toRaw(FinishReason f) { return coding::rawOf<FinishReason>(kFinishReasons, f); }
std::string_view toRaw(EngineMessage::Role r) { return coding::rawOf<EngineMessage::Role>(kRoles, r); }
std::optional<CostClass> costClassFromRaw(std::string_view raw) { return coding::fromRawOf<CostClass>(kCostClasses, raw); }
std::optional<ToolChoice> toolChoiceFromRaw(std::string_view raw) {
  return coding::fromRawOf<ToolChoice>(kToolChoices, raw);
}
std::optional<FinishReason> finishReasonFromRaw(std::string_view raw) {
  return coding::fromRawOf<FinishReason>(kFinishReasons, raw);
}
std::optional<EngineMessage::Role> roleFromRaw(std::string_view raw) {
  return coding::fromRawOf<EngineMessage::Role>(kRoles, raw);
}

// For {"text": {"_0": "hi"}} the case index is 0, f is the inner object, and the result is a Text
// holding "hi".
EngineMessage::Part EngineMessage::partFromJson(const Value& v) {
  const coding::Case c = coding::readCase(v, kPartCases);
  const Value& f = *c.fields;
  try {
    switch (c.index) {
      case 0: return Text{json::required<std::string>(f, "_0")};
      case 1:
        return ToolCall{json::required<std::string>(f, "id"), json::required<std::string>(f, "name"),
                        json::required<std::string>(f, "argumentsJSON"),
                        json::optional<std::string>(f, "thoughtSignature")};
      // Stands for index 2, toolResult. A fourth name in kPartCases without its own case here
      // would be read as a ToolResult.
      default:
        return ToolResult{json::required<std::string>(f, "callID"), json::required<std::string>(f, "toolName"),
                          json::required<std::string>(f, "content")};
    }
  } catch (const json::JsonError& e) {
    // Adds the case name to the error, so that a missing "id" is reported as lying inside
    // "toolCall".
    throw e.inKey(kPartCases[c.index]);
  }
}

Value EngineMessage::partToJson(const Part& part) {
  return std::visit(
      [](const auto& p) -> Value {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, Text>) {
          return coding::writeUnlabelled("text", p.text);
        } else if constexpr (std::is_same_v<P, ToolCall>) {
          Value f = Value::object();
          json::put(f, "id", p.id);
          json::put(f, "name", p.name);
          json::put(f, "argumentsJSON", p.argumentsJSON);
          json::put(f, "thoughtSignature", p.thoughtSignature);
          return coding::writeCase("toolCall", std::move(f));
        } else {
          Value f = Value::object();
          json::put(f, "callID", p.callID);
          json::put(f, "toolName", p.toolName);
          json::put(f, "content", p.content);
          return coding::writeCase("toolResult", std::move(f));
        }
      },
      part);
}

EngineMessage EngineMessage::fromJson(const Value& v) {
  EngineMessage m;
  m.role = json::required(v, "role", json::rawValue(roleFromRaw));
  m.parts = Parts(json::required(v, "parts", json::arrayOf(partFromJson)));
  return m;
}

Value EngineMessage::toJson() const {
  Value v = Value::object();
  json::put(v, "role", std::string(toRaw(role)));
  // A local array despite the trailing underscore. It is written even when the message has no
  // parts, because fromJson requires the key.
  Value parts_ = Value::array();
  for (const auto& p : parts) parts_.push_back(partToJson(p));
  json::put(v, "parts", parts_);
  return v;
}

// Three messages give three slots but one owner. The slots point into a const vector that is never
// resized, so they stay valid while any copy holds the block. An empty list allocates no block.
EngineMessages::EngineMessages(std::vector<EngineMessage> messages) {
  if (messages.empty()) return;
  auto block = std::make_shared<const std::vector<EngineMessage>>(std::move(messages));
  slots_.reserve(block->size());
  for (const EngineMessage& m : *block) slots_.push_back(&m);
  owners_.push_back(std::move(block));
}

// Here each message brings its own owner, so copying the result raises one reference count per
// message, unlike the block form above.
EngineMessages::EngineMessages(const std::vector<Shared>& shared) {
  slots_.reserve(shared.size());
  owners_.reserve(shared.size());
  for (const Shared& m : shared) {
    slots_.push_back(m.get());
    owners_.push_back(m);
  }
}

bool operator==(const EngineMessages& a, const EngineMessages& b) {
  // The four-iterator form also compares the lengths, so a list that is only a prefix of the other
  // is unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::optional<EngineDelta> EngineStream::refillAndNext(std::stop_token stop) {
  try {
    // Loops because a refill may bring no delta, for instance when a piece ends in the middle of
    // an event. With a decoder run_ stays empty, and deltas leave through decoded_ instead.
    while (next_ == run_.size()) {
      if (decoder_) {
        // Everything decoded goes out before decodeMore runs, since that call clears decoded_ and
        // may overwrite the bytes its texts point into.
        if (nextDecoded_ < decoded_.size()) return decoded_.take(nextDecoded_++);
        if (!decodeMore(stop)) return std::nullopt;
        continue;
      }
      std::optional<DeltaRun> run = runs_->pull(stop);
      if (!run) return std::nullopt;
      run_ = std::move(*run);
      next_ = 0;
    }
    return std::move(run_[next_++]);
  } catch (const CancellationError&) {
    // Giving up the wait also tells the producer to stop, as nobody may read what it would still
    // push.
    cancel();
    throw;
  }
}

bool EngineStream::decodeMore(const std::stop_token& stop) {
  // A byte run of a fast reply may be a whole read of the connection: decoded a piece at a time,
  // the deltas held at once stay few (in the core's first cache, for a reply of short events)
  // and their storage is reused from piece to piece.
  constexpr std::size_t kDecodePiece = 4 * 1024;
  run_.clear();
  next_ = 0;
  decoded_.clear();
  nextDecoded_ = 0;
  // Reached only after the deltas decoded before the failure were handed out. Tested ahead of
  // ended_, so that an error thrown while finishing is not lost; failure_ is kept, so later calls
  // throw it again.
  if (failure_) std::rethrow_exception(failure_);
  if (ended_) return false;
  const auto guarded = [this](auto&& decode) {
    try {
      decode();
    } catch (...) {
      // The deltas decoded before the failure go out first; the producer's input is of no use.
      failure_ = std::current_exception();
      cancel();
    }
  };
  // Created on first use, so a stream without a decoder never allocates it. The new run is empty
  // and decodedTo_ is 0, which makes the test below pull the first bytes.
  if (!undecoded_) undecoded_ = std::make_unique<ByteRun>();
  if (decodedTo_ == undecoded_->size()) {
    std::optional<ByteRun> bytes = bytes_->pull(stop);  // rethrows the producer's error
    if (!bytes) {
      // Set before finishing, so the channel is not pulled again. This call still returns true to
      // let the finishing deltas out; the next one returns false.
      ended_ = true;
      // A producer that returns after being stopped dropped what it was still given: its input
      // is cut short, and finishing it would make an ending of what is no ending.
      if (!producerStop_.stop_requested()) guarded([this] { decoder_->finishInto(decoded_); });
      return true;
    }
    *undecoded_ = std::move(*bytes);
    decodedTo_ = 0;
  }
  // A run of 10000 bytes is decoded as 4096, 4096 and 1808 bytes; decodedTo_ then equals the size,
  // and the next call pulls a new run.
  const std::size_t piece = std::min(kDecodePiece, undecoded_->size() - decodedTo_);
  guarded([this, piece] {
    decoder_->decodeInto(std::string_view(*undecoded_).substr(decodedTo_, piece), decoded_);
  });
  decodedTo_ += piece;
  return true;
}

void DecodedDeltas::moveTo(DeltaRun& out) {
  out.reserve(out.size() + slots_.size());
  // take() always yields a delta here, so the dereference needs no test. Going by slot keeps text
  // views and whole deltas in their original order.
  for (std::size_t i = 0; i < slots_.size(); ++i) out.push_back(std::move(*take(i)));
  clear();
}

namespace {

// Runs `decode` into a run of whole deltas, which reach `out` whether it returns or throws.
template <typename Decode>
void throughRun(DecodedDeltas& out, Decode&& decode) {
  DeltaRun run;
  try {
    decode(run);
  } catch (...) {
    // If decode appended two deltas and then threw, both are pushed before the error goes on,
    // which keeps the promise made for DeltaDecoder::decode.
    for (EngineDelta& d : run) out.push(std::move(d));
    throw;
  }
  for (EngineDelta& d : run) out.push(std::move(d));
}

}  // namespace

void DeltaDecoder::decodeInto(std::string_view bytes, DecodedDeltas& out) {
  throughRun(out, [&](DeltaRun& run) { decode(bytes, run); });
}

void DeltaDecoder::finishInto(DecodedDeltas& out) {
  throughRun(out, [&](DeltaRun& run) { finish(run); });
}

void DeltaSink::operator()(EngineDelta delta) const {
  // The delta is dropped silently, so a body that should end early has to watch its stop token
  // itself.
  if (stop_.stop_requested()) return;
  DeltaRun run;
  run.push_back(std::move(delta));
  runs_->push(std::move(run));
}

void DeltaSink::operator()(DeltaRun run) const {
  // An empty run is not sent, as it would wake the consumer for nothing.
  if (!stop_.stop_requested() && !run.empty()) runs_->push(std::move(run));
}

void ByteSink::operator()(ByteRun run) const {
  if (!stop_.stop_requested() && !run.empty()) bytes_->push(std::move(run));
}

namespace {

// Runs `body` on the pool with a sink into `channel`; its end or its error closes the channel.
// The future is dropped: the stream's stop source and the channel are the only links.
template <typename Sink, typename Run, typename Body>
std::stop_source submitProducer(const std::shared_ptr<Channel<Run>>& channel, Body body, WorkerPool& pool) {
  // The task keeps a token and its own reference to the channel, so both outlive the stream handle
  // if the consumer drops it first.
  std::stop_source stop;
  (void)pool.submit([channel, body = std::move(body), token = stop.get_token()]() {
    try {
      const Sink sink(channel, token);
      body(sink, token);
      channel->close();
    } catch (...) {
      // Catching everything matters: an error that skipped this close would leave the consumer
      // waiting in pull() forever.
      channel->close(std::current_exception());
    }
  });
  return stop;
}

}  // namespace

EngineStream startEngineStream(std::shared_ptr<DeltaDecoder> decoder,
                               std::function<void(const ByteSink& sink, std::stop_token stop)> body,
                               WorkerPool& pool) {
  auto channel = std::make_shared<Channel<ByteRun>>();
  // The body may already be pushing before the stream below exists; the channel buffers those runs
  // until the first next().
  std::stop_source stop = submitProducer<ByteSink>(channel, std::move(body), pool);
  return EngineStream(std::move(channel), std::move(decoder), std::move(stop));
}

EngineStream startEngineStream(std::function<void(const DeltaSink& sink, std::stop_token stop)> body,
                               WorkerPool& pool) {
  auto channel = std::make_shared<Channel<DeltaRun>>();
  std::stop_source stop = submitProducer<DeltaSink>(channel, std::move(body), pool);
  // Leaves the decoder null, which is what makes refillAndNext pull whole delta runs.
  return EngineStream(std::move(channel), std::move(stop));
}

}  // namespace vantorel::agent
