// SPDX-License-Identifier: MIT
#include "app/dialogue.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/fakes.h"

namespace {

// Answers one line per read, as a terminal does, and notes at each read
// whether everything written so far was on the screen.
struct Terminal {
  std::string typed;
  fakes::Screen* screen;
  std::size_t at = 0;
  std::vector<std::string> shown_at_reads;

  // Hands over at most one line, its newline included; a line longer than the buffer continues at
  // the next call. Once `typed` is used up it returns 0, which the reader takes as the end of the
  // input.
  std::size_t read(std::span<char> buffer) {
    // Cuts at the flushed length, so a prompt that was written but not yet flushed is missing from
    // the note and the prompt test fails.
    shown_at_reads.push_back(screen->text.substr(0, screen->flushed));
    std::size_t n = 0;
    while (at < typed.size() && n < buffer.size()) {
      buffer[n++] = typed[at];
      if (typed[at++] == '\n') break;
    }
    return n;
  }
};

struct Run {
  fakes::Screen screen;
  Terminal terminal;
  std::optional<console::Failure> failure;
};

Run converse(std::string typed) {
  Run run;
  run.terminal.typed = std::move(typed);
  run.terminal.screen = &run.screen;
  console::Reader reader{run.terminal};
  run.failure = app::converse(reader, run.screen);
  return run;
}

TEST(Dialogue, EachPromptShowsBeforeItsRead) {
  auto const run = converse("25\n12\n2015\n\n");
  ASSERT_FALSE(run.failure);
  auto const& shown = run.terminal.shown_at_reads;
  // Four reads are the day, the month, the year and the pause after the closing message. This has
  // to stop the test, because the indexing below relies on it.
  ASSERT_GE(shown.size(), 4u);
  auto const ends_with = [](std::string const& s, std::string_view tail) {
    return s.ends_with(tail);
  };
  EXPECT_TRUE(ends_with(shown[0], "Enter the day   ( R 1-31 ) >")) << shown[0];
  EXPECT_TRUE(ends_with(shown[1], "Enter the month ( R 1-12 ) >")) << shown[1];
  EXPECT_TRUE(ends_with(shown[2], "Enter the year  ( R 1760-2100 ) >")) << shown[2];
}

// The inputs take different ways through the dialogue: a holiday, a day out of range that still
// goes on to the month, a day so low that the weekday comes out as -4, and a month and a year out
// of range, of which the month ends the questions early.
TEST(Dialogue, WritesWholeLinesOfAtMost75Characters) {
  for (char const* typed :
       {"25\n12\n2015\n\n", "0\n3\n2015\n\n", "-10\n1\n2000\n\n", "5\n13\n\n", "5\n5\n1759\n\n"}) {
    auto const run = converse(typed);
    ASSERT_FALSE(run.failure) << typed;
    for (std::size_t i = 0; i < run.screen.writes.size(); ++i) {
      auto const& line = run.screen.writes[i];
      EXPECT_TRUE(line.ends_with('\n') || line.ends_with('>')) << typed << ": " << line;
      // 75 characters and the newline.
      EXPECT_LE(line.size(), 76u) << line;
    }
  }
}

// The read that first meets the end still fails as fmt; only reads after it would fail as
// read_start.
TEST(Dialogue, AFailedReadEndsTheDialogueAtOnce) {
  using enum console::Failure::Cause;
  // A bad character in the month, and the input's end at the month's prompt.
  for (auto const& [typed, cause] :
       {std::pair{"25\nab\n", bad_character}, std::pair{"25\n", end_of_input}}) {
    auto const run = converse(typed);
    ASSERT_TRUE(run.failure) << typed;
    EXPECT_EQ(run.failure->operation, console::Failure::Operation::fmt) << typed;
    EXPECT_EQ(run.failure->cause, cause) << typed;
    EXPECT_TRUE(run.screen.text.ends_with("Enter the month ( R 1-12 ) >"))
        << typed << ": nothing after the failed read";
  }
}

}  // namespace
