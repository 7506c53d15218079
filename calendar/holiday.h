// SPDX-License-Identifier: MIT
#pragma once
// The twelve holidays.

#include <cstdint>
#include <string_view>

namespace calendar {

// Holiday codes: 0 is no holiday, otherwise 10 * n for holiday n = 1..12.
inline constexpr std::int32_t no_holiday = 0;

// Finds the holiday that falls on day/month/year, or no_holiday.
//   weekday: the date's weekday number from dayofw (2 = Monday);
//   month:   1..12; year: 1760..2100;
//   day:     any value; a day the month does not have is no holiday.
void holday(std::int32_t& code, std::int16_t const& weekday, std::int32_t const& month,
            std::int32_t const& day, std::int32_t const& year);

// The name of a holiday in the two halves of 8 characters that the holiday
// line prints side by side, trailing blanks included:
//   holiday_name(110) == {"CHRISTMA", "S DAY   "}
struct HolidayName {
  std::string_view first;
  std::string_view rest;
};
HolidayName holiday_name(std::int32_t code);  // code: 10, 20 .. 120

}  // namespace calendar
