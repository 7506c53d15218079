// SPDX-License-Identifier: MIT
#pragma once
// The date of Easter Sunday, read from stored tables.

#include <cstdint>

namespace calendar {

// Hands back Easter Sunday of year as a day of month and a month (3 or 4).
//   year: 1700..2199, which the tables cover; the program asks only for
//   1760..2100. The earliest date handed back is 22 March, the latest 25 April.
void eastda(std::int16_t& easter_day, std::int16_t& easter_month, std::int32_t const& year);

}  // namespace calendar
