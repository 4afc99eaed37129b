#include "catalogkit/describe/format_timecode.h"

#include <gtest/gtest.h>

namespace vantorel::catalogkit {
namespace {

TEST(FormatTimecode, MinutesBelowAnHourHoursFromThere) {
  const std::pair<double, const char*> rows[] = {
      {0, "00:00"},        {0.4, "00:00"},      {0.5, "00:01"},  // half rounds away from zero
      {59.6, "01:00"},     {65, "01:05"},       {599.4, "09:59"},
      {3599.4, "59:59"},   {3599.5, "01:00:00"}, {3600, "01:00:00"},
      {3661, "01:01:01"},  {7325.2, "02:02:05"}, {36000, "10:00:00"},
      {360000, "100:00:00"},
  };
  for (const auto& [seconds, expected] : rows) {
    EXPECT_EQ(formatTimecode(seconds), expected) << seconds;
  }
}

}  // namespace
}  // namespace vantorel::catalogkit
