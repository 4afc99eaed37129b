#pragma once

// The engine-neutral boundary between the agent runtime and a language-model backend: one
// request, its messages, the streamed deltas, the engine's capabilities, and the two ports.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "agentkit/inline_vector.h"
#include "agentkit/shared_text.h"
#include "agentkit/tool_model.h"
#include "platform/concurrency/channel.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/json.h"

namespace vantorel::agent {

struct EngineCapabilities {
  enum class CostClass { free, metered };

  std::int64_t contextWindow = 0;
  bool supportsNativeTools = false;
  bool supportsVision = false;
  CostClass costClass = CostClass::free;
  std::optional<double> tokensPerSecond;
  friend bool operator==(const EngineCapabilities&, const EngineCapabilities&) = default;
};

enum class ToolChoice { automatic, none };  // raw texts "auto", "none"
enum class FinishReason { stop, toolUse, length, contentFilter, other };

std::string_view toRaw(EngineCapabilities::CostClass c);
std::string_view toRaw(ToolChoice c);
std::string_view toRaw(FinishReason f);
std::optional<EngineCapabilities::CostClass> costClassFromRaw(std::string_view raw);
std::optional<ToolChoice> toolChoiceFromRaw(std::string_view raw);
std::optional<FinishReason> finishReasonFromRaw(std::string_view raw);

struct EngineMessage {
  enum class Role { user, assistant, tool };

  // Texts and arguments are shared with the events they come from.
  struct Text {
    SharedText text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct ToolCall {
    std::string id;
    std::string name;
    SharedText argumentsJSON;
    std::optional<std::string> thoughtSignature;
    friend bool operator==(const ToolCall&, const ToolCall&) = default;
  };
  struct ToolResult {
    std::string callID;
    std::string toolName;
    SharedText content;
    friend bool operator==(const ToolResult&, const ToolResult&) = default;
  };
  using Part = std::variant<Text, ToolCall, ToolResult>;
  // A message mostly holds one part, or an assistant's text and call: no allocation of its own.
  using Parts = InlineVector<Part, 2>;

  Role role = Role::user;
  Parts parts;

  // {"role": <raw>, "parts": [...]}; a part is {"text": {"_0": ...}}, {"toolCall": {...}} or
  // {"toolResult": {...}}. Reading throws json::JsonError.
  static EngineMessage fromJson(const json::Value& v);
  json::Value toJson() const;
  static Part partFromJson(const json::Value& v);
  static json::Value partToJson(const Part& part);
  friend bool operator==(const EngineMessage&, const EngineMessage&) = default;
};

std::string_view toRaw(EngineMessage::Role r);
std::optional<EngineMessage::Role> roleFromRaw(std::string_view raw);

// The messages of a request, held shared and immutable: a step hands the engine the messages
// built for earlier steps without copying their text, and a request may be copied freely. Each
// message lies in one of a few owners (a build keeps many messages in one block), so copying
// the messages costs no count per message. Read like a vector of messages.
class EngineMessages {
 public:
  using Shared = std::shared_ptr<const EngineMessage>;
  using Owner = std::shared_ptr<const void>;

 private:
  using Slots = std::vector<const EngineMessage*>;

 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = EngineMessage;
    using difference_type = std::ptrdiff_t;
    using pointer = const EngineMessage*;
    using reference = const EngineMessage&;

    const_iterator() = default;
    explicit const_iterator(Slots::const_iterator at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return *at_; }
    reference operator[](difference_type n) const { return *at_[n]; }
    const_iterator& operator++() { return ++at_, *this; }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() { return --at_, *this; }
    const_iterator operator--(int) { return const_iterator(at_--); }
    const_iterator& operator+=(difference_type n) { return at_ += n, *this; }
    const_iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;
    friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

   private:
    Slots::const_iterator at_;
  };
  using iterator = const_iterator;
  using value_type = EngineMessage;
  using size_type = std::size_t;

  EngineMessages() = default;
  // The messages moved into one block.
  EngineMessages(std::vector<EngineMessage> messages);  // NOLINT(google-explicit-constructor)
  EngineMessages(std::initializer_list<EngineMessage> messages)
      : EngineMessages(std::vector<EngineMessage>(messages)) {}
  // Messages already shared; none may be null.
  explicit EngineMessages(const std::vector<Shared>& shared);
  // Messages that `owners` keep alive and that nothing changes any more; none may be null.
  EngineMessages(std::vector<const EngineMessage*> messages, std::vector<Owner> owners)
      : slots_(std::move(messages)), owners_(std::move(owners)) {}

