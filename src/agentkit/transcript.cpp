#include "agentkit/transcript.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "platform/foundation/regex.h"
#include "platform/foundation/text.h"

namespace vantorel::agent::Transcript {
namespace {

std::optional<std::size_t> lastSummaryIndex(std::span<const AgentEvent> events) {
  for (std::size_t i = events.size(); i > 0; --i) {
    if (std::holds_alternative<AgentEvent::Summary>(events[i - 1].payload)) return i - 1;
  }
  return std::nullopt;
}

// Whether truncate leaves `text` as it is.
bool fitsUncut(std::string_view text, std::int64_t maxCharacters) {
  if (maxCharacters < 1) return true;
  const auto limit = static_cast<std::size_t>(maxCharacters);
  // A text of at most `limit` bytes has at most that many characters.
  return text.size() <= limit || text::graphemeCount(text) <= limit;
}

bool needsStripping(std::string_view text);

// One string for every interrupted call's result.
const SharedText& interruptedText() {
  static const SharedText text{std::string(interruptedToolResultText)};
  return text;
}

// Builds messages in slots of their own, so that the messages of a history can be handed out
// shared. Slots before `sealed` were handed out and never change again: a message there that
// gains a part is copied into a fresh slot first.
struct Builder {
  std::int64_t maxToolResultChars = 0;
  std::vector<EngineMessage*> out = {};
  // The assistant message being gathered, in a slot of its own that joins `out` when complete.
  EngineMessage* pending = nullptr;
  std::vector<std::pair<std::string, std::string>> pendingCalls = {};  // call id, tool name
  std::size_t sealed = 0;
  std::size_t slabHint = 2;  // messages the next slab makes room for
  std::shared_ptr<EngineMessage[]> slab = nullptr;
  std::size_t slabUsed = 0;
  std::size_t slabSize = 0;
  std::shared_ptr<std::string[]> textSlab = nullptr;
  std::size_t textsUsed = 0;
  std::size_t textsSize = 0;
  std::vector<EngineMessages::Owner> owners = {};  // the slabs `out` lies in

  // Messages come from slabs, one allocation for the messages of many events, which the
  // messages handed out hold alive.
  EngineMessage* newMessage() {
    if (slabUsed == slabSize) {
      slabSize = std::max<std::size_t>(slabHint, 1);
      // Default-initialised, not value-initialised: zeroing a slab of messages first costs
      // more than building the messages.
      slab = std::make_shared_for_overwrite<EngineMessage[]>(slabSize);
      slabUsed = 0;
      owners.emplace_back(slab);
    }
    return &slab[slabUsed++];
  }

  // A text made here, held by a slab of texts as messages are: its string's own buffer is its
  // only allocation.
  SharedText freshText(std::string text) {
    if (text.empty()) return {};
    if (textsUsed == textsSize) {
      textsSize = std::max<std::size_t>(slabHint, 1);
      textSlab = std::make_shared_for_overwrite<std::string[]>(textsSize);
      textsUsed = 0;
    }
    std::string& slot = textSlab[textsUsed++];
    slot = std::move(text);
    return SharedText::adopt(std::shared_ptr<const std::string>(textSlab, &slot));
  }

  void flushAssistant() {
    if (pending == nullptr) return;
    out.push_back(pending);
    pending = nullptr;
  }

  // A message of one part, moved in: a braced list would copy the part's text.
  template <typename P>
  void pushMessage(EngineMessage::Role role, P part) {
    EngineMessage* m = out.emplace_back(newMessage());
    m->role = role;
    m->parts.emplace_back(std::move(part));
  }

  void addResult(std::string callID, std::string toolName, SharedText content) {
    EngineMessage::ToolResult part{std::move(callID), std::move(toolName), std::move(content)};
    if (!out.empty() && out.back()->role == EngineMessage::Role::tool) {
      if (out.size() <= sealed) {
        EngineMessage* copy = newMessage();
        *copy = *out.back();
        out.back() = copy;
        sealed = out.size() - 1;
      }
      out.back()->parts.emplace_back(std::move(part));
    } else {
      pushMessage(EngineMessage::Role::tool, std::move(part));
    }
  }

  void interruptPending() {
    for (auto& [id, name] : pendingCalls) addResult(std::move(id), std::move(name), interruptedText());
    pendingCalls.clear();
  }

  // The messages built, the builder's last use.
  EngineMessages take() && {
    return EngineMessages(std::vector<const EngineMessage*>(out.begin(), out.end()), std::move(owners));
  }

