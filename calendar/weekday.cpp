// SPDX-License-Identifier: MIT
#include "calendar/weekday.h"

#include <array>

namespace calendar {
namespace {

// Month keys, indexed by the month key index 1..12. Entries 7 and 8 serve
// January and February of a leap year as well: each is one less than the
// common-year key of that month (July 0 = January 1 - 1, August 3 = February 4 - 1).
constexpr std::array<std::int16_t, 1 + 12> mon = {
    -1,  // no month 0
    1,  4, 4, 0, 2, 5, 0, 3, 6, 1, 4, 6,
};
static_assert(mon[7] == mon[1] - 1 && mon[8] == mon[2] - 1);

// Century keys for the centuries 17..21 (the year divided by 100).
constexpr int first_century = 17;
constexpr std::array<std::int16_t, 5> centry = {
    4,  // 1700-1799
    2,  // 1800-1899
    0,  // 1900-1999
    6,  // 2000-2099
    4,  // 2100
};

constexpr bool is_leap(std::int32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

void dayofw(std::int16_t& weekday, std::int32_t const& day, std::int32_t const& month,
            std::int32_t const& year) {
  auto const key_index = (month <= 2 && is_leap(year)) ? month + 6 : month;  // [1, 12]
  auto const century = year / 100;                                           // [17, 21]
  auto const two_digit_year = year - 100 * century;                          // [0, 99]

  // At most 24 + 6 + 9999 + 6 + 99 = 10134 and at least -999: it fits.
  auto const sum = static_cast<std::int16_t>(
      two_digit_year / 4 + mon[static_cast<std::size_t>(key_index)] + day +
      centry[static_cast<std::size_t>(century - first_century)] + two_digit_year);

  auto const remainder = static_cast<std::int16_t>(sum % 7);  // sign of the sum, [-6, 6]
  weekday = remainder == 0 ? saturday : remainder;
}

}  // namespace calendar
