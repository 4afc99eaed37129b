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

  // The trie in preorder. Node i has the byte `trieByte[i]` at depth `trieDepth[i]` (1 for a
  // first byte); its subtree ends before `trieEnd[i]`; tokens ending there are
  // trieTokens[trieTokenStart[i] .. trieTokenStart[i + 1]).
  std::vector<std::uint8_t> trieByte;
  std::vector<std::uint16_t> trieDepth;
  std::vector<std::uint32_t> trieEnd;
  std::vector<std::uint32_t> trieTokenStart;
  std::vector<std::int32_t> trieTokens;
  int maxTokenBytes = 0;

 private:
  void buildTrie();

  std::vector<std::optional<std::string>> tokens_;
  int vocabularySize_;
  std::set<std::int32_t> stopTokenIds_;
};

}  // namespace vantorel::lm::grammar
