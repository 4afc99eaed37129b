#include "platform/foundation/civil_date.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <memory>

#include "platform/foundation/icu_util.h"

namespace vantorel::dates {

std::chrono::year_month_day localDate(TimePoint t, std::string_view timeZoneID) {
  text::detail::ensureIcuReady();
  std::unique_ptr<icu::TimeZone> zone(timeZoneID.empty()
                                          ? icu::TimeZone::createDefault()
                                          : icu::TimeZone::createTimeZone(text::detail::toUnicode(timeZoneID)));
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(zone.release(), status);  // adopts the zone
  text::detail::checkIcu(status, "calendar");
  // A pure Gregorian calendar, so far dates agree with std::chrono's.
  calendar.setGregorianChange(U_DATE_MIN, status);
  calendar.setTime(static_cast<UDate>(toMillis(t)), status);
  const int32_t year = calendar.get(UCAL_EXTENDED_YEAR, status);
  const int32_t month = calendar.get(UCAL_MONTH, status);
  const int32_t day = calendar.get(UCAL_DATE, status);
  text::detail::checkIcu(status, "calendar fields");
  return std::chrono::year_month_day{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month + 1)),
                                     std::chrono::day(static_cast<unsigned>(day))};
}

}  // namespace vantorel::dates
