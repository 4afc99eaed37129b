#pragma once

// Internal to platform/foundation: conversions between UTF-8 and ICU strings.

#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace vantorel::text::detail {

// Runs ICU's one-time set-ups (break rules, normalization data, property sets) once, under a
// std::call_once. ICU's own once-guards are thread-safe but live in an uninstrumented library, so
// ThreadSanitizer cannot see them; doing the first run here makes the ordering visible. Every
// entry point of the text layer calls it first (the later calls cost one atomic load).
void ensureIcuReady();

inline icu::UnicodeString toUnicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

inline std::string toUtf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// ICU fails here only when out of memory or when its data is missing: not outside input.
inline void checkIcu(UErrorCode status, const char* what) {
  if (U_FAILURE(status))
    throw std::runtime_error(std::string("ICU: ") + what + ": " + u_errorName(status));
}

}  // namespace vantorel::text::detail
