#include "platform/foundation/regex.h"

#include <unicode/regex.h>

#include "platform/foundation/icu_util.h"

namespace vantorel::text {

struct Regex::Impl {
  std::unique_ptr<icu::RegexPattern> compiled;
};

namespace {

// UTF-16 offsets of a converted input mapped back to byte offsets of the UTF-8 it came from.
class OffsetMap {
 public:
  explicit OffsetMap(const icu::UnicodeString& u) {
    const auto length = static_cast<std::size_t>(u.length());
    bytes_.resize(length + 1);
    std::size_t byte = 0;
    for (int32_t i = 0; i < u.length();) {
      UChar32 c = u.char32At(i);
      int32_t units = U16_LENGTH(c);
      for (int32_t k = 0; k < units; ++k) bytes_[static_cast<std::size_t>(i + k)] = byte;
      byte += static_cast<std::size_t>(U8_LENGTH(c));
      i += units;
    }
    bytes_[length] = byte;
  }
  std::size_t operator[](int32_t utf16) const { return bytes_[static_cast<std::size_t>(utf16)]; }

 private:
  std::vector<std::size_t> bytes_;
};

uint32_t icuFlags(std::uint32_t options) {
  uint32_t flags = 0;
  if (options & Regex::caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
  if (options & Regex::allowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
  if (options & Regex::ignoreMetacharacters) flags |= UREGEX_LITERAL;
  if (options & Regex::dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
  if (options & Regex::anchorsMatchLines) flags |= UREGEX_MULTILINE;
  if (options & Regex::useUnixLineSeparators) flags |= UREGEX_UNIX_LINES;
  if (options & Regex::useUnicodeWordBoundaries) flags |= UREGEX_UWORD;
  return flags;
}

std::unique_ptr<icu::RegexMatcher> makeMatcher(const icu::RegexPattern& p,
                                               const icu::UnicodeString& input) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(p.matcher(input, status));
  detail::checkIcu(status, "regex matcher");
  return m;
}

Regex::Match currentMatch(icu::RegexMatcher& m, const icu::UnicodeString& input,
                          const OffsetMap& offsets) {
  Regex::Match match;
  const int32_t groups = m.groupCount();
  match.groups.reserve(static_cast<std::size_t>(groups) + 1);
  for (int32_t g = 0; g <= groups; ++g) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t begin = m.start(g, status);
    int32_t end = m.end(g, status);
    detail::checkIcu(status, "regex group");
    if (begin < 0) {
      match.groups.emplace_back(std::nullopt);
      continue;
    }
    match.groups.emplace_back(Regex::Group{offsets[begin], offsets[end],
                                           detail::toUtf8(input.tempSubStringBetween(begin, end))});
  }
  return match;
}

}  // namespace

std::string_view Regex::Match::text(std::size_t i) const {
  if (i >= groups.size() || !groups[i]) return {};
  return groups[i]->text;
}

Regex::Regex(std::string_view pattern, std::uint32_t options)
    : pattern_(pattern), impl_(std::make_unique<Impl>()) {
  detail::ensureIcuReady();
  UParseError where{};
  UErrorCode status = U_ZERO_ERROR;
  impl_->compiled.reset(
      icu::RegexPattern::compile(detail::toUnicode(pattern), icuFlags(options), where, status));
  if (U_FAILURE(status)) {
    throw RegexError("Invalid regular expression \"" + pattern_ + "\": " + u_errorName(status) +
                     " at offset " + std::to_string(where.offset));
  }
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::size_t Regex::groupCount() const {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(impl_->compiled->matcher(status));
  detail::checkIcu(status, "regex matcher");
  return static_cast<std::size_t>(m->groupCount());
}

bool Regex::matches(std::string_view input) const {
  icu::UnicodeString u = detail::toUnicode(input);
  auto m = makeMatcher(*impl_->compiled, u);
  UErrorCode status = U_ZERO_ERROR;
  bool result = m->matches(status);
  detail::checkIcu(status, "regex match");
  return result;
}

bool Regex::contains(std::string_view input) const {
  icu::UnicodeString u = detail::toUnicode(input);
  auto m = makeMatcher(*impl_->compiled, u);
  return m->find();
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view input) const {
  icu::UnicodeString u = detail::toUnicode(input);
  auto m = makeMatcher(*impl_->compiled, u);
  if (!m->find()) return std::nullopt;
  return currentMatch(*m, u, OffsetMap(u));
}

std::vector<Regex::Match> Regex::allMatches(std::string_view input) const {
  icu::UnicodeString u = detail::toUnicode(input);
  auto m = makeMatcher(*impl_->compiled, u);
  std::vector<Match> out;
  std::optional<OffsetMap> offsets;
  // ICU's find() steps past an empty match by itself, so this ends.
  while (m->find()) {
    if (!offsets) offsets.emplace(u);
    out.push_back(currentMatch(*m, u, *offsets));
  }
  return out;
}

std::string Regex::replaceAll(std::string_view input, std::string_view replacementTemplate) const {
  icu::UnicodeString u = detail::toUnicode(input);
  auto m = makeMatcher(*impl_->compiled, u);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = m->replaceAll(detail::toUnicode(replacementTemplate), status);
  if (U_FAILURE(status)) {
    throw RegexError("Invalid replacement template \"" + std::string(replacementTemplate) +
                     "\": " + u_errorName(status));
  }
  return detail::toUtf8(out);
}

std::string Regex::escapedTemplate(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '$' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace vantorel::text
