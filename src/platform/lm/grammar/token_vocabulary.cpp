#include "platform/lm/grammar/token_vocabulary.h"

#include "platform/lm/lm_error.h"
#include "platform/lm/tokenizer/byte_level.h"
#include "platform/lm/tokenizer/tokenizer.h"

#include <algorithm>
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
  buildTrie();
}

void TokenVocabulary::buildTrie() {
  std::vector<std::int32_t> order;
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    if (tokens_[i]) order.push_back(static_cast<std::int32_t>(i));
  }
  std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    const auto& x = *tokens_[static_cast<std::size_t>(a)];
    const auto& y = *tokens_[static_cast<std::size_t>(b)];
    return x != y ? x < y : a < b;
  });
  // Preorder: walking the sorted tokens, each new byte beyond the common prefix with the
  // previous token opens a node.
  std::vector<std::uint32_t> open;  // node index per depth on the current path
  std::string previous;
  std::vector<std::int32_t> tokenAt;  // first token id list index per node, built below
  std::vector<std::vector<std::int32_t>> tokensOf;
  for (std::int32_t id : order) {
    const std::string& t = *tokens_[static_cast<std::size_t>(id)];
    std::size_t common = 0;
    while (common < previous.size() && common < t.size() && previous[common] == t[common]) ++common;
    while (open.size() > common) {
      trieEnd[open.back()] = static_cast<std::uint32_t>(trieByte.size());
      open.pop_back();
    }
    for (std::size_t d = common; d < t.size(); ++d) {
      open.push_back(static_cast<std::uint32_t>(trieByte.size()));
      trieByte.push_back(static_cast<std::uint8_t>(t[d]));
      trieDepth.push_back(static_cast<std::uint16_t>(d + 1));
      trieEnd.push_back(0);
      tokensOf.emplace_back();
    }
    tokensOf[open.back()].push_back(id);
    maxTokenBytes = std::max(maxTokenBytes, static_cast<int>(t.size()));
    previous = t;
  }
  while (!open.empty()) {
    trieEnd[open.back()] = static_cast<std::uint32_t>(trieByte.size());
    open.pop_back();
  }
  trieTokenStart.reserve(tokensOf.size() + 1);
  for (const auto& list : tokensOf) {
    trieTokenStart.push_back(static_cast<std::uint32_t>(trieTokens.size()));
    trieTokens.insert(trieTokens.end(), list.begin(), list.end());
  }
  trieTokenStart.push_back(static_cast<std::uint32_t>(trieTokens.size()));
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
