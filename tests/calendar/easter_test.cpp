// SPDX-License-Identifier: MIT
#include "calendar/easter.h"

#include <gtest/gtest.h>

#include "calendar/civil.h"

namespace {

struct Easter {
  int day, month;
  friend bool operator==(Easter const&, Easter const&) = default;
  friend std::ostream& operator<<(std::ostream& os, Easter const& e) {
    return os << (e.month == 3 ? "March " : e.month == 4 ? "April " : "month? ") << e.day;
  }
};

Easter eastda(int year) {
  std::int16_t day = 0;
  std::int16_t month = 0;
  calendar::eastda(day, month, year);
  return {day, month};
}

TEST(Easter, KnownYears) {
  struct Case {
    int year;
    Easter easter;
    char const* why;
  };
  constexpr Case cases[] = {
      {2015, {5, 4}, "golden number 2, pointer 4"},
      {2024, {31, 3}, "the last day of March: Easter Monday is 1 April"},
      {2018, {1, 4}, "Good Friday falls on 30 March"},
      {1961, {2, 4}, "remainder 0, pointer 1"},
      {1972, {2, 4}, "remainder 0, pointer 1"},
      {2051, {2, 4}, "remainder 0, pointer 1"},
      {2013, {31, 3}, "year + 1 is a multiple of 19: golden number 19"},
      {2008, {23, 3}, "earliest of the later table"},
      {2038, {25, 4}, "latest of both tables"},
      {1899, {2, 4}, "correction 0"},
      {1900, {15, 4}, "correction 6"},
      {2000, {23, 4}, "correction still 6"},
      {2100, {28, 3}, "correction 5"},
      {1760, {6, 4}, "correction 1"},
      // We used to take the table of 1900-2199 for these years too, and
      // announced Easter a week late in 19 years of 1760-1899.
      {1761, {22, 3}, "the earliest Easter of all: once a week late, 29 March"},
      {1818, {22, 3}, "once a week late, 29 March"},
      {1893, {2, 4}, "once a week late, 9 April"},
  };
  for (auto const& c : cases) EXPECT_EQ(eastda(c.year), c.easter) << c.year << ": " << c.why;
}

TEST(Easter, EveryYearFrom1760To2100IsTheGregorianEaster) {
  using namespace std::chrono;
  for (int y = 1760; y <= 2100; ++y) {
    auto const truth = civil::easter(y);
    auto const got = eastda(y);
    ASSERT_EQ(got, (Easter{static_cast<int>(unsigned{truth.day()}),
                           static_cast<int>(unsigned{truth.month()})}))
        << y;
    ASSERT_EQ(civil::weekday_number(civil::date(y, got.month, got.day)), 1) << y << " not a Sunday";
  }
}

// The reckoning itself agrees with the anonymous algorithm on the whole span
// the tables cover, so a slip in a cell no program year reaches shows too.
TEST(Easter, EveryYearTheTablesCover) {
  for (int y = 1700; y <= 2199; ++y) {
    auto const truth = civil::easter(y);
    EXPECT_EQ(eastda(y), (Easter{static_cast<int>(unsigned{truth.day()}),
                                 static_cast<int>(unsigned{truth.month()})}))
        << y;
  }
}

}  // namespace
