// SPDX-License-Identifier: MIT
#include "calendar/holiday.h"

#include <array>
#include <cstddef>

#include "calendar/easter.h"
#include "calendar/weekday.h"

namespace calendar {
namespace {

// Each code is ten times the holiday's index in hol1 and hol2, so a new holiday needs its entry at
// the same place in both tables.
enum Code : std::int32_t {
  new_years_day = 10,
  heritage_day = 20,
  good_friday = 30,
  easter_sunday = 40,
  easter_monday = 50,
  victoria_day = 60,
  dominion_day = 70,
  civic_holiday = 80,
  labour_day = 90,
  thanksgiving_day = 100,
  christmas_day = 110,
  boxing_day = 120,
};

// Names in two halves of 8 characters, indexed by code / 10. Whole, for a
// search (a change to one is a change to each place CONTRIBUTING.md names):
//   NEW YEARS DAY, HERITAGE DAY, GOOD FRIDAY, EASTER SUNDAY,
//   EASTER MONDAY, VICTORIA DAY, DOMINION DAY, CIVIC HOLIDAY,
//   LABOUR DAY, THANKSGIVING DAY, CHRISTMAS DAY, BOXING DAY.
constexpr std::array<std::string_view, 1 + 12> hol1 = {
    "",  // no holiday
    "NEW YEAR", "HERITAGE", "GOOD FRI", "EASTER S", "EASTER M", "VICTORIA",
    "DOMINION", "CIVIC HO", "LABOUR D", "THANKSGI", "CHRISTMA", "BOXING D",
};
// The halves are joined with nothing between them, so a blank between two words must be stored
// here or in hol1: "HERITAGE" and " DAY    ".
constexpr std::array<std::string_view, 1 + 12> hol2 = {
    "",  // no holiday
    "S DAY   ", " DAY    ", "DAY     ", "UNDAY   ", "ONDAY   ", " DAY    ",
    " DAY    ", "LIDAY   ", "AY      ", "VING DAY", "S DAY   ", "AY      ",
};

// Starts at 1 because entry 0 is empty. The check runs at compile time, so a name of the wrong
// length stops the build.
constexpr bool all_eight_characters(std::array<std::string_view, 1 + 12> const& names) {
  for (std::size_t n = 1; n < names.size(); ++n)
    if (names[n].size() != 8) return false;
  return true;
}
static_assert(all_eight_characters(hol1) && all_eight_characters(hol2));

struct FixedDate {
  std::int32_t month;
  std::int32_t day;
  Code code;
};
// These count on whatever weekday they fall; none moves to a Monday.
constexpr std::array<FixedDate, 4> fixed_dates = {{
    {1, 1, new_years_day},
    {7, 1, dominion_day},
    {12, 25, christmas_day},
    {12, 26, boxing_day},
}};

// The Monday holidays: the Monday among seven days of a month.
struct MondaySpan {
  std::int32_t month;
  // The span runs from first_day to first_day + 6. Seven days in a row hold exactly one Monday, so
  // 1 means the first Monday of the month and 8 the second.
  std::int32_t first_day;
  Code code;
};
constexpr std::array<MondaySpan, 5> monday_spans = {{
    {2, 18, heritage_day},
    {5, 18, victoria_day},
    {8, 1, civic_holiday},
    {9, 1, labour_day},
    {10, 8, thanksgiving_day},
}};

// Expects a date in March or April and compares it with Easter Sunday, then with the Monday and
// the Friday derived from it.
std::int32_t easter_holiday(std::int32_t month, std::int32_t day, std::int32_t year) {
  std::int16_t easter_day = 0;
  std::int16_t easter_month = 0;
  eastda(easter_day, easter_month, year);
  if (day == easter_day && month == easter_month) return easter_sunday;

  // Easter lies within 22 March .. 25 April, so the Monday leaves its month
  // only from 31 March and the Friday only from 1 and 2 April.
  std::int32_t monday_day = easter_day + 1;
  std::int32_t monday_month = easter_month;
  // Easter on 31 March 2013 gives 32, which becomes 1 April.
  if (monday_day == 32) {
    monday_day = 1;
    monday_month += 1;
  }
  if (day == monday_day && month == monday_month) return easter_monday;

  std::int32_t friday_day = easter_day - 2;
  std::int32_t friday_month = easter_month;
  // Easter on 1 April 2018 gives -1, which becomes 30 March; 2 April gives 0 and so 31 March. The
  // 31 is the length of March, the only month reached this way.
  if (friday_day <= 0) {
    friday_day += 31;
    friday_month -= 1;
  }
  if (day == friday_day && month == friday_month) return good_friday;
  return no_holiday;
}

std::int32_t classify(std::int16_t weekday, std::int32_t month, std::int32_t day,
                      std::int32_t year) {
  // A shortcut: no table below has an entry for November, and one added there would not be found
  // while this line stands.
  if (month == 11) return no_holiday;

  for (auto const& fixed : fixed_dates)
    if (month == fixed.month && day == fixed.day) return fixed.code;

  // Returns for the whole of both months, so a Monday span in March or April would never be
  // reached. Other months skip the Easter lookup.
  if (month == 3 || month == 4) return easter_holiday(month, day, year);

  if (weekday != monday) return no_holiday;
  // Monday 12 October 2015 lies within 8..14, so it gives thanksgiving_day.
  for (auto const& span : monday_spans)
    if (month == span.month && day >= span.first_day && day <= span.first_day + 6) return span.code;
  return no_holiday;
}

}  // namespace

void holday(std::int32_t& code, std::int16_t const& weekday, std::int32_t const& month,
            std::int32_t const& day, std::int32_t const& year) {
  // Always assigns, so the caller's earlier value of code does not matter.
  code = classify(weekday, month, day, year);
}

HolidayName holiday_name(std::int32_t code) {
  // 110 / 10 = 11 selects the two halves of CHRISTMAS DAY. The code is not checked here, so it
  // must be one that holday hands out; no_holiday gives two empty halves.
  auto const n = static_cast<std::size_t>(code / 10);
  return {hol1[n], hol2[n]};
}

}  // namespace calendar
