#include "platform/foundation/icu_util.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>

#include <memory>
#include <mutex>

namespace vantorel::text::detail {

void ensureIcuReady() {
  static std::once_flag once;
  std::call_once(once, [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    icu::Normalizer2::getNFCInstance(status);
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> re(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8("\\p{L}\\s\\w\\b\\X"), UREGEX_CASE_INSENSITIVE, where, status));
    icu::UnicodeString sample = icu::UnicodeString::fromUTF8("İΣ ß");
    sample.toLower(icu::Locale::getRoot());
    sample.toUpper(icu::Locale::getRoot());
    // A failure here shows again, with its message, at the call that needs the service.
  });
}

}  // namespace vantorel::text::detail