  const_iterator begin() const { return const_iterator(slots_.begin()); }
  const_iterator end() const { return const_iterator(slots_.end()); }
  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  const EngineMessage& operator[](std::size_t i) const { return *slots_[i]; }
  const EngineMessage& at(std::size_t i) const { return *slots_.at(i); }
  const EngineMessage& front() const { return *slots_.front(); }
  const EngineMessage& back() const { return *slots_.back(); }

  // By the messages' values.
  friend bool operator==(const EngineMessages& a, const EngineMessages& b);

 private:
  Slots slots_;
  std::vector<Owner> owners_;
};

struct EngineRequest {
  std::vector<std::string> systemBlocks;
  EngineMessages messages;
  std::vector<AgentToolSpec> tools;
  ToolChoice toolChoice = ToolChoice::automatic;
  std::optional<std::string> agentID;
  std::optional<std::string> toolCatalog;
};

struct EngineDelta {
  struct Text {
    std::string text;
  };
  struct Reasoning {
    std::string text;
  };
  struct ToolCallStart {
    std::string id;
    std::string name;
    std::optional<std::string> thoughtSignature;
  };
  struct ToolCallDelta {
    std::string id;
    std::string argumentsFragment;
  };
  struct ToolCallEnd {
    std::string id;
  };
  struct Usage {
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
  };
  struct Finish {
    FinishReason reason = FinishReason::stop;
  };
  using Case = std::variant<Text, Reasoning, ToolCallStart, ToolCallDelta, ToolCallEnd, Usage, Finish>;
  Case value;
};

// Deltas cross from producer to consumer in runs: one hand-over per run rather than one lock
// and wake-up per delta, which a reply of many short deltas would otherwise spend its time on.
using DeltaRun = std::vector<EngineDelta>;

// The raw bytes of a producer's input, for a stream that decodes them on the consumer's thread.
using ByteRun = std::string;

// Deltas as a decoder writes them for the consumer, in order: a text or reasoning delta whose text
// lies in the bytes being decoded is held as a view of them and made into its delta only as it is
// handed out (for a reply of short events, making, moving and dropping a whole delta per event
// cost more than reading the event); every other delta is held whole.
class DecodedDeltas {
 public:
  void push(EngineDelta delta) {
    slots_.push_back(Slot{nullptr, whole_.size(), Kind::whole});
    whole_.push_back(std::move(delta));
  }
  // `text` must stay valid until these deltas are handed out (the bytes given to the decoder do).
  void pushText(bool reasoning, std::string_view text) {
    slots_.push_back(Slot{text.data(), text.size(), reasoning ? Kind::reasoning : Kind::text});
  }
  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  void clear() {
    slots_.clear();
    whole_.clear();
  }
  // The delta at `i`, made or moved out; each is taken once.
  std::optional<EngineDelta> take(std::size_t i) {
    const Slot& s = slots_[i];
    if (s.kind == Kind::whole) return std::move(whole_[s.sizeOrIndex]);
    // Made where the optional holds it: the conversion's result is that object.
    return std::optional<EngineDelta>(std::in_place, Made{s});
  }
  // The same into `slot`, whose text's storage is reused when it holds the same case.
  void takeInto(std::size_t i, EngineDelta& slot) {
    const Slot& s = slots_[i];
    if (s.kind == Kind::whole) {
      slot = std::move(whole_[s.sizeOrIndex]);
    } else if (s.kind == Kind::text) {
      assignText<EngineDelta::Text>(s, slot);
    } else {
      assignText<EngineDelta::Reasoning>(s, slot);
    }
  }
  // Every delta, made or moved out, appended to `out`; these are left empty.
  void moveTo(DeltaRun& out);