  // Parts are made in place in the message they end up in.
  EngineMessage::Parts& pendingParts() {
    if (pending == nullptr) {
      pending = newMessage();
      pending->role = EngineMessage::Role::assistant;
    }
    return pending->parts;
  }

  void add(const AgentEvent::Payload& payload) {
    if (const auto* user = std::get_if<AgentEvent::UserMessage>(&payload)) {
      flushAssistant();
      interruptPending();
      pushMessage(EngineMessage::Role::user, EngineMessage::Text{user->text});
    } else if (const auto* text = std::get_if<AgentEvent::AssistantText>(&payload)) {
      // Text stripping leaves as it is stays the event's own.
      SharedText stripped = needsStripping(text->text) ? freshText(stripThinking(text->text)) : text->text;
      if (!stripped.empty()) pendingParts().emplace_back(EngineMessage::Text{std::move(stripped)});
    } else if (const auto* call = std::get_if<ToolCallEvent>(&payload)) {
      auto& part = std::get<EngineMessage::ToolCall>(pendingParts().emplace_back(std::in_place_type<EngineMessage::ToolCall>));
      part.id = call->callID;
      part.name = call->name;
      part.argumentsJSON = call->argumentsJSON;
      part.thoughtSignature = call->thoughtSignature;
      pendingCalls.emplace_back(call->callID, call->name);
    } else if (const auto* result = std::get_if<ToolResultEvent>(&payload)) {
      const auto waiting = std::find_if(pendingCalls.begin(), pendingCalls.end(),
                                        [&](const auto& p) { return p.first == result->callID; });
      if (waiting == pendingCalls.end()) return;
      std::string toolName = std::move(waiting->second);
      pendingCalls.erase(waiting);
      flushAssistant();
      // A result that fits is the event's own text, or is fenced straight from it.
      SharedText content;
      if (!result->untrustedEnvelope) {
        content = fitsUncut(result->modelText, maxToolResultChars) ? result->modelText
                                                                   : freshText(truncate(result->modelText, maxToolResultChars));
      } else if (fitsUncut(result->modelText, maxToolResultChars)) {
        content = freshText(wrapUntrusted(result->modelText));
      } else {
        content = freshText(wrapUntrusted(truncate(result->modelText, maxToolResultChars)));
      }
      addResult(result->callID, std::move(toolName), std::move(content));
    }
    // Reasoning, memory writes, errors, turn and permission bookkeeping stay out of the prompt.
  }
};

// Removes every block from `open` to the nearest following `close`, left to right, as a lazy
// pattern would, by substring search: a long unclosed block costs one linear scan, no recursion.
std::string removeClosedBlocks(std::string_view text, std::string_view open, std::string_view close) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (true) {
    const std::size_t start = text.find(open, from);
    const std::size_t end = start == std::string_view::npos ? start : text.find(close, start + open.size());
    if (end == std::string_view::npos) {
      out.append(text.substr(from));
      return out;
    }
    out.append(text.substr(from, start - from));
    from = end + close.size();
  }
}

// Whether an ASCII byte is white space or a newline to text::isWhitespaceOrNewline: the space
// is the only ASCII separator, and 0x85 is not ASCII.
bool isAsciiWhitespaceOrNewline(uint8_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The bytes text::trimWhitespaceAndNewlines keeps, as a view into `s`.
std::string_view trimmedRange(std::string_view s) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < length) {
    if (bytes[begin] < 0x80) {
      if (!isAsciiWhitespaceOrNewline(bytes[begin])) break;
      ++begin;
      continue;
    }
    int32_t next = begin;
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, next, length, c);
    if (!text::isWhitespaceOrNewline(static_cast<char32_t>(c))) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    if (bytes[end - 1] < 0x80) {
      if (!isAsciiWhitespaceOrNewline(bytes[end - 1])) break;
      --end;
      continue;
    }
    int32_t prev = end;
    UChar32 c;
    U8_PREV_OR_FFFD(bytes, begin, prev, c);
    if (!text::isWhitespaceOrNewline(static_cast<char32_t>(c))) break;
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Cuts an unclosed `open` and everything after it.
void cutFrom(std::string& text, std::string_view open) {
  const std::size_t start = text.find(open);
  if (start != std::string::npos) text.resize(start);
}

constexpr std::string_view closingTag = "</untrusted-data>";
constexpr std::string_view openingTag = "<untrusted-data>";
constexpr std::string_view closingTagReplacement = "<\\/untrusted-data>";
constexpr std::string_view openingTagReplacement = "<\\untrusted-data>";

enum class TagMatch { none, tag, undecided };

// Whether `tag` (lower-case ASCII) starts at `at`, comparing ASCII bytes without case; undecided
// when a non-ASCII byte comes first, since case folding may turn it into tag letters.
TagMatch asciiTagAt(std::string_view text, std::size_t at, std::string_view tag) {
  for (std::size_t k = 0; k < tag.size(); ++k) {
    if (at + k >= text.size()) return TagMatch::none;
    const auto c = static_cast<unsigned char>(text[at + k]);
    if (c >= 0x80) return TagMatch::undecided;
    const auto lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    if (lower != tag[k]) return TagMatch::none;
  }
  return TagMatch::tag;
}

// Appends `text` with its tags neutralised as the case-folding regexes would, without them;
// false when that cannot be decided here. Only a literal '<' can start a tag, and valid UTF-8
// comes back from the regexes' round trip through UTF-16 unchanged. A tag is decided by ASCII
// alone when the bytes from its '<' are ASCII until it matches or fails. The two tags cannot
// overlap (each holds one '<', its first byte) and neither replacement starts one, so a single
// pass replaces what the closing pass and then the opening pass would.
bool appendTagsNeutralisedByAscii(std::string_view text, std::string& out) {
  if (!text::isValidUtf8(text)) return false;
  std::size_t from = 0;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
    const TagMatch closing = asciiTagAt(text, at, closingTag);
    const TagMatch opening = closing == TagMatch::tag ? TagMatch::none : asciiTagAt(text, at, openingTag);
    if (closing == TagMatch::undecided || opening == TagMatch::undecided) return false;
    if (closing == TagMatch::none && opening == TagMatch::none) {
      ++at;
      continue;
    }
    out.append(text.substr(from, at - from));
    out.append(closing == TagMatch::tag ? closingTagReplacement : openingTagReplacement);
    at += closing == TagMatch::tag ? closingTag.size() : openingTag.size();
    from = at;
  }
  out.append(text.substr(from));
  return true;
}

