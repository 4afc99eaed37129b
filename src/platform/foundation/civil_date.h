#pragma once

#include <chrono>
#include <string_view>

#include "platform/foundation/dates.h"

namespace vantorel::dates {

// The calendar day (proleptic Gregorian) that contains `t` in a time zone, through ICU's time
// zone data: an IANA id such as "Europe/Berlin", or the empty id for the user's default zone
// (TZ, else the system's). An id ICU does not know reads as UTC. Day arithmetic on the result
// is civil (std::chrono::sys_days), never in steps of 24 hours.
std::chrono::year_month_day localDate(TimePoint t, std::string_view timeZoneID = {});

}  // namespace vantorel::dates
