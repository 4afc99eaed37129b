#include "platform/lm/tokenizer/icu_regex.h"

#include "platform/lm/lm_error.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>


namespace vantorel::lm {

struct IcuRegex::Utf16Text {
  icu::UnicodeString text;
  std::vector<std::uint32_t> byteOffset;
};

struct IcuRegex::Scratch {
  std::unique_ptr<icu::RegexMatcher> matcher;
  Utf16Text utf16;
};

namespace {

void toUtf16(std::string_view s, IcuRegex::Utf16Text& out) {
  out.byteOffset.clear();
  out.byteOffset.reserve(s.size() + 1);
  std::u16string units;
  units.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    char32_t cp = b0;
    std::size_t n = 1;
    if (b0 >= 0xF0) {
      n = 4;
    } else if (b0 >= 0xE0) {
      n = 3;
    } else if (b0 >= 0xC0) {
      n = 2;
    }
    if (i + n > s.size()) n = 1;
    if (n == 2) {
      cp = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
    } else if (n == 3) {
      cp = ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
    } else if (n == 4) {
      cp = ((b0 & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
      out.byteOffset.push_back(static_cast<std::uint32_t>(i));
      out.byteOffset.push_back(static_cast<std::uint32_t>(i));
    } else {
      units.push_back(static_cast<char16_t>(cp));
      out.byteOffset.push_back(static_cast<std::uint32_t>(i));
    }
    i += n;
  }
  out.byteOffset.push_back(static_cast<std::uint32_t>(s.size()));
  out.text = icu::UnicodeString(units.data(), static_cast<int32_t>(units.size()));
}

}  // namespace

IcuRegex::IcuRegex(std::string_view pattern, Syntax syntax, std::string_view origin) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  const uint32_t flags = syntax == Syntax::Literal ? UREGEX_LITERAL : 0;
  pattern_.reset(icu::RegexPattern::compile(text, flags, parseError, status));
  if (U_FAILURE(status) || !pattern_) {
    throw LmError(std::string(origin) + ": the pattern \"" + std::string(pattern) +
                  "\" is not a valid regular expression (" + u_errorName(status) + ").");
  }
}

IcuRegex::~IcuRegex() = default;

void IcuRegex::findAll(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>>& out) const {
  std::unique_ptr<Scratch> scratch;
  {
    std::lock_guard lock(poolMutex_);
    if (!pool_.empty()) {
      scratch = std::move(pool_.back());
      pool_.pop_back();
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  if (!scratch) {
    scratch = std::make_unique<Scratch>();
    scratch->matcher.reset(pattern_->matcher(status));
    if (U_FAILURE(status)) throw LmError(std::string("Regular expression matcher failed: ") + u_errorName(status));
  }
  toUtf16(text, scratch->utf16);
  scratch->matcher->reset(scratch->utf16.text);
  while (scratch->matcher->find(status) && U_SUCCESS(status)) {
    const int32_t s = scratch->matcher->start(status);
    const int32_t e = scratch->matcher->end(status);
    if (e > s) {
      out.emplace_back(scratch->utf16.byteOffset[static_cast<std::size_t>(s)],
                       scratch->utf16.byteOffset[static_cast<std::size_t>(e)]);
    }
  }
  std::lock_guard lock(poolMutex_);
  pool_.push_back(std::move(scratch));
}

}  // namespace vantorel::lm
