// SPDX-License-Identifier: MIT
#pragma once
// The dialogue for one date: day, month and year asked for and checked, the
// date shown with its weekday, then the closing pause.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "calendar/holiday.h"
#include "calendar/weekday.h"
#include "console/line.h"
#include "console/reader.h"

namespace app {

// Month names, indexed 1..12; only the first three characters show.
inline constexpr std::array<std::string_view, 1 + 12> months = {
    "",                                              // no month 0
    "Jan ", "Feb ", "Mar ", "Apr ", "May ", "Jun ",  // 1..6
    "Jul ", "Aug ", "Sep ", "Oct ", "Nov ", "Dec ",  // 7..12
};

// The numbers under the month names in the legend, indexed 1..12.
inline constexpr std::array<std::int16_t, 1 + 12> nmonth = {
    0,  // no month 0
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
};

// Weekday stems, indexed by weekday number 1..7 and right-justified, so that
// with "day" after them every name ends in the same column.
inline constexpr std::array<std::string_view, 1 + 7> theday = {
    "",  // no weekday 0
    "     Sun", "     Mon", "    Tues", "  Wednes", "   Thurs", "     Fri", "   Satur",
};

// Runs the dialogue to the end of the closing pause. Hands back the failure
// of the first read that could not deliver its answer; nothing is written
// after it.
template <console::ByteSource Source, console::ByteSink Sink>
std::optional<console::Failure> converse(console::Reader<Source>& in, Sink& out);

namespace detail {

constexpr std::string_view month_name(std::int32_t month) {
  return months[static_cast<std::size_t>(month)];
}
constexpr std::string_view weekday_stem(std::int16_t weekday) {
  return theday[static_cast<std::size_t>(weekday)];
}

// The prompts start in column 27 and are left open for the answer.
template <console::ByteSink Sink>
void write_day_prompt(Sink& out) {
  console::Block{out}.skip(26).text("Enter the day   ( R 1-31 ) >").end_open();
}

template <console::ByteSink Sink>
void write_month_legend(Sink& out) {
  console::Block block{out};
  block.text(" ").end_line();
  block.end_line();
  for (std::int32_t i = 1; i <= 12; ++i) block.move_to(6 * i + 1).field(3, month_name(i));
  block.end_line();
  // Each number under the middle letter of its name; 10..12 take two columns.
  for (std::int32_t i = 1; i <= 12; ++i)
    block.move_to(6 * i + 2).integer(i < 10 ? 1 : 2, nmonth[static_cast<std::size_t>(i)]);
  block.end_line();
  block.end_line();
  block.skip(26).text("Enter the month ( R 1-12 ) >").end_open();
}

template <console::ByteSink Sink>
void write_year_prompt(Sink& out) {
  console::Block block{out};
  block.text(" ").end_line();
  block.skip(26).text("Enter the year  ( R 1760-2100 ) >").end_open();
}

template <console::ByteSink Sink>
void write_failure_line(Sink& out) {
  console::Block{out}.skip(14).text("[TOOLS]KAL Failed to determine day of week").end();
}

// The name in columns 36-51, its trailing blanks included.
template <console::ByteSink Sink>
void write_holiday(Sink& out, std::int32_t holiday) {
  auto const name = calendar::holiday_name(holiday);
  console::Block{out}.text(" ").move_to(36).field(8, name.first).field(8, name.rest).end();
}

template <console::ByteSink Sink>
void write_result(Sink& out, std::int32_t day, std::int32_t month, std::int32_t year,
                  std::int16_t weekday) {
  console::Block block{out};
  block.text(" ").end_line();
  block.end_line();
  block.end_line();
  block.skip(33).text("the ").integer(2, day).text("-").field(3, month_name(month));
  block.text("-").integer(4, year).end_line();
  block.end_line();
  block.skip(31).text("Occurs on a").field(8, weekday_stem(weekday)).text("day").end_line();
  block.end_line();
  block.end_line();
  block.end();
}

}  // namespace detail

template <console::ByteSource Source, console::ByteSink Sink>
std::optional<console::Failure> converse(console::Reader<Source>& in, Sink& out) {
  // Every way through ends with the closing message and the pause.
  auto const close = [&]() -> std::optional<console::Failure> {
    console::write_message(out, "KAL Complete - press return to continue");
    return in.pause();
  };

  detail::write_day_prompt(out);
  auto const day = in.field();
  if (day.failure) return day.failure;
  // Only a warning: the day is used as it was read.
  if (day.value < 1 || day.value > 31) console::write_message(out, "  DAY is not 1 thru 31 ?? ");

  detail::write_month_legend(out);
  auto const month = in.field();
  if (month.failure) return month.failure;
  if (month.value < 1 || month.value > 12) {
    console::write_message(out, "  MONTH is not 1 thru 12 ?? ");
    return close();
  }

  detail::write_year_prompt(out);
  auto const year = in.field();
  if (year.failure) return year.failure;
  if (year.value < 1760 || year.value > 2100) {
    // "tru", not "thru": the warning as kal has always written it, kept for
    // whatever reads kal's output; the README and the manual quote it so.
    console::write_message(out, "  YEAR is not 1760 tru 2100 ?? ");
    return close();
  }

  std::int16_t weekday = 0;
  calendar::dayofw(weekday, day.value, month.value, year.value);
  if (weekday < 0) {
    detail::write_failure_line(out);
    return close();
  }

  std::int32_t holiday = calendar::no_holiday;
  calendar::holday(holiday, weekday, month.value, day.value, year.value);
  if (holiday != calendar::no_holiday) detail::write_holiday(out, holiday);
  detail::write_result(out, day.value, month.value, year.value, weekday);
  return close();
}

}  // namespace app
