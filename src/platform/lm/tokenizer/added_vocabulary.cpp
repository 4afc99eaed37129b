#include "platform/lm/tokenizer/added_vocabulary.h"

#include "platform/lm/tokenizer/normalizer.h"
#include "platform/lm/tokenizer/utf8.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace vantorel::lm {

namespace {

char32_t decodeAt(std::string_view s, std::size_t i, std::size_t n) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (n == 1) return b0;
  char32_t cp = n == 2 ? (b0 & 0x1Fu) : n == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
  return cp;
}

// Byte length of the whitespace character starting at i, or 0.
std::size_t whitespaceAt(std::string_view s, std::size_t i) {
  const std::size_t n = std::min(utf8::sequenceLength(static_cast<unsigned char>(s[i])), s.size() - i);
  return u_isUWhiteSpace(static_cast<UChar32>(decodeAt(s, i, n))) ? n : 0;
}

// Byte length of the whitespace character ending at i (exclusive), or 0.
std::size_t whitespaceBefore(std::string_view s, std::size_t i) {
  std::size_t b = i;
  while (b > 0 && (static_cast<unsigned char>(s[b - 1]) & 0xC0) == 0x80 && i - b < 3) --b;
  if (b == 0) return 0;
  --b;
  return whitespaceAt(s, b) == i - b ? i - b : 0;
}

std::size_t previousCharacterStart(std::string_view s, std::size_t i) {
  std::size_t b = i - 1;
  while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80 && i - b < 4) --b;
  return b;
}

bool isWordCharacterAt(std::string_view s, std::size_t i) {
  const std::size_t n = std::min(utf8::sequenceLength(static_cast<unsigned char>(s[i])), s.size() - i);
  const auto cp = static_cast<UChar32>(decodeAt(s, i, n));
  return u_isalnum(cp) || cp == '_';
}

}  // namespace

void AddedVocabulary::Trie::insert(std::string_view key, std::int32_t token) {
  std::int32_t node = 0;
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    std::int32_t next = child(node, byte);
    if (next < 0) {
      next = static_cast<std::int32_t>(nodes.size());
      nodes.emplace_back();
      auto& children = nodes[static_cast<std::size_t>(node)].children;
      children.insert(std::lower_bound(children.begin(), children.end(), std::make_pair(byte, std::int32_t{-1})),
                      {byte, next});
    }
    node = next;
  }
  // The first token with a given content wins, as in the reference.
  if (nodes[static_cast<std::size_t>(node)].token < 0) nodes[static_cast<std::size_t>(node)].token = token;
}

std::int32_t AddedVocabulary::Trie::child(std::int32_t node, unsigned char byte) const {
  const auto& children = nodes[static_cast<std::size_t>(node)].children;
  const auto it = std::lower_bound(children.begin(), children.end(), std::make_pair(byte, std::int32_t{-1}));
  if (it == children.end() || it->first != byte) return -1;
  return it->second;
}

AddedVocabulary::AddedVocabulary(std::vector<AddedToken> tokens, const Normalizer* normalizer)
    : tokens_(std::move(tokens)) {
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    const auto& t = tokens_[i];
    if (t.content.empty()) continue;
    if (t.normalized) {
      const std::string key = normalizer ? normalizer->normalize(t.content) : t.content;
      if (key.empty()) continue;
      normalizedTrie_.insert(key, static_cast<std::int32_t>(i));
      hasNormalized_ = true;
    } else {
      raw_.insert(t.content, static_cast<std::int32_t>(i));
      hasRaw_ = true;
    }
  }
}

void AddedVocabulary::scan(std::string_view text, const Trie& trie, std::vector<Match>& out) const {
  std::size_t consumed = 0;  // end of the previous match; lstrip never reaches before it
  for (std::size_t i = 0; i < text.size();) {
    std::int32_t node = 0;
    std::int32_t best = -1;
    std::size_t bestEnd = 0;
    for (std::size_t j = i; j < text.size(); ++j) {
      node = trie.child(node, static_cast<unsigned char>(text[j]));
      if (node < 0) break;
      if (const auto t = trie.nodes[static_cast<std::size_t>(node)].token; t >= 0) {
        best = t;
        bestEnd = j + 1;
      }
    }
    if (best < 0) {
      ++i;
      continue;
    }
    const AddedToken& token = tokens_[static_cast<std::size_t>(best)];
    if (token.singleWord) {
      const bool leftOk = i == 0 || !isWordCharacterAt(text, previousCharacterStart(text, i));
      const bool rightOk = bestEnd == text.size() || !isWordCharacterAt(text, bestEnd);
      if (!leftOk || !rightOk) {
        ++i;
        continue;
      }
    }
    std::size_t begin = i, end = bestEnd;
    if (token.lstrip) {
      while (begin > consumed) {
        const std::size_t w = whitespaceBefore(text, begin);
        if (w == 0 || begin - w < consumed) break;
        begin -= w;
      }
    }
    if (token.rstrip) {
      while (end < text.size()) {
        const std::size_t w = whitespaceAt(text, end);
        if (w == 0) break;
        end += w;
      }
    }
    out.push_back({begin, end, best});
    consumed = end;
    i = end;
  }
}

void AddedVocabulary::split(std::string_view text, const Normalizer* normalizer, std::vector<Segment>& out) const {
  auto pushNormalized = [&](std::string_view piece) {
    if (piece.empty()) return;
    std::string normalized = normalizer ? normalizer->normalize(std::string(piece)) : std::string(piece);
    if (!hasNormalized_) {
      if (!normalized.empty()) out.push_back({std::move(normalized), -1});
      return;
    }
    std::vector<Match> matches;
    scan(normalized, normalizedTrie_, matches);
    std::size_t from = 0;
    for (const auto& m : matches) {
      if (m.begin > from) out.push_back({normalized.substr(from, m.begin - from), -1});
      out.push_back({std::string(), tokens_[static_cast<std::size_t>(m.token)].id});
      from = m.end;
    }
    if (from < normalized.size()) out.push_back({normalized.substr(from), -1});
  };
  if (!hasRaw_) {
    pushNormalized(text);
    return;
  }
  std::vector<Match> matches;
  scan(text, raw_, matches);
  std::size_t from = 0;
  for (const auto& m : matches) {
    pushNormalized(text.substr(from, m.begin - from));
    out.push_back({std::string(), tokens_[static_cast<std::size_t>(m.token)].id});
    from = m.end;
  }
  pushNormalized(text.substr(from));
}

}  // namespace vantorel::lm