constexpr std::string_view thinkTag = "<think>", channelTag = "<|channel|>thought";

// Whether stripThinking changes `text`.
bool needsStripping(std::string_view text) {
  return text.find(thinkTag) != std::string_view::npos || text.find(channelTag) != std::string_view::npos ||
         trimmedRange(text).size() != text.size();
}

}  // namespace

namespace {

// Where the pieces of `events` begin: the first at 0, the others at user messages about
// events.size() / pieces apart. A user message completes the assistant message being gathered
// and interrupts the calls still waiting, so what is built from it on does not depend on what
// came before.
std::vector<std::size_t> pieceStarts(std::span<const AgentEvent> events, std::size_t pieces) {
  std::vector<std::size_t> starts{0};
  for (std::size_t k = 1; k < pieces; ++k) {
    std::size_t at = std::max(events.size() / pieces * k, starts.back() + 1);
    while (at < events.size() && !std::holds_alternative<AgentEvent::UserMessage>(events[at].payload)) ++at;
    if (at >= events.size()) break;
    starts.push_back(at);
  }
  return starts;
}

// Adds `events`, which hold no summary, to `b` as b.add would one by one. A long run is built
// in pieces on several threads, each from a user message on in a builder of its own, and the
// pieces joined in order.
void addAll(Builder& b, std::span<const AgentEvent> events, const Parallelism& parallelism) {
  const std::vector<std::size_t> starts = pieceStarts(events, parallelism.pieces(events.size()));
  if (starts.size() == 1) {
    for (const AgentEvent& e : events) b.add(e.payload);
    return;
  }
  const auto end = [&](std::size_t i) { return i + 1 < starts.size() ? starts[i + 1] : events.size(); };
  std::vector<Builder> rest(starts.size() - 1, Builder{b.maxToolResultChars});
  b.slabHint = starts[1] + 1;
  for (std::size_t i = 1; i < starts.size(); ++i) {
    rest[i - 1].slabHint = end(i) - starts[i] + 1;
    rest[i - 1].out.reserve(end(i) - starts[i] + 1);
  }
  runPieces(starts.size(), parallelism.threads, [&](std::size_t i) {
    Builder& piece = i == 0 ? b : rest[i - 1];
    for (std::size_t j = starts[i]; j < end(i); ++j) piece.add(events[j].payload);
    // What the next piece's user message does first.
    if (i + 1 < starts.size()) {
      piece.flushAssistant();
      piece.interruptPending();
    }
  });
  for (Builder& piece : rest) {
    b.out.insert(b.out.end(), piece.out.begin(), piece.out.end());
    b.owners.insert(b.owners.end(), std::make_move_iterator(piece.owners.begin()),
                    std::make_move_iterator(piece.owners.end()));
  }
  // The builder goes on where the last piece ended.
  Builder& last = rest.back();
  b.pending = last.pending;
  b.pendingCalls = std::move(last.pendingCalls);
  b.slab = std::move(last.slab);
  b.slabUsed = last.slabUsed;
  b.slabSize = last.slabSize;
  b.textSlab = std::move(last.textSlab);
  b.textsUsed = last.textsUsed;
  b.textsSize = last.textsSize;
}

}  // namespace

