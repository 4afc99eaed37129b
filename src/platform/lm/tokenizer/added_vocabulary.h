#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::lm {

class Normalizer;

// A token added on top of the model's vocabulary (tokenizer.json "added_tokens"): matched in the
// text before the model sees it, so that "<|im_start|>" is one token however the model would
// split it.
struct AddedToken {
  std::int32_t id = 0;
  std::string content;
  bool singleWord = false;
  bool lstrip = false;      // the match swallows whitespace on its left
  bool rstrip = false;      // ... and on its right
  bool normalized = false;  // matched in normalized text rather than in the raw input
  bool special = false;     // dropped by decoding that skips special tokens
};

// Splits text around added tokens, leftmost-longest, in two passes as the reference does: first
// the raw tokens on the input, then (after normalization) the normalized tokens.
class AddedVocabulary {
 public:
  struct Segment {
    std::string text;         // text for the model when tokenId < 0
    std::int32_t tokenId = -1;
  };

  AddedVocabulary() = default;
  AddedVocabulary(std::vector<AddedToken> tokens, const Normalizer* normalizer);

  // Appends the segments of `text`; normalizes the plain-text segments with `normalizer`.
  void split(std::string_view text, const Normalizer* normalizer, std::vector<Segment>& out) const;

  const std::vector<AddedToken>& tokens() const { return tokens_; }
  bool empty() const { return tokens_.empty(); }

 private:
  struct Node {
    std::vector<std::pair<unsigned char, std::int32_t>> children;  // sorted by byte
    std::int32_t token = -1;                                        // index into tokens_
  };
  struct Trie {
    std::vector<Node> nodes{Node{}};
    void insert(std::string_view key, std::int32_t token);
    std::int32_t child(std::int32_t node, unsigned char byte) const;
  };
  struct Match {
    std::size_t begin;
    std::size_t end;
    std::int32_t token;
  };

  void scan(std::string_view text, const Trie& trie, std::vector<Match>& out) const;

  std::vector<AddedToken> tokens_;
  Trie raw_;
  Trie normalizedTrie_;
  bool hasRaw_ = false;
  bool hasNormalized_ = false;
};

}  // namespace vantorel::lm
