/*
 * Turns text into search tokens and ranks clips by fusing keyword scores with vector cosines.
 * Tokenizing runs in one pass over lower-cased UTF-8: the text is cut into pieces, tokenOf filters
 * and normalizes each one, and a visitor receives the result, so sets and membership tests share
 * the same rules. Ranking takes the keyword scores from the KeywordIndex, computes cosines into a
 * slot per clip, scales both by their maxima and sorts positions. The word tables are the only
 * state kept here, and they are constant once built.
 */
#include "catalogkit/search/hybrid_scoring.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "catalogkit/data/file_url.h"
#include "catalogkit/search/keyword_index.h"
#include "catalogkit/search/ranking_order.h"
#include "catalogkit/search/search_text.h"
#include "platform/concurrency/task_group.h"
#include "platform/foundation/text.h"
#include "platform/sqlite_vector/cosine_kernel.h"

namespace vantorel::catalogkit {
namespace {

// The views point at string literals, which live as long as the program, so the set owns no text.
// Entries must be lower case, because pieces are looked up exactly as they come out of lower-cased
// text.
const std::unordered_set<std::string_view>& stopWords() {
  static const std::unordered_set<std::string_view> words = {
      "a",        "an",         "the",        "of",       "in",       "on",        "at",
      "and",      "or",         "with",       "to",       "for",      "is",        "are",
      "be",       "this",       "that",       "these",    "those",    "it",        "its",
      "as",       "by",         "from",       "into",     "over",     "under",     "up",
      "down",     "out",        "off",        "no",       "not",      "all",       "some",
      "more",     "most",       "show",       "showing",  "shows",    "shown",     "featuring",
      "feature",  "features",   "featured",   "shot",     "shots",    "footage",   "clip",
      "clips",    "scene",      "scenes",     "video",    "videos",   "view",      "views",
      "angle",    "angles",     "frame",      "frames",   "broll",    "sequence",  "series",
      "wide",     "closeup",    "close",      "background", "foreground", "camera", "capture",
      "captures", "various",    "several",    "setting",  "settings"};
  return words;
}

const std::unordered_map<std::string_view, std::string_view>& irregularPlurals() {
  static const std::unordered_map<std::string_view, std::string_view> plurals = {
      {"women", "woman"}, {"men", "man"},     {"children", "child"}, {"people", "person"},
      {"feet", "foot"},   {"teeth", "tooth"}, {"geese", "goose"},    {"mice", "mouse"}};
  return plurals;
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// For ASCII words a byte is a character, so the costlier grapheme segmentation runs only when
// other bytes occur. The difference matters to the length limits: "é" takes two bytes or more but
// counts as one character, so it is too short for a token.
std::size_t characterCount(std::string_view s) { return isAscii(s) ? s.size() : text::graphemeCount(s); }

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The token a piece of text stands for, or nothing for a stop word or a piece too short.
std::optional<std::string_view> tokenOf(std::string_view piece) {
  // Stop words are tested before any plural rule, so a listed form such as "series" goes out
  // before its "s" could be cut.
  if (piece.empty() || stopWords().count(piece)) return std::nullopt;
  std::string_view token = piece;
  if (auto plural = irregularPlurals().find(piece); plural != irregularPlurals().end()) {
    // "dogs" has 4 characters and becomes "dog"; "gas" is too short, "glass" ends in "ss" and
    // "cactus" in "us", so these stay whole.
    token = plural->second;
  } else if (endsWith(piece, "s") && !endsWith(piece, "ss") && !endsWith(piece, "us") &&
             characterCount(piece) >= 4) {
    token = piece.substr(0, piece.size() - 1);
  }
  // The stop words are tested again because a singular may be listed when its plural is not:
  // "sequences" passes the first test, becomes "sequence" and is dropped here.
  if (characterCount(token) >= 2 && !stopWords().count(token)) return token;
  return std::nullopt;
}

bool isAlphanumeric(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto cp = static_cast<char32_t>(c);
  // Marks count as part of a word; otherwise a letter followed by a combining accent would split
  // the word at the accent.
  return text::isLetter(cp) || text::isMark(cp) || text::isNumber(cp);
}

}  // namespace

namespace search_text {

// Passes tokens in text order, repeats included. A token is a view into the lowered text or into
// the plural table, so a visitor that keeps it beyond the life of the text must copy it. The input
// must already be lower case, as nothing here folds it.
void forEachTokenOfLowercased(std::string_view lowered, const std::function<void(std::string_view)>& visit) {
  const auto piece = [&](std::string_view p) {
    if (const auto token = tokenOf(p)) visit(*token);
  };
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(lowered.data());
  const auto length = static_cast<std::int32_t>(lowered.size());
  std::int32_t pieceStart = 0;
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t at = i;
    UChar32 c;
    // Moves i past the whole code point and sets c negative for malformed bytes, which then
    // separate words like punctuation. The start was saved in "at" because the piece must end
    // before the separator.
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && isAlphanumeric(c)) continue;
    piece(lowered.substr(static_cast<std::size_t>(pieceStart), static_cast<std::size_t>(at - pieceStart)));
    // The next piece starts after the separator: in "red-car" the hyphen at 3 ends "red" and "car"
    // starts at 4. Neighbouring separators give empty pieces, which tokenOf drops.
    pieceStart = i;
  }
  // The last piece has no separator after it, so it is sent here; it is empty when the text is
  // empty or ends in a separator.
  piece(lowered.substr(static_cast<std::size_t>(pieceStart)));
}

std::set<std::string, std::less<>> tokensOfLowercased(std::string_view lowered) {
  HybridScoring::TokenSet out;
  forEachTokenOfLowercased(lowered, [&](std::string_view token) {
    if (out.find(token) == out.end()) out.emplace(token);  // no string is built for a repeated token
  });
  return out;
}

// Answers by position: held[k] tells whether wanted[k] is a token of the text. Wanted words must
// be in token form, since "dogs" would never equal the token "dog".
std::vector<bool> heldTokens(std::string_view lowered, std::span<const std::string> wanted) {
  std::vector<bool> held(wanted.size(), false);
  // Cheap test first: if no wanted token can occur, the text is not split at all. One possible
  // token is enough to need the full pass, which settles them all.
  const bool any = std::any_of(wanted.begin(), wanted.end(), [&](const std::string& t) { return mayHoldToken(lowered, t); });
  if (!any) return held;
  forEachTokenOfLowercased(lowered, [&](std::string_view token) {
    for (std::size_t k = 0; k < wanted.size(); ++k) {
      if (wanted[k] == token) held[k] = true;
    }
  });
  return held;
}

// May say yes wrongly but not no: "car" is found inside "scar", yet a real token is a piece, a
// piece without its final "s", or a singular from the table. The last kind need not occur in the
// text ("people" gives "person"), hence the search for its plurals. A new rule in tokenOf that
// changes spelling must be matched here.
bool mayHoldToken(std::string_view lowered, std::string_view token) {
  if (contains(lowered, token)) return true;
  for (const auto& [plural, singular] : irregularPlurals()) {
    if (singular == token && contains(lowered, plural)) return true;
  }
  return false;
}

}  // namespace search_text

namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ' ';
    out += parts[i];
  }
  return out;
}

}  // namespace

HybridScoring::DocLex HybridScoring::DocLex::of(const VideoAsset& asset) {
  DocLex out;
  out.id = asset.id();
  out.summary = search_text::lowercased(asset.insights.summary);
  out.summaryTokens = search_text::tokensOfLowercased(out.summary);
  // The space between tags keeps the last word of one from running into the first word of the
  // next.
  out.tagTokens = tokenize(joined(asset.insights.tags));
  out.fileName = search_text::lowercased(urlLastPathComponent(asset.url));
  out.category = search_text::lowercased(toRaw(asset.category));
  return out;
}

HybridScoring::TokenSet HybridScoring::tokenize(std::string_view text) {
  return search_text::tokensOfLowercased(search_text::lowercased(text));
}

ScoreMap HybridScoring::lexicalScores(std::string_view query, std::span<const VideoAsset> assets) {
  return KeywordIndex::shared().scores(query, assets);
}

// Scales are relative to the passed clips, so adding or removing a clip can change the scores of
// the others.
std::vector<std::pair<std::size_t, double>> HybridScoring::rankPositions(std::string_view query,
                                                                        std::span<const float> queryVector,
                                                                        QuerySpace space,
                                                                        std::span<const VideoAsset> assets,
                                                                        double lexicalWeight, double vectorWeight) {
  const ScoreMap keyword = lexicalScores(query, assets);
  double maxLex = 0;
  bool anyLex = false;
  for (const auto& [id, score] : keyword) {
    maxLex = anyLex ? std::max(maxLex, score) : score;
    anyLex = true;
  }
  // Divides only when the best score exceeds 1: scores 4 and 2 become 1 and 0.5, while a best
  // score of 0.8 stays 0.8 and a weak match is not raised to full strength.
  const double lexicalDivisor = anyLex && maxLex > 1 ? maxLex : 1;

  // Sized before any task starts, so each run writes its own slots and the vector never moves
  // under them.
  std::vector<std::optional<double>> cosines(assets.size());
  std::optional<double> maxCos;
  if (!queryVector.empty()) {
    // Each clip's cosine on its own; a scan of every vector shares out over cores.
    const auto cosineRun = [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        const auto& insights = assets[i].insights;
        // Vectors of two models are not comparable, whatever their lengths.
        const std::vector<float>& vector = space == QuerySpace::cloud ? insights.cloudEmbedding : insights.embedding;
        if (vector.size() == queryVector.size()) cosines[i] = cosineSimilarity(queryVector, vector);
      }
    };
    constexpr std::size_t kRun = 1024;
    if (assets.size() <= kRun) {
      cosineRun(0, assets.size());
    } else {
      TaskGroup<void> group;
      for (std::size_t begin = 0; begin < assets.size(); begin += kRun) {
        group.spawn([&cosineRun, begin, end = std::min(assets.size(), begin + kRun)] { cosineRun(begin, end); });
      }
      // The tasks refer to cosineRun and through it to the locals, so they must end before the
      // slots are read or this block is left.
      group.waitAll();
    }
    for (const auto& cosine : cosines) {
      if (cosine) maxCos = maxCos ? std::max(*maxCos, *cosine) : *cosine;
    }
  }
  // The floor of 0.6 keeps a poor best match poor: a top cosine of 0.3 counts as 0.5, not 1.
  const double vectorDivisor = maxCos && *maxCos > 0.6 ? *maxCos : 0.6;

  std::vector<std::pair<std::size_t, double>> ranked;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const auto lexical = keyword.find(assets[i].id());
    const double keywordPart = (lexical == keyword.end() ? 0.0 : lexical->second) / lexicalDivisor;
    // A missing cosine and a negative one, including the -1 for vectors that cannot be compared,
    // count as 0 and take nothing from the keyword part.
    const double cosine = cosines[i] && *cosines[i] >= 0 ? *cosines[i] : 0.0;
    const double fused = lexicalWeight * keywordPart + vectorWeight * (cosine / vectorDivisor);
    if (fused > 0) ranked.emplace_back(i, fused);
  }
  // Clip score order, on positions: only the clips a caller keeps are copied.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return ranked;
}

std::vector<ScoredClip> HybridScoring::rank(std::string_view query, std::span<const float> queryVector,
                                            QuerySpace space, std::span<const VideoAsset> assets,
                                            double lexicalWeight, double vectorWeight) {
  std::vector<ScoredClip> ranked;
  for (const auto& [i, score] : rankPositions(query, queryVector, space, assets, lexicalWeight, vectorWeight)) {
    ranked.emplace_back(assets[i], score);
  }
  return ranked;
}

double HybridScoring::cosineSimilarity(std::span<const float> first, std::span<const float> second) {
  return sqlite_vector::cosineSimilarity64(first, second);
}

}  // namespace vantorel::catalogkit
