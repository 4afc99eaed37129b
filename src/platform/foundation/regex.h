#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::text {

// A compiled regular expression in ICU's syntax (the syntax the system's patterns are written
// in: \p{L}, \b, (?i), possessive and lazy quantifiers, ...). Input and output are UTF-8; offsets
// are byte offsets into the input (exact for valid UTF-8; malformed bytes read as U+FFFD).
// Immutable after construction and safe to share between threads.
class Regex {
 public:
  enum Option : std::uint32_t {
    none = 0,
    caseInsensitive = 1u << 0,
    allowCommentsAndWhitespace = 1u << 1,
    ignoreMetacharacters = 1u << 2,   // the pattern is a literal text
    dotMatchesLineSeparators = 1u << 3,
    anchorsMatchLines = 1u << 4,      // ^ and $ at every line
    useUnixLineSeparators = 1u << 5,  // only \n ends a line
    useUnicodeWordBoundaries = 1u << 6,
  };

  // One capture group of a match; absent when the group took no part in it.
  struct Group {
    std::size_t begin = 0;  // byte offsets into the input
    std::size_t end = 0;
    std::string text;
  };
  struct Match {
    // groups[0] is the whole match; groups[i] the i-th capture group.
    std::vector<std::optional<Group>> groups;
    const Group& whole() const { return *groups[0]; }
    // The text of group i, or the empty text when it did not take part.
    std::string_view text(std::size_t i) const;
  };

  // Throws RegexError for a pattern ICU does not accept.
  explicit Regex(std::string_view pattern, std::uint32_t options = none);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  const std::string& pattern() const { return pattern_; }
  std::size_t groupCount() const;

  bool matches(std::string_view input) const;     // the whole input matches
  bool contains(std::string_view input) const;    // some part of the input matches
  std::optional<Match> firstMatch(std::string_view input) const;
  std::vector<Match> allMatches(std::string_view input) const;
  // Replaces every match with the template, in ICU's template syntax: $0, $1, ${name}; a
  // backslash takes the next character literally. Throws RegexError for a bad template.
  std::string replaceAll(std::string_view input, std::string_view replacementTemplate) const;

  // The template that inserts text literally (escapes "$" and "\").
  static std::string escapedTemplate(std::string_view text);

 private:
  struct Impl;
  std::string pattern_;
  std::unique_ptr<Impl> impl_;
};

class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vantorel::text