 private:
  enum class Kind : std::uint8_t { text, reasoning, whole };
  struct Slot {
    const char* text;
    std::size_t sizeOrIndex;  // the text's size, or the index in whole_
    Kind kind;
  };
  struct Made {
    const Slot& slot;
    operator EngineDelta() const {  // NOLINT(google-explicit-constructor)
      // Braces: clang before 16 has no parenthesised aggregate initialisation.
      if (slot.kind == Kind::text) {
        return EngineDelta{EngineDelta::Case(std::in_place_type<EngineDelta::Text>,
                                             EngineDelta::Text{std::string(slot.text, slot.sizeOrIndex)})};
      }
      return EngineDelta{EngineDelta::Case(std::in_place_type<EngineDelta::Reasoning>,
                                           EngineDelta::Reasoning{std::string(slot.text, slot.sizeOrIndex)})};
    }
  };
  template <typename Case>
  static void assignText(const Slot& s, EngineDelta& slot) {
    auto* held = std::get_if<Case>(&slot.value);
    if (!held) {
      slot.value.template emplace<Case>(Case{std::string(s.text, s.sizeOrIndex)});
    } else if (s.sizeOrIndex <= 16) {
      held->text.resize(s.sizeOrIndex);
      copyShort(held->text.data(), s.text, s.sizeOrIndex);
    } else {
      held->text.assign(s.text, s.sizeOrIndex);
    }
  }
  // At most 16 bytes in two overlapping moves of a fixed size: most texts of a reply of short
  // events are a word or two, where assign()'s call to memcpy costs more than the copy.
  static void copyShort(char* to, const char* from, std::size_t n) {
    if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }

  std::vector<Slot> slots_;
  DeltaRun whole_;
};

// Turns a producer's raw bytes into deltas on the consumer's thread: a producer whose input
// makes a delta every few dozen bytes would otherwise spend its time writing deltas for the
// consumer to read back. Used by the consumer's thread only, once the bytes reach it.
class DeltaDecoder {
 public:
  virtual ~DeltaDecoder() = default;
  // Appends to `out` the deltas these bytes complete. A throw ends the stream with that error,
  // after the deltas appended before it.
  virtual void decode(std::string_view bytes, DeltaRun& out) = 0;
  // The input ended normally: the deltas still held. May throw as decode() does.
  virtual void finish(DeltaRun& out) = 0;
  // The same, for a decoder that may hold texts as views of `bytes` (what the stream calls). By
  // default through decode() and finish().
  virtual void decodeInto(std::string_view bytes, DecodedDeltas& out);
  virtual void finishInto(DecodedDeltas& out);
};

// The consumer's end of one engine step: deltas in production order, ending normally or with
// the producer's error. The buffer is unbounded, so the producer never waits. Dropping the
// handle, cancel(), or a stop request while waiting in next() asks the producer to stop.
// Move-only; used by one consumer thread.
//
// A stream made with a decoder carries raw byte runs instead, which next() decodes, the
// decoder's failure ending the stream as a producer's would (and stopping the producer). The
// decoder finishes when the producer returns unstopped.
class EngineStream {
 public:
  EngineStream(std::shared_ptr<Channel<DeltaRun>> runs, std::stop_source producerStop)
      : runs_(std::move(runs)), producerStop_(std::move(producerStop)) {}
  EngineStream(std::shared_ptr<Channel<ByteRun>> bytes, std::shared_ptr<DeltaDecoder> decoder,
               std::stop_source producerStop)
      : producerStop_(std::move(producerStop)), bytes_(std::move(bytes)), decoder_(std::move(decoder)) {}
  ~EngineStream() { cancel(); }
  EngineStream(EngineStream&& other) noexcept = default;
  EngineStream& operator=(EngineStream&& other) noexcept {
    if (this != &other) {
      cancel();
      runs_ = std::move(other.runs_);
      producerStop_ = std::move(other.producerStop_);
      run_ = std::move(other.run_);
      next_ = std::exchange(other.next_, 0);
      decoded_ = std::move(other.decoded_);
      nextDecoded_ = std::exchange(other.nextDecoded_, 0);
      bytes_ = std::move(other.bytes_);
      decoder_ = std::move(other.decoder_);
      undecoded_ = std::move(other.undecoded_);
      decodedTo_ = std::exchange(other.decodedTo_, 0);
      failure_ = std::move(other.failure_);
      ended_ = std::exchange(other.ended_, false);
    }
    return *this;
  }
  EngineStream(const EngineStream&) = delete;
  EngineStream& operator=(const EngineStream&) = delete;

