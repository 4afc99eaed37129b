#pragma once

// The byte strings of a model's tokens, prepared once per tokenizer for masking: which ids can
// appear in constrained output, their bytes, a trie over them, and the ids that end a generation.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantorel::lm {
class Tokenizer;
}

namespace vantorel::lm::grammar {

// One bit per token id, 32 ids per word, lowest id in the lowest bit.
using TokenMask = std::vector<std::uint32_t>;

// Token byte strings in preorder: node i has the byte `byte[i]` at depth `depth[i]` (1 for a
// first byte); its subtree ends before `end[i]`; the tokens ending there are
// tokens[tokenStart[i] .. tokenStart[i + 1]).
struct TokenTrie {
  std::vector<std::uint8_t> byte;
  std::vector<std::uint16_t> depth;
  std::vector<std::uint32_t> end;
  std::vector<std::uint32_t> tokenStart;
  std::vector<std::int32_t> tokens;
  int maxDepth = 0;
};

class TokenVocabulary {
 public:
  // How a tokenizer's token strings spell bytes.
  enum class Family {
    byteLevel,     // GPT-2 byte alphabet: each byte shown as one printable code point
    byteFallback,  // "▁" for a space and "<0xNN>" tokens for single bytes
    raw,           // the token strings are the bytes
  };

  // `tokens[id]`: the token's bytes, or nothing for a token that never appears in constrained
  // output (special and control tokens). `vocabularySize` is the model's logit count (it may
  // exceed tokens.size(); the rest are never allowed). `stopTokenIds` end a generation.
  TokenVocabulary(std::vector<std::optional<std::string>> tokens, int vocabularySize,
                  std::set<std::int32_t> stopTokenIds);

  // Reads the token strings of a loaded tokenizer. Special tokens never appear; other added
  // tokens stand for their own text.
  static std::shared_ptr<const TokenVocabulary> fromTokenizer(const Tokenizer& tokenizer, int vocabularySize,
                                                              std::set<std::int32_t> stopTokenIds);
  static Family detectFamily(const Tokenizer& tokenizer);
  // The bytes a token string stands for in a family; nothing when it spells none.
  static std::optional<std::string> tokenBytes(const std::string& token, Family family);

  int vocabularySize() const { return vocabularySize_; }
  const std::optional<std::string>& bytes(std::int32_t id) const { return tokens_[static_cast<std::size_t>(id)]; }
  std::size_t tokenCount() const { return tokens_.size(); }
  const std::set<std::int32_t>& stopTokenIds() const { return stopTokenIds_; }
  int maskWords() const { return (vocabularySize_ + 31) / 32; }

  // Every token that can appear.
  const TokenTrie& trie() const { return trie_; }
  int maxTokenBytes() const { return trie_.maxDepth; }

  // Inside a JSON string most tokens are plain text: no quote, backslash or control character,
  // well-formed UTF-8 (a last character may be incomplete). Whether such a token may come
  // depends only on the string's length bound, so they are decided as a set; the rest are
  // walked in their own small trie.
  const TokenMask& plainTextMask() const { return plainText_; }
  // (characters, id) of the plain text tokens, most characters first; an incomplete last
  // character counts as one.
  const std::vector<std::pair<std::uint32_t, std::int32_t>>& plainTextByLength() const { return plainByLength_; }
  const TokenTrie& otherTextTrie() const { return otherText_; }

 private:
  static TokenTrie buildTrie(const std::vector<std::optional<std::string>>& tokens, const std::vector<std::int32_t>& ids);

  TokenTrie trie_;
  TokenTrie otherText_;
  TokenMask plainText_;
  std::vector<std::pair<std::uint32_t, std::int32_t>> plainByLength_;

  std::vector<std::optional<std::string>> tokens_;
  int vocabularySize_;
  std::set<std::int32_t> stopTokenIds_;
};

}  // namespace vantorel::lm::grammar
