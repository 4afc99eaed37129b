#include "platform/lm/tokenizer/pre_tokenizer.h"

#include "platform/lm/lm_error.h"
#include "platform/lm/tokenizer/byte_level.h"
#include "platform/lm/tokenizer/icu_regex.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vantorel::lm {

PreTokenizer::~PreTokenizer() = default;

namespace {

// The split GPT-2-style byte-level tokenizers apply when "use_regex" is on.
constexpr const char* kGpt2Pattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

enum class Behavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

struct Segment {
  std::size_t begin;
  std::size_t end;
  bool isMatch;
};

// Splits `text` around the matches of `regex` the way the reference tokenizers do for each
// delimiter behaviour, appending the pieces to `out`.
void splitPiece(const std::string& text, const IcuRegex& regex, Behavior behavior, bool invert,
                std::vector<std::string>& out) {
  thread_local std::vector<std::pair<std::size_t, std::size_t>> matches;
  matches.clear();
  regex.findAll(text, matches);
  std::vector<Segment> segments;
  segments.reserve(matches.size() * 2 + 1);
  std::size_t from = 0;
  for (const auto& [b, e] : matches) {
    if (b > from) segments.push_back({from, b, invert});
    segments.push_back({b, e, !invert});
    from = e;
  }
  if (from < text.size()) segments.push_back({from, text.size(), invert});

  std::vector<Segment> merged;
  merged.reserve(segments.size());
  bool previousMatch = false;
  switch (behavior) {
    case Behavior::Isolated:
      merged = std::move(segments);
      break;
    case Behavior::Removed:
      for (const auto& s : segments) {
        if (!s.isMatch) merged.push_back(s);
      }
      break;
    case Behavior::MergedWithPrevious:
      for (const auto& s : segments) {
        if (s.isMatch && !previousMatch && !merged.empty()) merged.back().end = s.end;
        else merged.push_back(s);
        previousMatch = s.isMatch;
      }
      break;
    case Behavior::MergedWithNext:
      for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
        if (it->isMatch && !previousMatch && !merged.empty()) merged.back().begin = it->begin;
        else merged.push_back(*it);
        previousMatch = it->isMatch;
      }
      std::reverse(merged.begin(), merged.end());
      break;
    case Behavior::Contiguous:
      for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0 && segments[i].isMatch == previousMatch) merged.back().end = segments[i].end;
        else merged.push_back(segments[i]);
        previousMatch = segments[i].isMatch;
      }
      break;
  }
  for (const auto& s : merged) {
    if (s.end > s.begin) out.emplace_back(text, s.begin, s.end - s.begin);
  }
}

Behavior behaviorOf(const std::string& name) {
  if (name == "Removed") return Behavior::Removed;
  if (name == "Isolated") return Behavior::Isolated;
  if (name == "MergedWithPrevious") return Behavior::MergedWithPrevious;
  if (name == "MergedWithNext") return Behavior::MergedWithNext;
  if (name == "Contiguous") return Behavior::Contiguous;
  throw LmError("tokenizer.json: the split behavior \"" + name + "\" is not supported.");
}

class Split final : public PreTokenizer {
 public:
  explicit Split(const nlohmann::json& v)
      : behavior_(behaviorOf(v.at("behavior").get<std::string>())), invert_(v.value("invert", false)) {
    const auto& pattern = v.at("pattern");
    if (pattern.contains("String")) {
      regex_ = std::make_unique<IcuRegex>(pattern.at("String").get<std::string>(), IcuRegex::Syntax::Literal,
                                          "tokenizer.json pre_tokenizer Split");
    } else {
      regex_ = std::make_unique<IcuRegex>(pattern.at("Regex").get<std::string>(), IcuRegex::Syntax::Regex,
                                          "tokenizer.json pre_tokenizer Split");
    }
  }

  void preTokenize(std::vector<std::string>& pieces) const override {
    std::vector<std::string> out;
    out.reserve(pieces.size() * 4);
    for (const auto& p : pieces) splitPiece(p, *regex_, behavior_, invert_, out);
    pieces = std::move(out);
  }

 private:
  Behavior behavior_;
  bool invert_;
  std::unique_ptr<IcuRegex> regex_;
};

class ByteLevel final : public PreTokenizer {
 public:
  explicit ByteLevel(const nlohmann::json& v)
      : addPrefixSpace_(v.value("add_prefix_space", true)), useRegex_(v.value("use_regex", true)) {
    if (useRegex_) regex_ = std::make_unique<IcuRegex>(kGpt2Pattern, IcuRegex::Syntax::Regex, "ByteLevel");
  }

  void preTokenize(std::vector<std::string>& pieces) const override {
    std::vector<std::string> split;
    split.reserve(pieces.size());
    for (auto& p : pieces) {
      if (addPrefixSpace_ && (p.empty() || p.front() != ' ')) p.insert(p.begin(), ' ');
      if (useRegex_) splitPiece(p, *regex_, Behavior::Isolated, false, split);
      else split.push_back(std::move(p));
    }
    for (auto& p : split) p = byte_level::encode(p);
    pieces = std::move(split);
  }

 private:
  bool addPrefixSpace_;
  bool useRegex_;
  std::unique_ptr<IcuRegex> regex_;
};

class Sequence final : public PreTokenizer {
 public:
  explicit Sequence(std::vector<std::unique_ptr<PreTokenizer>> steps) : steps_(std::move(steps)) {}
  void preTokenize(std::vector<std::string>& pieces) const override {
    for (const auto& s : steps_) s->preTokenize(pieces);
  }

 private:
  std::vector<std::unique_ptr<PreTokenizer>> steps_;
};

}  // namespace

std::unique_ptr<PreTokenizer> PreTokenizer::fromJson(const nlohmann::json& value) {
  if (value.is_null()) return nullptr;
  const std::string type = value.at("type").get<std::string>();
  if (type == "Split") return std::make_unique<Split>(value);
  if (type == "ByteLevel") return std::make_unique<ByteLevel>(value);
  if (type == "Sequence") {
    std::vector<std::unique_ptr<PreTokenizer>> steps;
    for (const auto& s : value.at("pretokenizers")) {
      if (auto p = fromJson(s)) steps.push_back(std::move(p));
    }
    return std::make_unique<Sequence>(std::move(steps));
  }
  throw LmError("tokenizer.json: the pre_tokenizer type \"" + type + "\" is not supported.");
}

}  // namespace vantorel::lm
