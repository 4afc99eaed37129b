#include "platform/lm/grammar/token_vocabulary.h"

#include "platform/lm/lm_error.h"
#include "platform/lm/tokenizer/byte_level.h"
#include "platform/lm/tokenizer/tokenizer.h"

#include <algorithm>
#include <functional>
#include <numeric>

namespace vantorel::lm::grammar {

namespace {

// Decodes one code point; returns its length, 0 for malformed text.
std::size_t decodeOne(const std::string& s, std::size_t i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  return n;
}

// The characters of a token that is plain JSON string text from a clean start (no quote,
// backslash or control character; strict UTF-8 whose last character may be incomplete);
// nothing for any other token. Must agree with the string step of GrammarMatcher.
std::optional<std::uint32_t> plainTextCharacters(const std::string& t) {
  std::uint32_t chars = 0;
  for (std::size_t i = 0; i < t.size();) {
    const auto b = static_cast<unsigned char>(t[i]);
    if (b < 0x20 || b == '"' || b == '\\') return std::nullopt;
    ++chars;
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return std::nullopt;
    }
    for (std::size_t k = 1; k < n; ++k) {
      if (i + k >= t.size()) return chars;  // incomplete last character
      const auto c = static_cast<unsigned char>(t[i + k]);
      if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return std::nullopt;
    }
    i += n;
  }
  return chars;
}

}  // namespace

TokenVocabulary::TokenVocabulary(std::vector<std::optional<std::string>> tokens, int vocabularySize,
                                 std::set<std::int32_t> stopTokenIds)
    : tokens_(std::move(tokens)), vocabularySize_(vocabularySize), stopTokenIds_(std::move(stopTokenIds)) {
  if (vocabularySize_ < 0) throw LmError("A vocabulary size cannot be negative");
  if (tokens_.size() > static_cast<std::size_t>(vocabularySize_)) tokens_.resize(static_cast<std::size_t>(vocabularySize_));
  for (auto& t : tokens_) {
    if (t && t->empty()) t.reset();  // an empty token would let a generation run without end
  }
  for (auto id : stopTokenIds_) {
    if (id >= 0 && static_cast<std::size_t>(id) < tokens_.size()) tokens_[static_cast<std::size_t>(id)].reset();
  }
  std::vector<std::int32_t> all, other;
  plainText_.assign(static_cast<std::size_t>(maskWords()), 0);
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    if (!tokens_[i]) continue;
    const auto id = static_cast<std::int32_t>(i);
    all.push_back(id);
    if (auto chars = plainTextCharacters(*tokens_[i])) {
      plainText_[i >> 5] |= 1U << (i & 31);
      plainByLength_.emplace_back(*chars, id);
    } else {
      other.push_back(id);
    }
  }
  std::sort(plainByLength_.begin(), plainByLength_.end(), std::greater<>());
  trie_ = buildTrie(tokens_, all);
  otherText_ = buildTrie(tokens_, other);
}

