// SPDX-License-Identifier: MIT
#pragma once
// The day of the week of a date between the years 1760 and 2100.

#include <cstdint>

namespace calendar {

// Weekday numbers: 1 = Sunday, 2 = Monday ... 7 = Saturday.
inline constexpr std::int16_t monday = 2;
inline constexpr std::int16_t saturday = 7;

// Works out the weekday number of day/month/year by the key-value method.
//   month: 1..12; year: 1760..2100 (the caller checks both);
//   day:   any value a 4-column answer can hold, -999..9999.
// A day beyond the month's end or below 1 counts on from the first of the
// month (3 = 31 February 2015, the weekday of 3 March). When the sum of the
// keys goes negative and is no multiple of 7, there is no weekday: weekday is
// then the negative remainder, -6..-1.
void dayofw(std::int16_t& weekday, std::int32_t const& day, std::int32_t const& month,
            std::int32_t const& year);

}  // namespace calendar
