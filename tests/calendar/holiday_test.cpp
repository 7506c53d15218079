// SPDX-License-Identifier: MIT
#include "calendar/holiday.h"

#include <array>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "calendar/civil.h"

namespace {

using namespace std::chrono;

// Counted as civil::weekday_number counts, with Sunday as 1. The library's own Monday encodes as
// 1, so the two must not be mixed.
constexpr std::int16_t monday = 2;

// The weekday is passed on unchecked, so a test can pair any weekday with any date. The code
// starts at -1, which no test here expects, so a call that leaves it unset fails instead of
// passing for 0.
std::int32_t holday(std::int16_t weekday, std::int32_t month, std::int32_t day, std::int32_t year) {
  std::int32_t code = -1;
  calendar::holday(code, weekday, month, day, year);
  return code;
}

// With the date's true weekday.
std::int32_t holday(int year, int month, int day) {
  // The order changes here from year, month, day to month, day, year. All are integers, so a swap
  // would still compile.
  return holday(civil::weekday_number(civil::date(year, month, day)), month, day, year);
}

TEST(Holiday, KnownDates) {
  struct Case {
    int year, month, day;
    // 0 for no holiday, otherwise ten times the holiday's place in the name list of the last test:
    // 110 is the eleventh, Christmas Day.
    std::int32_t code;
  };
  // The zero rows sit just outside a span: 17 February 2020 is a Monday, but one day before the
  // span opens on the 18th.
  constexpr Case cases[] = {
      {2015, 12, 25, 110},
      {2015, 12, 26, 120},
      {2015, 1, 1, 10},
      {2015, 7, 1, 70},
      {2019, 2, 18, 20},
      {2025, 2, 24, 20},
      {2020, 2, 17, 0},
      {2019, 2, 25, 0},
      {2015, 5, 18, 60},
      {2015, 5, 25, 0},
      {2015, 8, 3, 80},
      {2016, 8, 1, 80},
      {2014, 9, 1, 90},
      {2015, 9, 7, 90},
      {2015, 10, 12, 100},
      {2019, 10, 14, 100},
      {2019, 10, 7, 0},
      // Easter 31 March: the Monday crosses into April.
      {2024, 3, 29, 30},
      {2024, 3, 30, 0},
      {2024, 3, 31, 40},
      {2024, 4, 1, 50},
      // Easter 1 April: the Friday falls back into March.
      {2018, 3, 30, 30},
      {2018, 4, 1, 40},
      {2018, 4, 2, 50},
      {1972, 3, 31, 30},
      {1972, 4, 2, 40},
      {2015, 4, 3, 30},
      {2015, 4, 5, 40},
      {2015, 4, 6, 50},
      {2008, 3, 21, 30},
      {2008, 3, 24, 50},
      {2038, 4, 23, 30},
      {2038, 4, 26, 50},
      // The earliest Easter, 22 March 1761: Good Friday on 20 March.
      {1761, 3, 20, 30},
      {1761, 3, 22, 40},
      {1761, 3, 23, 50},
      {1761, 3, 29, 0},
  };
  for (auto const& c : cases)
    EXPECT_EQ(holday(c.year, c.month, c.day), c.code) << c.year << "-" << c.month << "-" << c.day;
}

TEST(Holiday, NovemberNeverWhateverTheWeekday) {
  // Weekdays start at -6 because dayofw gives w - 7 once its sum is negative, which turns a
  // Sunday, 1, into -6.
  for (std::int16_t w = -6; w <= 7; ++w)
    for (int day = -1; day <= 32; ++day) ASSERT_EQ(holday(w, 11, day, 2015), 0) << day << " " << w;
}

TEST(Holiday, FixedDatesWhateverTheWeekday) {
  // Each date has one true weekday in 1999, so six of the seven passes hand over a false one and
  // must still get the code.
  for (std::int16_t w = 1; w <= 7; ++w) {
    EXPECT_EQ(holday(w, 1, 1, 1999), 10);
    EXPECT_EQ(holday(w, 7, 1, 1999), 70);
    EXPECT_EQ(holday(w, 12, 25, 1999), 110);
    EXPECT_EQ(holday(w, 12, 26, 1999), 120);
  }
}

TEST(Holiday, MondayHolidaysOnlyOnAMondayOfTheirSpan) {
  struct Span {
    int month, first, code;
  };
  // Heritage Day's span is 18..24 February, though a third Monday would be 15..21.
  constexpr Span spans[] = {{2, 18, 20}, {5, 18, 60}, {8, 1, 80}, {9, 1, 90}, {10, 8, 100}};
  for (auto const& s : spans) {
    for (int day = 1; day <= 31; ++day) {
      // Seven days in a row hold exactly one Monday, so the holiday comes once a year: 18 + 6
      // gives 24 as February's last candidate.
      bool const inside = day >= s.first && day <= s.first + 6;
      EXPECT_EQ(holday(monday, s.month, day, 2015), inside ? s.code : 0) << s.month << "-" << day;
      for (int w : {1, 3, 4, 5, 6, 7})
        EXPECT_EQ(holday(static_cast<std::int16_t>(w), s.month, day, 2015), 0)
            << s.month << "-" << day << " weekday " << w;
    }
  }
}

TEST(Holiday, DaysTheMonthLacksAreNoHoliday) {
  // 2024 catches plain counting across months: Easter is 31 March, so day 32 of March would land
  // on Easter Monday and day 0 of April on Easter Sunday.
  for (int year : {1761, 2000, 2024, 2100})
    for (int month = 1; month <= 12; ++month)
      for (std::int32_t day : {0, 32, -999, 9999, -1})
        for (std::int16_t w = 1; w <= 7; ++w) ASSERT_EQ(holday(w, month, day, year), 0);
  for (std::int16_t w = 1; w <= 7; ++w) {
    EXPECT_EQ(holday(w, 2, 29, 2015), 0);
    EXPECT_EQ(holday(w, 2, 30, 2015), 0);
    EXPECT_EQ(holday(w, 2, 31, 2015), 0);
    EXPECT_EQ(holday(w, 4, 31, 2015), 0);
  }
}

// Every year, each holiday falls on exactly one day, and on the day an
// independent reckoning puts it.
TEST(Holiday, EveryYearFrom1760To2100HasEachHolidayOnItsDay) {
  // The first Monday on or after a day of the month.
  auto const monday_from = [](int y, int m, int d) {
    auto const start = civil::date(y, m, d);
    // Subtracting weekdays gives 0 to 6 days, so a start that is a Monday stays put. 18 February
    // 2025 is a Tuesday, so 6 days are added and the result is the 24th.
    return start + (Monday - weekday{start});
  };
  for (int y = 1760; y <= 2100; ++y) {
    // As a day count, Easter can be shifted across a month's end: 1 April 2018 less two days is 30
    // March.
    sys_days const easter{civil::easter(y)};
    std::map<std::int32_t, sys_days> const truth = {
        {10, civil::date(y, 1, 1)},    {20, monday_from(y, 2, 18)},
        {30, easter - days{2}},        {40, easter},
        {50, easter + days{1}},        {60, monday_from(y, 5, 18)},
        {70, civil::date(y, 7, 1)},    {80, monday_from(y, 8, 1)},
        {90, monday_from(y, 9, 1)},    {100, monday_from(y, 10, 8)},
        {110, civil::date(y, 12, 25)}, {120, civil::date(y, 12, 26)},
    };
    std::map<std::int32_t, int> found;
    for (auto d = civil::date(y, 1, 1); d <= civil::date(y, 12, 31); d += days{1}) {
      year_month_day const ymd{d};
      auto const code =
          holday(y, static_cast<int>(unsigned{ymd.month()}), static_cast<int>(unsigned{ymd.day()}));
      if (code == 0) continue;
      ++found[code];
      // Checked first, since at() throws for a code the map lacks.
      ASSERT_TRUE(truth.contains(code)) << code;
      ASSERT_EQ(d, truth.at(code)) << "holiday " << code << " in " << y;
    }
    // The daily loop can't notice a holiday that never came up. Here found[code] yields 0 for it,
    // and the count of 1 fails.
    for (auto const& [code, day] : truth)
      ASSERT_EQ(found[code], 1) << "holiday " << code << " in " << y;
  }
}

TEST(HolidayName, SixteenCharactersEach) {
  constexpr std::array<char const*, 12> names = {
      "NEW YEARS DAY   ", "HERITAGE DAY    ", "GOOD FRIDAY     ", "EASTER SUNDAY   ",
      "EASTER MONDAY   ", "VICTORIA DAY    ", "DOMINION DAY    ", "CIVIC HOLIDAY   ",
      "LABOUR DAY      ", "THANKSGIVING DAY", "CHRISTMAS DAY   ", "BOXING DAY      ",
  };
  for (int n = 1; n <= 12; ++n) {
    auto const name = calendar::holiday_name(10 * n);
    EXPECT_EQ(std::string{name.first} + std::string{name.rest},
              names[static_cast<std::size_t>(n - 1)]);
    // The name comes in two parts cut at eight characters, even inside a word: "THANKSGI" and
    // "VING DAY".
    EXPECT_EQ(name.first.size(), 8u);
  }
}

}  // namespace
