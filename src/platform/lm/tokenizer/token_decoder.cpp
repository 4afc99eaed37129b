#include "platform/lm/tokenizer/token_decoder.h"

#include "platform/lm/lm_error.h"
#include "platform/lm/tokenizer/byte_level.h"
#include "platform/lm/tokenizer/utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace vantorel::lm {

TokenDecoder::~TokenDecoder() = default;
bool TokenDecoder::dependsOnFollowing(std::string_view) const { return false; }
std::size_t TokenDecoder::unsettledAtEnd(std::string_view, bool) const { return 0; }
bool TokenDecoder::joins() const { return false; }

namespace {

// Decodes one UTF-8 code point at `i` of valid text, advancing `i`.
char32_t nextCodePoint(const std::string& s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const std::size_t n = std::min(utf8::sequenceLength(b0), s.size() - i);
  char32_t cp = b0;
  if (n == 2) cp = b0 & 0x1Fu;
  else if (n == 3) cp = b0 & 0x0Fu;
  else if (n == 4) cp = b0 & 0x07u;
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
  i += n;
  return cp;
}

class ByteLevel final : public TokenDecoder {
 public:
  void decodeChain(std::vector<std::string>& tokens, DecodeSpan) const override {
    std::string bytes;
    for (const auto& t : tokens) {
      // A token with any code point outside the byte alphabet (an added token such as
      // "<|im_start|>" written in other letters) stands for its own UTF-8 bytes.
      const std::size_t mark = bytes.size();
      bool mapped = true;
      for (std::size_t i = 0; i < t.size();) {
        const auto b = byte_level::byteOf(nextCodePoint(t, i));
        if (!b) {
          mapped = false;
          break;
        }
        bytes.push_back(static_cast<char>(*b));
      }
      if (!mapped) {
        bytes.resize(mark);
        bytes += t;
      }
    }
    tokens.assign(1, utf8::lossy(bytes));
  }
  bool joins() const override { return true; }
};

class Replace final : public TokenDecoder {
 public:
  Replace(std::string pattern, std::string content) : pattern_(std::move(pattern)), content_(std::move(content)) {}
  void decodeChain(std::vector<std::string>& tokens, DecodeSpan) const override {
    if (pattern_.empty()) return;
    for (auto& t : tokens) {
      std::string out;
      std::size_t from = 0;
      for (std::size_t at = t.find(pattern_); at != std::string::npos; at = t.find(pattern_, from)) {
        out.append(t, from, at - from);
        out += content_;
        from = at + pattern_.size();
      }
      if (from == 0) continue;
      out.append(t, from, std::string::npos);
      t = std::move(out);
    }
  }
  // On joined text the end may be the start of a match: the longest end that begins the
  // pattern, cut where a character of the pattern ends.
  std::size_t unsettledAtEnd(std::string_view text, bool fused) const override {
    if (!fused) return 0;
    for (std::size_t k = std::min(pattern_.size() - (pattern_.empty() ? 0 : 1), text.size()); k > 0; --k) {
      if ((static_cast<unsigned char>(pattern_[k]) & 0xC0) == 0x80) continue;
      if (text.ends_with(std::string_view(pattern_).substr(0, k))) return k;
    }
    return 0;
  }

