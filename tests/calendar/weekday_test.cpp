// SPDX-License-Identifier: MIT
#include "calendar/weekday.h"

#include <gtest/gtest.h>

#include "calendar/civil.h"

namespace {

std::int16_t dayofw(std::int32_t day, std::int32_t month, std::int32_t year) {
  std::int16_t weekday = 0;
  calendar::dayofw(weekday, day, month, year);
  return weekday;
}

struct Case {
  std::int32_t day, month, year;
  std::int16_t weekday;
  char const* why;
};

constexpr Case cases[] = {
    {25, 12, 2015, 6, "the worked example: sum 55"},
    {15, 2, 2016, 2, "February of a leap year takes August's key"},
    {1, 1, 2000, 7, "leap by the rule of 400; remainder 0 is Saturday"},
    {28, 2, 1900, 4, "1900 is a common year"},
    {1, 3, 1900, 5, "1900 is a common year"},
    {29, 2, 2000, 3, "leap day of 2000"},
    {1, 1, 1760, 3, "first day of the range"},
    {31, 12, 2100, 6, "last day of the range"},
    {1, 1, 1800, 4, "first of century 18"},
    {1, 1, 2100, 6, "2100 is a common year"},
    {29, 2, 1800, 7, "a day February 1800 lacks is 1 March"},
    {30, 2, 2015, 2, "2 March 2015"},
    {31, 2, 2015, 3, "3 March 2015"},
    {0, 3, 2015, 7, "day 0 is the last of February"},
    {-10, 1, 2000, -4, "negative sum, no weekday"},
    {-100, 12, 2015, 7, "negative sum, a multiple of 7"},
    {9999, 12, 2099, 5, "the largest sum there is, 10134"},
    {-999, 1, 1760, -3, "the smallest day there is: sum -920"},
};

TEST(Weekday, KnownDates) {
  for (auto const& c : cases)
    EXPECT_EQ(dayofw(c.day, c.month, c.year), c.weekday)
        << c.day << "/" << c.month << "/" << c.year << ": " << c.why;
}

// Every real date of the range, against the standard library's calendar.
TEST(Weekday, EveryDateFrom1760To2100) {
  using namespace std::chrono;
  auto const first = civil::date(1760, 1, 1);
  auto const last = civil::date(2100, 12, 31);
  int checked = 0;
  for (auto d = first; d <= last; d += days{1}) {
    year_month_day const ymd{d};
    auto const got = dayofw(static_cast<int>(unsigned{ymd.day()}),
                            static_cast<int>(unsigned{ymd.month()}), int{ymd.year()});
    ASSERT_EQ(got, civil::weekday_number(d))
        << int{ymd.year()} << "-" << unsigned{ymd.month()} << "-" << unsigned{ymd.day()};
    ++checked;
  }
  EXPECT_EQ(checked, 124'548);  // 341 years, 83 of them leap years
}

// A day outside the month counts on from its first day. Below some day near 0
// the sum goes negative: a Saturday then still shows as 7, any other weekday
// w as w - 7 (no weekday).
TEST(Weekday, DaysOutsideTheMonthCountFromItsFirst) {
  using namespace std::chrono;
  for (int y = 1760; y <= 2100; ++y) {
    for (int m = 1; m <= 12; ++m) {
      auto const first = civil::date(y, m, 1);
      for (int day : {32, 33, 40, 100, 366, 1000, 9999})
        ASSERT_EQ(dayofw(day, m, y), civil::weekday_number(first + days{day - 1}))
            << day << "/" << m << "/" << y;

      bool below = false;  // past the day where the sum turned negative
      for (int day = 0; day >= -999; --day) {
        auto const truth = civil::weekday_number(first + days{day - 1});
        auto const got = dayofw(day, m, y);
        auto const negative_form = truth == 7 ? 7 : truth - 7;
        if (!below && got != truth) {
          below = true;
          ASSERT_LE(day, -1) << "counting on from the first fails at " << day << "/" << m << "/"
                             << y;
          ASSERT_GE(day, -136) << m << "/" << y;  // the keys add up to at most 135
        }
        if (below) {
          ASSERT_EQ(got, negative_form) << day << "/" << m << "/" << y;
        }
      }
    }
  }
}

}  // namespace
