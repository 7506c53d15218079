// SPDX-License-Identifier: MIT
#pragma once
// Independent reckonings for the calendar tests: the standard library's
// civil calendar and the anonymous Gregorian Easter algorithm. Nothing here
// comes from the program's tables.

#include <chrono>
#include <cstdint>

namespace civil {

using namespace std::chrono;

// Weekday number of the program: 1 = Sunday ... 7 = Saturday.
inline std::int16_t weekday_number(sys_days date) {
  return static_cast<std::int16_t>(weekday{date}.c_encoding() + 1);
}

inline sys_days date(int y, int m, int d) {
  return sys_days{year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)}};
}

// Easter Sunday (the "Meeus/Jones/Butcher" computation).
inline year_month_day easter(int y) {
  int const a = y % 19;
  int const b = y / 100;
  int const c = y % 100;
  int const d = b / 4;
  int const e = b % 4;
  int const f = (b + 8) / 25;
  int const g = (b - f + 1) / 3;
  int const h = (19 * a + b - d - g + 15) % 30;
  int const i = c / 4;
  int const k = c % 4;
  int const l = (32 + 2 * e + 2 * i - h - k) % 7;
  int const m = (a + 11 * h + 22 * l) / 451;
  int const month_number = (h + l - 7 * m + 114) / 31;
  int const day_number = (h + l - 7 * m + 114) % 31 + 1;
  return year{y} / month{static_cast<unsigned>(month_number)} /
         day{static_cast<unsigned>(day_number)};
}

}  // namespace civil
