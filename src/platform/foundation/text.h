#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Unicode text operations over UTF-8, through ICU. A "character" here is a user-perceived
// character (an extended grapheme cluster), as in the rest of the system. Malformed UTF-8 in an
// input reads as U+FFFD. Every function is thread-safe and independent of the process locale.
namespace vantorel::text {

// --- Case mapping: full, context-sensitive Unicode mappings in the root locale ("İ" gives "i̇",
// a final "Σ" gives "ς", "ß" upper-cases to "SS").
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
// Only the ASCII letters A-Z lowered, every other byte kept: for identifiers and protocol words
// (UUIDs, header names), which must not change with Unicode case rules.
inline std::string asciiLowercased(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}
// Each word's first character in title case and the rest lower case, in the root locale. Words
// are ICU's (UAX #29): "-" and blanks split words; an apostrophe between letters and a run of
// letters and digits do not, so a word that starts with a digit gets no capital ("rock-n-roll"
// gives "Rock-N-Roll", "don't" gives "Don't", "4K drone" gives "4k Drone", "BehindTheScenes"
// gives "Behindthescenes").
std::string capitalized(std::string_view s);

// --- Properties of one code point.

// General category L (Lu, Ll, Lt, Lm, Lo).
bool isLetter(char32_t c);
// The Unicode Alphabetic property: letters, letter numbers and the combining vowel signs of many
// scripts.
bool isAlphabetic(char32_t c);
// General category N (Nd, Nl, No).
bool isNumber(char32_t c);
// General category M (Mn, Mc, Me): combining marks.
bool isMark(char32_t c);
// General category Nd.
bool isDecimalDigit(char32_t c);
// White space without line breaks: category Zs and U+0009 (tab).
bool isWhitespace(char32_t c);
// White space and line breaks: categories Zs, Zl, Zp and U+0009-U+000D, U+0085.
bool isWhitespaceOrNewline(char32_t c);

// --- Properties of one character (a grapheme cluster, e.g. from graphemes()), decided by its first
// code point: a letter when that is Alphabetic (so "é" written as e + U+0301, "日" and "Ⅷ" are
// letters), a number when it is in category N. Empty text is neither.
bool isLetterCharacter(std::string_view character);
bool isNumberCharacter(std::string_view character);

// True when s is well-formed UTF-8 (no stray continuation bytes, overlong forms, surrogates or
// code points above U+10FFFF).
bool isValidUtf8(std::string_view s);

// The code points of s, in order.
std::u32string codePoints(std::string_view s);
// UTF-8 of code points; an invalid code point (a surrogate, above U+10FFFF) gives U+FFFD.
std::string fromCodePoints(std::u32string_view s);
// Appends the UTF-8 of one code point to out, by the same rule.
void appendUtf8(std::string& out, char32_t c);

// --- Trimming (by code point, both ends).
std::string trimWhitespaceAndNewlines(std::string_view s);  // isWhitespaceOrNewline
std::string trimWhitespace(std::string_view s);             // isWhitespace; keeps line breaks

// --- Characters (grapheme clusters, ICU's extended rules: combining marks, emoji ZWJ sequences,
// flags and Hangul syllables each count once).
std::size_t graphemeCount(std::string_view s);
// The same count taken by ICU over the whole text (the reference of graphemeCount's fast path).
std::size_t graphemeCountByIcu(std::string_view s);
std::vector<std::string> graphemes(std::string_view s);
// The first maxCharacters characters (all of s when it has no more); never splits a character.
std::string graphemePrefix(std::string_view s, std::size_t maxCharacters);
// s when it has at most maxCharacters characters; otherwise its first maxCharacters characters
// followed by the ellipsis text (which is not counted).
std::string truncateGraphemes(std::string_view s, std::size_t maxCharacters,
                              std::string_view ellipsis = "…");

// --- Sorting in the Finder's order ("localized standard" order): letters without regard to case
// or accents first, then accents, then case; runs of digits by their numeric value ("clip 2" before
// "clip 10", "a.mov" before "B.mov"). Root-locale rules, so the order is the same everywhere.
// Texts compare as their keys compare (byte-wise, e.g. with <); equal keys mean equal texts
// under these rules.
std::string standardSortKey(std::string_view s);
// a before b in that order; ties between texts with equal keys are broken by their bytes.
bool standardLess(std::string_view a, std::string_view b);

// --- Canonical equivalence (NFC).
std::string toNfc(std::string_view s);
// True when a and b are canonically equivalent (equal after NFC), e.g. "é" and "e\u0301".
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace vantorel::text
