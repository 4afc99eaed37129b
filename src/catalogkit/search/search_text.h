#pragma once

// Text helpers of the search's keyword scoring (internal to catalogkit/search).

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::catalogkit::search_text {

// Unicode lower case in the root locale, then NFC, so that canonically equivalent texts ("é"
// composed or as e + U+0301) give the same bytes and the same tokens. ASCII text takes a
// shortcut with the same result.
std::string lowercased(std::string_view text);

// HybridScoring::tokenize of text that is already lowercased(), saving the second pass.
std::set<std::string, std::less<>> tokensOfLowercased(std::string_view lowered);

// Every token of text that is already lowercased(), in text order, repeats included.
void forEachTokenOfLowercased(std::string_view lowered, const std::function<void(std::string_view)>& visit);

// Whether tokensOfLowercased(lowered) may hold `token`. A token is a piece of the text, that
// piece without its final "s", or the singular of an irregular plural found in it, so a text
// that holds neither the token nor such a plural as a substring cannot hold it.
bool mayHoldToken(std::string_view lowered, std::string_view token);

// For each wanted token, whether tokensOfLowercased(lowered) holds it; the text is walked only
// when one may be there, and no token set is built.
std::vector<bool> heldTokens(std::string_view lowered, std::span<const std::string> wanted);

// The line breaks of answer texts: line feed, vertical tab, form feed, carriage return (with a
// following line feed: one break), next line, line and paragraph separators.
inline bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The text without the line breaks (isLineBreak) at either end.
std::string trimLineBreaks(std::string_view text);

// Whether haystack contains needle; an empty needle never matches.
inline bool contains(std::string_view haystack, std::string_view needle) {
  return !needle.empty() && haystack.find(needle) != std::string_view::npos;
}

}  // namespace vantorel::catalogkit::search_text