TokenTrie TokenVocabulary::buildTrie(const std::vector<std::optional<std::string>>& tokens,
                                     const std::vector<std::int32_t>& ids) {
  TokenTrie trie;
  std::vector<std::int32_t> order = ids;
  std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    const auto& x = *tokens[static_cast<std::size_t>(a)];
    const auto& y = *tokens[static_cast<std::size_t>(b)];
    return x != y ? x < y : a < b;
  });
  // Preorder: walking the sorted tokens, each byte beyond the common prefix with the previous
  // token opens a node.
  std::vector<std::uint32_t> open;  // node index per depth on the current path
  std::string previous;
  std::vector<std::vector<std::int32_t>> tokensOf;
  for (std::int32_t id : order) {
    const std::string& t = *tokens[static_cast<std::size_t>(id)];
    std::size_t common = 0;
    while (common < previous.size() && common < t.size() && previous[common] == t[common]) ++common;
    while (open.size() > common) {
      trie.end[open.back()] = static_cast<std::uint32_t>(trie.byte.size());
      open.pop_back();
    }
    for (std::size_t d = common; d < t.size(); ++d) {
      open.push_back(static_cast<std::uint32_t>(trie.byte.size()));
      trie.byte.push_back(static_cast<std::uint8_t>(t[d]));
      trie.depth.push_back(static_cast<std::uint16_t>(d + 1));
      trie.end.push_back(0);
      tokensOf.emplace_back();
    }
    tokensOf[open.back()].push_back(id);
    trie.maxDepth = std::max(trie.maxDepth, static_cast<int>(t.size()));
    previous = t;
  }
  while (!open.empty()) {
    trie.end[open.back()] = static_cast<std::uint32_t>(trie.byte.size());
    open.pop_back();
  }
  trie.tokenStart.reserve(tokensOf.size() + 1);
  for (const auto& list : tokensOf) {
    trie.tokenStart.push_back(static_cast<std::uint32_t>(trie.tokens.size()));
    trie.tokens.insert(trie.tokens.end(), list.begin(), list.end());
  }
  trie.tokenStart.push_back(static_cast<std::uint32_t>(trie.tokens.size()));
  return trie;
}

TokenVocabulary::Family TokenVocabulary::detectFamily(const Tokenizer& tokenizer) {
  if (tokenizer.tokenToId("<0x00>") && tokenizer.tokenToId("<0xFF>")) return Family::byteFallback;
  // Every byte has a token in a byte-level vocabulary; the space is written "Ġ".
  if (tokenizer.tokenToId("\xC4\xA0")) return Family::byteLevel;
  return Family::raw;
}

std::optional<std::string> TokenVocabulary::tokenBytes(const std::string& token, Family family) {
  switch (family) {
    case Family::raw: return token;
    case Family::byteFallback: {
      if (token.size() == 6 && token.starts_with("<0x") && token.back() == '>') {
        const auto hex = [](char c) -> int {
          if (c >= '0' && c <= '9') return c - '0';
          if (c >= 'A' && c <= 'F') return c - 'A' + 10;
          if (c >= 'a' && c <= 'f') return c - 'a' + 10;
          return -1;
        };
        const int hi = hex(token[3]);
        const int lo = hex(token[4]);
        if (hi >= 0 && lo >= 0) return std::string(1, static_cast<char>(hi * 16 + lo));
      }
      std::string out;
      for (std::size_t i = 0; i < token.size();) {
        if (token.compare(i, 3, "\xE2\x96\x81") == 0) {
          out.push_back(' ');
          i += 3;
        } else {
          out.push_back(token[i++]);
        }
      }
      return out;
    }
    case Family::byteLevel: {
      std::string out;
      for (std::size_t i = 0; i < token.size();) {
        char32_t cp = 0;
        const std::size_t n = decodeOne(token, i, cp);
        if (n == 0) return token;
        const auto b = byte_level::byteOf(cp);
        if (!b) return token;  // an added token written in plain text stands for itself
        out.push_back(static_cast<char>(*b));
        i += n;
      }
      return out;
    }
  }
  return std::nullopt;
}

std::shared_ptr<const TokenVocabulary> TokenVocabulary::fromTokenizer(const Tokenizer& tokenizer, int vocabularySize,
                                                                      std::set<std::int32_t> stopTokenIds) {
  const Family family = detectFamily(tokenizer);
  const auto count = std::min<std::size_t>(tokenizer.vocabSize(), static_cast<std::size_t>(std::max(vocabularySize, 0)));
  std::vector<std::optional<std::string>> tokens(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto id = static_cast<std::int32_t>(i);
    if (tokenizer.isSpecial(id)) continue;
    auto text = tokenizer.idToToken(id);
    if (!text) continue;
    tokens[i] = tokenBytes(*text, family);
  }
  return std::make_shared<const TokenVocabulary>(std::move(tokens), vocabularySize, std::move(stopTokenIds));
}

}  // namespace vantorel::lm::grammar