  // The next delta, or none once the stream ended normally; rethrows the producer's error.
  // When `stop` is requested first, stops the producer and throws CancellationError. (A delta
  // of the run at hand is handed out inline: a reply of short events gives one every few dozen
  // bytes.)
  std::optional<EngineDelta> next(std::stop_token stop = {}) {
    if (next_ < run_.size()) return std::move(run_[next_++]);
    if (nextDecoded_ < decoded_.size()) return decoded_.take(nextDecoded_++);
    return refillAndNext(std::move(stop));
  }
  // The same delta as next() would give, into `slot`, whose storage is reused (a text delta into
  // a slot holding a text is an assignment, without making or dropping a delta); false, with
  // `slot` as it was, once the stream ended normally. Throws as next() does.
  bool nextInto(EngineDelta& slot, std::stop_token stop = {}) {
    if (nextDecoded_ < decoded_.size()) {
      decoded_.takeInto(nextDecoded_++, slot);
      return true;
    }
    std::optional<EngineDelta> d = next(std::move(stop));
    if (!d) return false;
    slot = std::move(*d);
    return true;
  }
  void cancel() {
    if (producerStop_.stop_possible()) producerStop_.request_stop();
  }

 private:
  std::optional<EngineDelta> refillAndNext(std::stop_token stop);
  // Refills run_ from the raw bytes; false once they ended normally and all is handed out.
  bool decodeMore(const std::stop_token& stop);

  std::shared_ptr<Channel<DeltaRun>> runs_;
  std::stop_source producerStop_;
  DeltaRun run_;  // the run being handed out, from next_ on
  std::size_t next_ = 0;
  // With a decoder: the deltas decoded from the current piece, handed out from nextDecoded_ on
  // (its texts may be views of undecoded_); the byte run being decoded, from decodedTo_ on, a
  // piece at a time so that few deltas are held at once; the decoder's failure, rethrown once
  // the decoded deltas are handed out; and whether the decoder has finished.
  DecodedDeltas decoded_;
  std::size_t nextDecoded_ = 0;
  std::shared_ptr<Channel<ByteRun>> bytes_;
  std::shared_ptr<DeltaDecoder> decoder_;
  // Held apart from the stream, so that a move of the stream leaves the views into it valid
  // (a short run's bytes lie in the string itself).
  std::unique_ptr<ByteRun> undecoded_;
  std::size_t decodedTo_ = 0;
  std::exception_ptr failure_;
  bool ended_ = false;
};

// What a producer body pushes its deltas into: one at a time, or a run of them that reaches the
// consumer in one hand-over (a producer that makes many deltas from one read of its input
// hands them over together, at the end of that read). Once stop is requested it drops what it
// is given.
class DeltaSink {
 public:
  DeltaSink(std::shared_ptr<Channel<DeltaRun>> runs, std::stop_token stop)
      : runs_(std::move(runs)), stop_(std::move(stop)) {}
  void operator()(EngineDelta delta) const;
  void operator()(DeltaRun run) const;

 private:
  std::shared_ptr<Channel<DeltaRun>> runs_;
  std::stop_token stop_;
};

// What a producer body pushes its raw bytes into, for the consumer's decoder: each run reaches
// the consumer in one hand-over. Once stop is requested it drops what it is given.
class ByteSink {
 public:
  ByteSink(std::shared_ptr<Channel<ByteRun>> bytes, std::stop_token stop)
      : bytes_(std::move(bytes)), stop_(std::move(stop)) {}
  void operator()(ByteRun run) const;

 private:
  std::shared_ptr<Channel<ByteRun>> bytes_;
  std::stop_token stop_;
};

// Runs `body(sink, stop)` on a worker of `pool` and returns the consumer's end at once. The
// channel is closed on every path: normally when the body returns, with its error when it
// throws (CancellationError when it stopped on request).
EngineStream startEngineStream(std::function<void(const DeltaSink& sink, std::stop_token stop)> body,
                               WorkerPool& pool = WorkerPool::shared());
// The same for a producer of raw bytes, which `decoder` turns into deltas in the consumer's
// next(); the decoder finishes only when the body returns.
EngineStream startEngineStream(std::shared_ptr<DeltaDecoder> decoder,
                               std::function<void(const ByteSink& sink, std::stop_token stop)> body,
                               WorkerPool& pool = WorkerPool::shared());

class InferenceEngine {
 public:
  virtual ~InferenceEngine() = default;
  virtual EngineCapabilities capabilities() const = 0;
  // Returns at once; every failure arrives through the stream.
  virtual EngineStream stream(EngineRequest request) = 0;
};

class Summarizer {
 public:
  virtual ~Summarizer() = default;
  // The summary of a transcript; throws on failure, CancellationError when stopped.
  virtual std::string summarize(const std::string& transcript, std::stop_token stop) = 0;
};

}  // namespace vantorel::agent