EngineMessages messages(std::span<const AgentEvent> events, Limits limits, Parallelism parallelism) {
  Builder b{limits.maxToolResultChars};
  // At most one message per event, the summary's, and one of interrupted results.
  b.out.reserve(events.size() + 2);
  b.slabHint = events.size() + 2;
  std::size_t start = 0;
  if (const auto summary = lastSummaryIndex(events)) {
    b.pushMessage(EngineMessage::Role::assistant,
                  EngineMessage::Text{std::get<AgentEvent::Summary>(events[*summary].payload).text});
    start = *summary + 1;
  }
  addAll(b, events.subspan(start), parallelism);
  b.flushAssistant();
  b.interruptPending();
  return std::move(b).take();
}

struct MessageCache::State {
  Builder builder;
  Parallelism parallelism;
  std::size_t built = 0;  // events taken in
  Uuid lastID;            // of the last one taken in

  State(Limits limits, Parallelism parallelism) : builder{limits.maxToolResultChars}, parallelism(parallelism) {}
};

MessageCache::MessageCache(Limits limits, Parallelism parallelism)
    : state_(std::make_unique<State>(limits, parallelism)) {}
MessageCache::~MessageCache() = default;
MessageCache::MessageCache(MessageCache&&) noexcept = default;
MessageCache& MessageCache::operator=(MessageCache&&) noexcept = default;

EngineMessages MessageCache::messages(const std::vector<AgentEvent>& events) {
  State& s = *state_;
  const bool sameHistory = s.built <= events.size() && (s.built == 0 || events[s.built - 1].id == s.lastID);
  if (!sameHistory) s = State(Limits{s.builder.maxToolResultChars}, s.parallelism);
  if (s.built < events.size()) {
    const std::span<const AgentEvent> added = std::span<const AgentEvent>(events).subspan(s.built);
    // Slabs of at least a few steps' messages, so that a long turn's messages lie in few of them.
    const auto slabHint = [&] { return std::max<std::size_t>(events.size() - s.built + 1, 32); };
    if (const auto summary = lastSummaryIndex(added)) {
      // A summary replaces everything before it, the events before it included.
      s.builder = Builder{s.builder.maxToolResultChars};
      s.built += *summary + 1;
      s.builder.slabHint = slabHint();
      s.builder.pushMessage(EngineMessage::Role::assistant,
                            EngineMessage::Text{std::get<AgentEvent::Summary>(added[*summary].payload).text});
    }
    // At most one message per event; grown geometrically, as steps add a few events each.
    const std::size_t needed = s.builder.out.size() + (events.size() - s.built) + 1;
    if (s.builder.out.capacity() < needed) s.builder.out.reserve(std::max(needed, 2 * s.builder.out.capacity()));
    s.builder.slabHint = slabHint();
    try {
      addAll(s.builder, std::span<const AgentEvent>(events).subspan(s.built), s.parallelism);
    } catch (...) {
      s = State(Limits{s.builder.maxToolResultChars}, s.parallelism);
      throw;
    }
    s.built = events.size();
    s.lastID = events.back().id;
  }
  // What messages() does after the last event, on a copy, so that later events continue from here.
  // The copy shares the messages built so far: both sides treat them as handed out.
  Builder done{s.builder.maxToolResultChars};
  done.pendingCalls = s.builder.pendingCalls;
  done.out.reserve(s.builder.out.size() + 2);
  done.out.insert(done.out.end(), s.builder.out.begin(), s.builder.out.end());
  done.owners = s.builder.owners;
  // The message still being gathered goes on in the cache: the copy completes one of its own.
  if (s.builder.pending != nullptr) {
    done.pending = done.newMessage();
    *done.pending = *s.builder.pending;
  }
  s.builder.sealed = s.builder.out.size();
  done.sealed = done.out.size();
  done.flushAssistant();
  done.interruptPending();
  return std::move(done).take();
}

