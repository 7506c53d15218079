// SPDX-License-Identifier: MIT
#include "calendar/easter.h"

#include <array>
#include <cstddef>

namespace calendar {
namespace {

struct Date {
  std::int16_t day;
  std::int16_t month;
};

constexpr Date Mar(int day) { return {static_cast<std::int16_t>(day), 3}; }
constexpr Date Apr(int day) { return {static_cast<std::int16_t>(day), 4}; }

// Easter Sunday by golden number (rows, 1..19) and Sunday pointer (columns,
// 1..7). The Paschal full moons move a day between centuries, so the years
// before 1900 need a table of their own.
using EasterTable = std::array<std::array<Date, 7>, 19>;

// 1900-2199. Both tables are laid out to be read against a calendar.
// clang-format off
constexpr EasterTable easter = {{
    //  p = 1     p = 2     p = 3     p = 4     p = 5     p = 6     p = 7
    {Apr(16), Apr(17), Apr(18), Apr(19), Apr(20), Apr(21), Apr(15)},  //  1
    {Apr(9),  Apr(10), Apr(4),  Apr(5),  Apr(6),  Apr(7),  Apr(8)},   //  2
    {Mar(26), Mar(27), Mar(28), Mar(29), Mar(30), Mar(24), Mar(25)},  //  3
    {Apr(16), Apr(17), Apr(18), Apr(12), Apr(13), Apr(14), Apr(15)},  //  4
    {Apr(2),  Apr(3),  Apr(4),  Apr(5),  Apr(6),  Apr(7),  Apr(1)},   //  5
    {Apr(23), Apr(24), Apr(25), Apr(19), Apr(20), Apr(21), Apr(22)},  //  6
    {Apr(9),  Apr(10), Apr(11), Apr(12), Apr(13), Apr(14), Apr(15)},  //  7
    {Apr(2),  Apr(3),  Apr(4),  Mar(29), Mar(30), Mar(31), Apr(1)},   //  8
    {Apr(23), Apr(17), Apr(18), Apr(19), Apr(20), Apr(21), Apr(22)},  //  9
    {Apr(9),  Apr(10), Apr(11), Apr(12), Apr(6),  Apr(7),  Apr(8)},   // 10
    {Mar(26), Mar(27), Mar(28), Mar(29), Mar(30), Mar(31), Apr(1)},   // 11
    {Apr(16), Apr(17), Apr(18), Apr(19), Apr(20), Apr(14), Apr(15)},  // 12
    {Apr(9),  Apr(3),  Apr(4),  Apr(5),  Apr(6),  Apr(7),  Apr(8)},   // 13
    {Mar(26), Mar(27), Mar(28), Mar(29), Mar(23), Mar(24), Mar(25)},  // 14
    {Apr(16), Apr(17), Apr(11), Apr(12), Apr(13), Apr(14), Apr(15)},  // 15
    {Apr(2),  Apr(3),  Apr(4),  Apr(5),  Apr(6),  Mar(31), Apr(1)},   // 16
    {Apr(23), Apr(24), Apr(18), Apr(19), Apr(20), Apr(21), Apr(22)},  // 17
    {Apr(9),  Apr(10), Apr(11), Apr(12), Apr(13), Apr(14), Apr(8)},   // 18
    {Apr(2),  Apr(3),  Mar(28), Mar(29), Mar(30), Mar(31), Apr(1)},   // 19
}};
// clang-format on

// 1700-1899: each Paschal full moon falls a day earlier than above, so where
// the later moon fell on a Sunday, Easter comes a week sooner (in one column
// of each row but rows 6 and 17).
// clang-format off
constexpr EasterTable easter_before_1900 = {{
    //  p = 1     p = 2     p = 3     p = 4     p = 5     p = 6     p = 7
    {Apr(16), Apr(17), Apr(18), Apr(19), Apr(20), Apr(14), Apr(15)},  //  1
    {Apr(9),  Apr(3),  Apr(4),  Apr(5),  Apr(6),  Apr(7),  Apr(8)},   //  2
    {Mar(26), Mar(27), Mar(28), Mar(29), Mar(23), Mar(24), Mar(25)},  //  3
    {Apr(16), Apr(17), Apr(11), Apr(12), Apr(13), Apr(14), Apr(15)},  //  4
    {Apr(2),  Apr(3),  Apr(4),  Apr(5),  Apr(6),  Mar(31), Apr(1)},   //  5
    {Apr(23), Apr(24), Apr(25), Apr(19), Apr(20), Apr(21), Apr(22)},  //  6
    {Apr(9),  Apr(10), Apr(11), Apr(12), Apr(13), Apr(14), Apr(8)},   //  7
    {Apr(2),  Apr(3),  Mar(28), Mar(29), Mar(30), Mar(31), Apr(1)},   //  8
    {Apr(16), Apr(17), Apr(18), Apr(19), Apr(20), Apr(21), Apr(22)},  //  9
    {Apr(9),  Apr(10), Apr(11), Apr(5),  Apr(6),  Apr(7),  Apr(8)},   // 10
    {Mar(26), Mar(27), Mar(28), Mar(29), Mar(30), Mar(31), Mar(25)},  // 11
    {Apr(16), Apr(17), Apr(18), Apr(19), Apr(13), Apr(14), Apr(15)},  // 12
    {Apr(2),  Apr(3),  Apr(4),  Apr(5),  Apr(6),  Apr(7),  Apr(8)},   // 13
    {Mar(26), Mar(27), Mar(28), Mar(22), Mar(23), Mar(24), Mar(25)},  // 14
    {Apr(16), Apr(10), Apr(11), Apr(12), Apr(13), Apr(14), Apr(15)},  // 15
    {Apr(2),  Apr(3),  Apr(4),  Apr(5),  Mar(30), Mar(31), Apr(1)},   // 16
    {Apr(23), Apr(24), Apr(18), Apr(19), Apr(20), Apr(21), Apr(22)},  // 17
    {Apr(9),  Apr(10), Apr(11), Apr(12), Apr(13), Apr(7),  Apr(8)},   // 18
    {Apr(2),  Mar(27), Mar(28), Mar(29), Mar(30), Mar(31), Apr(1)},   // 19
}};
// clang-format on

// Days counted from the end of February: 1 March = 1, 1 April = 32.
constexpr int day_number(Date date) { return date.month == 3 ? date.day : 31 + date.day; }

constexpr bool rows_are_seven_consecutive_days(EasterTable const& table) {
  for (auto const& row : table) {
    int first = day_number(row[0]);
    int last = first;
    for (auto const cell : row) {
      first = day_number(cell) < first ? day_number(cell) : first;
      last = day_number(cell) > last ? day_number(cell) : last;
    }
    // Seven cells of different weekdays (see below) that span six days.
    if (last - first != 6) return false;
  }
  return true;
}

// In a year whose Sunday pointer is p, the Sundays from March on are the days
// whose number n has n mod 7 = (p + 4) mod 7.
constexpr bool cells_are_sundays_of_their_column(EasterTable const& table) {
  for (auto const& row : table)
    for (int p = 1; p <= 7; ++p)
      if (day_number(row[static_cast<std::size_t>(p - 1)]) % 7 != (p + 4) % 7) return false;
  return true;
}

// Good Friday and Easter Monday cross a month end only from 1 and 2 April
// and from 31 March; that needs every Easter within 22 March .. 25 April.
constexpr bool cells_lie_between_22_march_and_25_april(EasterTable const& table) {
  for (auto const& row : table)
    for (auto const cell : row)
      if (day_number(cell) < day_number(Mar(22)) || day_number(cell) > day_number(Apr(25)))
        return false;
  return true;
}

static_assert(rows_are_seven_consecutive_days(easter));
static_assert(rows_are_seven_consecutive_days(easter_before_1900));
static_assert(cells_are_sundays_of_their_column(easter));
static_assert(cells_are_sundays_of_their_column(easter_before_1900));
static_assert(cells_lie_between_22_march_and_25_april(easter));
static_assert(cells_lie_between_22_march_and_25_april(easter_before_1900));

// Sunday pointer for the Sunday remainder 0..6: 0 gives 1, r gives 8 - r.
constexpr std::array<std::int32_t, 7> shift = {1, 7, 6, 5, 4, 3, 2};

// The century correction of the Sunday remainder: each threshold that the
// year passes overrides the ones before it.
struct Correction {
  std::int32_t after_year;
  std::int32_t correction;
};
constexpr std::array<Correction, 8> corrections = {{
    {1599, 2},
    {1699, 1},
    {1799, 0},
    {1899, 6},
    {2099, 5},
    {2199, 4},
    {2299, 3},
    {2499, 2},
}};

}  // namespace

void eastda(std::int16_t& easter_day, std::int16_t& easter_month, std::int32_t const& year) {
  auto const golden_number = year % 19 + 1;  // [1, 19]

  std::int32_t correction = 0;  // [0, 6]
  for (auto const [after_year, value] : corrections)
    if (year > after_year) correction = value;

  auto const sunday_remainder = (year + year / 4 + correction) % 7;               // [0, 6]
  auto const sunday_pointer = shift[static_cast<std::size_t>(sunday_remainder)];  // [1, 7]

  auto const& table = year < 1900 ? easter_before_1900 : easter;
  auto const date = table[static_cast<std::size_t>(golden_number - 1)]
                         [static_cast<std::size_t>(sunday_pointer - 1)];
  easter_day = date.day;
  easter_month = date.month;
}

}  // namespace calendar
