// SPDX-License-Identifier: MIT
#include "console/line.h"

#include <gtest/gtest.h>

#include "console/fakes.h"

namespace {

// Each call starts with a fresh buffer and ends the line open, so the result is the bare field
// with no line feed. It is copied into a string before the local buffer is destroyed.
std::string integer(std::int32_t width, std::int32_t value) {
  console::LineBuffer line;
  line.integer(width, value);
  return std::string{line.end_open()};
}

TEST(IntegerField, RightJustifiedOrAsterisks) {
  struct Case {
    std::int32_t width, value;
    char const* shown;
  };
  // A minus sign takes a column like a digit: in width 2, -9 fits but -10 needs three and becomes
  // "**". Width 11 just holds the lowest 32-bit value, written as a subtraction because 2147483648
  // does not fit an int.
  constexpr Case cases[] = {
      {2, 5, " 5"},       {2, -5, "-5"},
      {2, 0, " 0"},       {2, 100, "**"},
      {2, -10, "**"},     {2, 99, "99"},
      {2, -9, "-9"},      {2, 9999, "**"},
      {2, -999, "**"},    {1, 1, "1"},
      {1, 9, "9"},        {1, 10, "*"},
      {1, -1, "*"},       {4, 1760, "1760"},
      {4, 2100, "2100"},  {4, 7, "   7"},
      {4, -999, "-999"},  {4, 10000, "****"},
      {4, -1000, "****"}, {11, -2147483647 - 1, "-2147483648"},
  };
  for (auto const& c : cases)
    EXPECT_EQ(integer(c.width, c.value), c.shown) << "width " << c.width << ", value " << c.value;
}

// The bars make the field edges visible. "Dec " loses its fourth character in width 3, the eight
// characters of "S DAY   " keep their trailing blanks, and "Mon" gets three blanks in front to
// fill six columns.
TEST(TextField, FirstCharactersOrRightJustified) {
  console::LineBuffer line;
  line.field(3, "Dec ");
  line.text("|");
  line.field(8, "S DAY   ");
  line.text("|");
  line.field(6, "Mon");
  EXPECT_EQ(line.end_line(), "Dec|S DAY   |   Mon\n");
}

TEST(LineBuffer, SkipsAndMovesPlaceBlanksOnlyBeforeSomething) {
  struct Case {
    char const* name;
    // Lambdas without captures convert to this plain function pointer, so each row can carry its
    // own steps.
    void (*build)(console::LineBuffer&);
    char const* line;
  };
  Case const cases[] = {
      {"skip then text",
       [](console::LineBuffer& l) {
         l.skip(3);
         l.text("x");
       },
       "   x\n"},
      {"skips add up",
       [](console::LineBuffer& l) {
         l.skip(2);
         l.skip(3);
         l.text("x");
       },
       "     x\n"},
      {"move counts from column 1",
       [](console::LineBuffer& l) {
         l.text("ab");
         // Two columns are used, so three blanks go in and x lands in column 6.
         l.move_to(6);
         l.text("x");
       },
       "ab   x\n"},
      {"move replaces a pending skip",
       [](console::LineBuffer& l) {
         l.text("a");
         l.skip(9);
         // The nine skipped columns are forgotten; one blank after the "a" brings x to column 3.
         l.move_to(3);
         l.text("x");
       },
       "a x\n"},
      {"move to the next column",
       [](console::LineBuffer& l) {
         l.text("ab");
         l.move_to(3);
         l.text("x");
       },
       "abx\n"},
      {"a trailing skip is dropped",
       [](console::LineBuffer& l) {
         l.field(3, "Jan ");
         l.skip(2);
       },
       "Jan\n"},
      {"a trailing move is dropped",
       [](console::LineBuffer& l) {
         l.text("a");
         l.move_to(40);
       },
       "a\n"},
      {"blanks of a field stay", [](console::LineBuffer& l) { l.field(8, "AY      "); },
       "AY      \n"},
      {"nothing placed", [](console::LineBuffer&) {}, "\n"},
  };
  for (auto const& c : cases) {
    console::LineBuffer line;
    c.build(line);
    EXPECT_EQ(line.end_line(), c.line) << c.name;
  }
}

// Ending a line, open or not, must clear its text, its pending skip and its column. The five
// skipped columns never show before the x, and move_to(3) counts from a new line, giving two
// blanks.
TEST(LineBuffer, NothingCarriesOverToTheNextLine) {
  console::LineBuffer line;
  line.text("abc");
  line.skip(5);
  EXPECT_EQ(line.end_open(), "abc");
  line.text("x");
  EXPECT_EQ(line.end_line(), "x\n");
  line.move_to(3);
  line.text("y");
  EXPECT_EQ(line.end_line(), "  y\n");
}

// The 200 characters offered must reach the capacity for this to hold; the one byte beyond it is
// the line feed, which a cut line still gets.
TEST(LineBuffer, TooLongALineIsCutNotOverrun) {
  console::LineBuffer line;
  for (int i = 0; i < 50; ++i) line.text("abcd");
  EXPECT_EQ(line.end_line().size(), console::LineBuffer::capacity + 1);
}

TEST(Block, OneWritePerLineAndAFlushAfterAnOpenLine) {
  fakes::Screen screen;
  console::Block{screen}.text(" ").end_line().end_line().skip(2).text("ok >").end_open();
  EXPECT_EQ(screen.writes, (std::vector<std::string>{" \n", "\n", "  ok >"}));
  EXPECT_EQ(screen.flushed, screen.text.size());

  console::Block{screen}.text("a").end();
  EXPECT_EQ(screen.writes.back(), "a\n");
  EXPECT_LT(screen.flushed, screen.text.size()) << "an ended line is not flushed";
}

TEST(MessageLine, OneBlankThenTheTextUnchanged) {
  fakes::Screen screen;
  console::write_message(screen, "  DAY is not 1 thru 31 ?? ");
  console::write_message(screen, "KAL Complete - press return to continue");
  EXPECT_EQ(screen.writes,
            (std::vector<std::string>{"   DAY is not 1 thru 31 ?? \n",
                                      " KAL Complete - press return to continue\n"}));
  // One blank and the message's 26 characters make 27; the line feed is the last byte.
  EXPECT_EQ(screen.writes[0].size(), 27u + 1);
}

}  // namespace