 private:
  std::string pattern_;
  std::string content_;
};

std::optional<unsigned char> byteToken(std::string_view t) {
  if (t.size() != 6 || t.compare(0, 3, "<0x") != 0 || t[5] != '>') return std::nullopt;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  const int hi = hex(t[3]), lo = hex(t[4]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<unsigned char>(hi * 16 + lo);
}

// Runs of "<0xNN>" tokens become the text their bytes spell; a run that is not valid UTF-8
// becomes one U+FFFD per byte, as the reference decoder does.
class ByteFallback final : public TokenDecoder {
 public:
  void decodeChain(std::vector<std::string>& tokens, DecodeSpan) const override {
    std::vector<std::string> out;
    out.reserve(tokens.size());
    std::string run;
    std::size_t runTokens = 0;
    auto flush = [&] {
      if (runTokens == 0) return;
      if (utf8::lossy(run) == run) {
        out.push_back(run);
      } else {
        for (std::size_t k = 0; k < runTokens; ++k) out.emplace_back(utf8::kReplacementCharacter);
      }
      run.clear();
      runTokens = 0;
    };
    for (auto& t : tokens) {
      if (const auto b = byteToken(t)) {
        run.push_back(static_cast<char>(*b));
        ++runTokens;
        continue;
      }
      flush();
      out.push_back(std::move(t));
    }
    flush();
    tokens = std::move(out);
  }
  bool dependsOnFollowing(std::string_view token) const override { return byteToken(token).has_value(); }
};

class Fuse final : public TokenDecoder {
 public:
  void decodeChain(std::vector<std::string>& tokens, DecodeSpan) const override {
    std::string all;
    for (const auto& t : tokens) all += t;
    tokens.assign(1, std::move(all));
  }
  bool joins() const override { return true; }
};

class Strip final : public TokenDecoder {
 public:
  Strip(std::string content, std::size_t start, std::size_t stop)
      : content_(std::move(content)), start_(start), stop_(stop) {}
  // Each token, or on joined text the start and the end of the whole sequence only.
  void decodeChain(std::vector<std::string>& tokens, DecodeSpan span) const override {
    if (content_.empty()) return;
    for (auto& t : tokens) {
      std::size_t b = 0, e = t.size();
      if (!span.fused || span.atStart) {
        for (std::size_t k = 0; k < start_ && b < e && t.compare(b, content_.size(), content_) == 0; ++k) {
          b += content_.size();
        }
      }
      if (!span.fused || span.atEnd) {
        for (std::size_t k = 0; k < stop_ && e >= b + content_.size() &&
                                t.compare(e - content_.size(), content_.size(), content_) == 0;
             ++k) {
          e -= content_.size();
        }
      }
      t = t.substr(b, e - b);
    }
  }
  std::size_t unsettledAtEnd(std::string_view text, bool fused) const override {
    if (!fused || content_.empty()) return 0;
    std::size_t n = 0;
    for (std::size_t k = 0; k < stop_ && text.size() >= n + content_.size() &&
                            text.substr(text.size() - n - content_.size(), content_.size()) == content_;
         ++k) {
      n += content_.size();
    }
    return n;
  }

 private:
  std::string content_;
  std::size_t start_;
  std::size_t stop_;
};

class Sequence final : public TokenDecoder {
 public:
  explicit Sequence(std::vector<std::unique_ptr<TokenDecoder>> steps) : steps_(std::move(steps)) {}
  void decodeChain(std::vector<std::string>& tokens, DecodeSpan span) const override {
    for (const auto& s : steps_) {
      s->decodeChain(tokens, span);
      span.fused = span.fused || s->joins();
    }
  }
  std::size_t unsettledAtEnd(std::string_view text, bool fused) const override {
    std::size_t n = 0;
    for (const auto& s : steps_) {
      n = std::max(n, s->unsettledAtEnd(text, fused));
      fused = fused || s->joins();
    }
    return n;
  }
  bool joins() const override {
    return std::any_of(steps_.begin(), steps_.end(), [](const auto& s) { return s->joins(); });
  }
  bool dependsOnFollowing(std::string_view token) const override {
    return std::any_of(steps_.begin(), steps_.end(), [&](const auto& s) { return s->dependsOnFollowing(token); });
  }

 private:
  std::vector<std::unique_ptr<TokenDecoder>> steps_;
};

// How many copies a Strip decoder takes off: a whole number of at least 0. nlohmann's own read
// into an unsigned cast a fraction or a huge number unchecked and wrapped a negative one.
std::size_t stripCount(const nlohmann::json& decoder, const char* key) {
  const auto it = decoder.find(key);
  if (it == decoder.end() || it->is_null()) return 0;
  if (!it->is_number_integer() || (!it->is_number_unsigned() && it->get<std::int64_t>() < 0)) {
    throw LmError(std::string("tokenizer.json: a Strip decoder's \"") + key + "\" is " + it->dump() +
                  ", not a whole number of at least 0.");
  }
  return static_cast<std::size_t>(it->get<std::uint64_t>());
}

}  // namespace

std::unique_ptr<TokenDecoder> TokenDecoder::fromJson(const nlohmann::json& value) {
  if (value.is_null()) return nullptr;
  const std::string type = value.at("type").get<std::string>();
  if (type == "ByteLevel") return std::make_unique<ByteLevel>();
  if (type == "ByteFallback") return std::make_unique<ByteFallback>();
  if (type == "Fuse") return std::make_unique<Fuse>();
  if (type == "Replace") {
    const auto& pattern = value.at("pattern");
    if (!pattern.contains("String")) throw LmError("tokenizer.json: a Replace decoder with a regex is not supported.");
    return std::make_unique<Replace>(pattern.at("String").get<std::string>(), value.at("content").get<std::string>());
  }
  if (type == "Strip") {
    return std::make_unique<Strip>(value.at("content").get<std::string>(), stripCount(value, "start"),
                                   stripCount(value, "stop"));
  }
  if (type == "Sequence") {
    std::vector<std::unique_ptr<TokenDecoder>> steps;
    for (const auto& s : value.at("decoders")) {
      if (auto d = fromJson(s)) steps.push_back(std::move(d));
    }
    return std::make_unique<Sequence>(std::move(steps));
  }
  throw LmError("tokenizer.json: the decoder type \"" + type + "\" is not supported.");
}

}  // namespace vantorel::lm