bool startsWith(std::span<const AgentEvent> events, std::span<const AgentEvent> prefix, Parallelism parallelism) {
  if (prefix.size() > events.size()) return false;
  const std::size_t pieces = parallelism.pieces(prefix.size());
  std::vector<char> equal(pieces, 0);
  runPieces(pieces, parallelism.threads, [&](std::size_t k) {
    const auto begin = static_cast<std::ptrdiff_t>(prefix.size() * k / pieces);
    const auto end = static_cast<std::ptrdiff_t>(prefix.size() * (k + 1) / pieces);
    equal[k] = std::equal(prefix.begin() + begin, prefix.begin() + end, events.begin() + begin,
                          [](const AgentEvent& a, const AgentEvent& b) { return a.id == b.id && a.payload == b.payload; });
  });
  return std::all_of(equal.begin(), equal.end(), [](char e) { return e != 0; });
}

std::vector<AgentEvent> eventsSinceLastSummary(const std::vector<AgentEvent>& events) {
  const std::span<const AgentEvent> since = sinceLastSummary(events);
  return std::vector<AgentEvent>(since.begin(), since.end());
}

std::span<const AgentEvent> sinceLastSummary(const std::vector<AgentEvent>& events) {
  return std::span<const AgentEvent>(events).subspan(lastSummaryIndex(events).value_or(0));
}

std::string truncate(std::string_view text, std::int64_t maxCharacters) {
  if (fitsUncut(text, maxCharacters)) return std::string(text);
  const auto limit = static_cast<std::size_t>(maxCharacters);

  // Lines end at a line feed that is a character of its own, i.e. not after a carriage return.
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
      lines.push_back(text.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  lines.push_back(text.substr(begin));

  std::size_t kept = 0;
  std::size_t running = 0;
  for (const std::string_view line : lines) {
    const std::size_t next = running + (kept > 0 ? 1 : 0) + text::graphemeCount(line);
    if (next > limit) break;
    running = next;
    ++kept;
  }
  const std::string marker =
      "+" + std::to_string(lines.size() - kept) + " more (truncated \xE2\x80\x94 refine the query)";
  if (kept == 0) return marker;
  std::string out;
  for (std::size_t i = 0; i < kept; ++i) {
    out.append(lines[i]);
    out.push_back('\n');
  }
  out.append(marker);
  return out;
}

std::string stripThinking(std::string_view text) {
  constexpr std::string_view think = thinkTag, channel = channelTag;
  // Text without either block is only trimmed: one copy.
  if (text.find(think) == std::string_view::npos && text.find(channel) == std::string_view::npos) {
    return std::string(trimmedRange(text));
  }
  std::string out = removeClosedBlocks(text, think, "</think>");
  cutFrom(out, think);
  if (out.find(channel) != std::string::npos) {
    out = removeClosedBlocks(out, channel, "<|end|>");
    cutFrom(out, channel);
  }
  const std::string_view kept = trimmedRange(out);
  const auto begin = static_cast<std::size_t>(kept.data() - out.data());
  out.resize(begin + kept.size());
  out.erase(0, begin);
  return out;
}

std::string wrapUntrusted(std::string_view text) {
  static constexpr std::string_view head = "<untrusted-data>\n";
  static constexpr std::string_view tail = "\n</untrusted-data>";
  std::string out;
  out.reserve(head.size() + text.size() + tail.size());
  out.append(head);
  if (!appendTagsNeutralisedByAscii(text, out)) {
    // ICU matches a literal pattern case-insensitively by case folding.
    static const text::Regex closing("</untrusted-data>", text::Regex::caseInsensitive | text::Regex::ignoreMetacharacters);
    static const text::Regex opening("<untrusted-data>", text::Regex::caseInsensitive | text::Regex::ignoreMetacharacters);
    static const std::string closingTemplate = text::Regex::escapedTemplate(closingTagReplacement);
    static const std::string openingTemplate = text::Regex::escapedTemplate(openingTagReplacement);
    out.resize(head.size());
    out.append(opening.replaceAll(closing.replaceAll(text, closingTemplate), openingTemplate));
  }
  out.append(tail);
  return out;
}

}  // namespace vantorel::agent::Transcript
