#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
class RegexMatcher;
U_NAMESPACE_END

namespace vantorel::lm {

// An ICU regular expression over UTF-8 text that reports matches as byte ranges. Compiled once;
// matching is thread-safe: matchers (which ICU does not share across threads) come from a pool.
class IcuRegex {
 public:
  enum class Syntax { Regex, Literal };

  // Throws LmError naming `origin` when the pattern does not compile.
  IcuRegex(std::string_view pattern, Syntax syntax, std::string_view origin);
  ~IcuRegex();
  IcuRegex(const IcuRegex&) = delete;
  IcuRegex& operator=(const IcuRegex&) = delete;

  // Non-overlapping matches, left to right, as [begin, end) byte offsets into `text` (valid
  // UTF-8). Empty matches are skipped.
  void findAll(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>>& out) const;

  // UTF-8 text as UTF-16 with, for each UTF-16 index, the byte offset it starts at.
  struct Utf16Text;

 private:
  struct Scratch;
  std::unique_ptr<icu::RegexPattern> pattern_;
  // --- The pool of idle matchers is protected by poolMutex_.
  mutable std::mutex poolMutex_;
  mutable std::vector<std::unique_ptr<Scratch>> pool_;
};

}  // namespace vantorel::lm
