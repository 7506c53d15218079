// SPDX-License-Identifier: MIT
// In-process baselines: a later change that slows a building block shows here.

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include <benchmark/benchmark.h>

#include "calendar/easter.h"
#include "calendar/holiday.h"
#include "calendar/weekday.h"
#include "console/line.h"
#include "console/reader.h"

namespace {

// Both ends are included, which makes 341 years. dayofw picks its century key by year / 100 - 17
// from five entries, so a year outside 1700..2199 would index past that table.
constexpr int first_year = 1760;
constexpr int last_year = 2100;

// Gives every month 31 days, so 31 February is visited too. dayofw and holday accept such days,
// and the count stays at 341 * 12 * 31 = 126852 calls, which the item counts below rely on.
void every_date(auto&& visit) {
  for (std::int32_t year = first_year; year <= last_year; ++year)
    for (std::int32_t month = 1; month <= 12; ++month)
      for (std::int32_t day = 1; day <= 31; ++day) visit(day, month, year);
}

void BM_DayofwEveryDate(benchmark::State& state) {
  for (auto _ : state) {
    every_date([](std::int32_t day, std::int32_t month, std::int32_t year) {
      std::int16_t weekday = 0;
      calendar::dayofw(weekday, day, month, year);
      // Nothing else uses the result, so without this the compiler could drop the work being
      // timed.
      benchmark::DoNotOptimize(weekday);
    });
  }
  state.SetItemsProcessed(state.iterations() * (last_year - first_year + 1) * 12 * 31);
}
BENCHMARK(BM_DayofwEveryDate);

// Times dayofw and holday together, because holday needs the weekday; the gap to
// BM_DayofwEveryDate is roughly the cost of holday alone.
void BM_HoldayEveryDate(benchmark::State& state) {
  for (auto _ : state) {
    every_date([](std::int32_t day, std::int32_t month, std::int32_t year) {
      std::int16_t weekday = 0;
      calendar::dayofw(weekday, day, month, year);
      std::int32_t code = 0;
      calendar::holday(code, weekday, month, day, year);
      benchmark::DoNotOptimize(code);
    });
  }
  state.SetItemsProcessed(state.iterations() * (last_year - first_year + 1) * 12 * 31);
}
BENCHMARK(BM_HoldayEveryDate);

void BM_EastdaEveryYear(benchmark::State& state) {
  for (auto _ : state) {
    for (std::int32_t year = first_year; year <= last_year; ++year) {
      std::int16_t day = 0;
      std::int16_t month = 0;
      calendar::eastda(day, month, year);
      benchmark::DoNotOptimize(day);
      benchmark::DoNotOptimize(month);
    }
  }
  state.SetItemsProcessed(state.iterations() * (last_year - first_year + 1));
}
BENCHMARK(BM_EastdaEveryYear);

// Counts the bytes and discards them, so the line benchmarks time the formatting with no real
// output, yet leave a result to keep.
struct NullScreen {
  std::size_t bytes = 0;
  void write(std::string_view line) { bytes += line.size(); }
  void flush() {}
};

// The longest line there is: the month legend's numbers.
void BM_LegendNumberLine(benchmark::State& state) {
  NullScreen screen;
  for (auto _ : state) {
    console::Block block{screen};
    // The 1 goes to column 8 and the 12 to columns 74-75, as in the dialogue's legend.
    for (std::int32_t i = 1; i <= 12; ++i) block.move_to(6 * i + 2).integer(i < 10 ? 1 : 2, i);
    block.end();
  }
  benchmark::DoNotOptimize(screen.bytes);
}
BENCHMARK(BM_LegendNumberLine);

void BM_DateLine(benchmark::State& state) {
  NullScreen screen;
  for (auto _ : state)
    console::Block{screen}
        .skip(33)
        .text("the ")
        .integer(2, 25)
        .text("-")
        .field(3, "Dec ")
        .text("-")
        .integer(4, 2015)
        .end();
  benchmark::DoNotOptimize(screen.bytes);
}
BENCHMARK(BM_DateLine);

// The same text from memory, over and over.
struct Repeating {
  std::string text;
  std::size_t at = 0;
  std::size_t read(std::span<char> buffer) {
    auto const n = std::min(buffer.size(), text.size() - at);
    std::memcpy(buffer.data(), text.data() + at, n);
    // Wraps to 0 after the last byte, so at stays below text.size() and a non-empty buffer gets at
    // least one byte. The text must not be empty, or this would divide by zero.
    at = (at + n) % text.size();
    return n;
  }
};

void BM_FieldRead(benchmark::State& state) {
  Repeating source{"2015\n"};
  // One read of the source hands over at most the 5 bytes of one line, so refilling is part of the
  // measured cost.
  console::Reader<Repeating, 4096> reader{source};
  for (auto _ : state) benchmark::DoNotOptimize(reader.field().value);
}
BENCHMARK(BM_FieldRead);

void BM_FieldReadSkippingALongLine(benchmark::State& state) {
  Repeating source{"2015" + std::string(static_cast<std::size_t>(state.range(0)), 'x') + "\n"};
  console::Reader reader{source};
  for (auto _ : state) benchmark::DoNotOptimize(reader.field().value);
  // With the argument 1 << 20 a line has 4 + 1048576 + 1 = 1048581 bytes, counted once for each
  // answer.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.text.size()));
}
BENCHMARK(BM_FieldReadSkippingALongLine)->Arg(1 << 20);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
