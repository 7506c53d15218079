// SPDX-License-Identifier: MIT
#include "console/reader.h"

#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "console/fakes.h"

namespace console {
// It stands in namespace console so that argument-dependent lookup finds it when GoogleTest prints
// a Failure, also one inside a variant or an optional. The enumerators appear as their numbers.
std::ostream& operator<<(std::ostream& os, Failure const& f) {
  return os << "failure(operation " << static_cast<int>(f.operation) << ", cause "
            << static_cast<int>(f.cause) << ", layout " << static_cast<int>(f.layout) << ")";
}
}  // namespace console

namespace {

using console::Failure;
using Op = Failure::Operation;
using Cause = Failure::Cause;

using Outcome = std::variant<std::int32_t, Failure>;

constexpr Failure field_fails(Op op, Cause cause) {
  return {op, cause, Failure::Layout::integer_field};
}
constexpr Failure pause_fails(Op op, Cause cause) { return {op, cause, Failure::Layout::pause}; }

// The three ways a field fails: a character breaks the pattern, the input runs out within the
// field, or the end had already been met before the read began. After "25\n" the next read gives
// the second kind, since the end is first met there; after "2015" it gives the third, since
// looking for that line's end already met it.
constexpr auto bad = field_fails(Op::fmt, Cause::bad_character);
constexpr auto ends = field_fails(Op::fmt, Cause::end_of_input);
constexpr auto ended = field_fails(Op::read_start, Cause::end_of_input);

// A failure wins over the value, so the tests never compare a value that came with a failure.
template <class Reader>
Outcome field(Reader& reader) {
  auto const read = reader.field();
  if (read.failure) return *read.failure;
  return read.value;
}

struct FieldCase {
  char const* name;
  std::string input;
  Outcome first;   // the field read from the input
  // Compared only when the first read gives a number. The {} in rows that fail is therefore a
  // filler, the integer 0, and expects nothing.
  Outcome second;  // and the one after it
};

// Columns are counted before blanks are dropped: "   25" has only "   2" in its first four and
// reads 2, and "-9999" reads -999. A bad character is reported only if the four columns or a line
// end are reached, so "ab" at the end of the input is an end of file while "abcd" is a bad
// character. The nul row passes its length, since a string built from a plain literal would stop
// at the nul, and splits the literal so that the 2 is not read as part of the octal escape.
FieldCase const field_cases[] = {
    {"input ends at the next prompt", "25\n", 25, ends},
    {"empty line", "\n7\n", 0, 7},
    {"blanks only", "    \n7\n", 0, 7},
    {"comma first", ",5\n7\n", 0, 7},
    {"sign only", "-\n7\n", 0, 7},
    {"plus only", "+\n7\n", 0, 7},
    {"sign and blanks", "-   \n7\n", 0, 7},
    {"only four characters count", "   25\n7\n", 2, 7},
    {"the rest of the line is dropped", "12345\n7\n", 1234, 7},
    {"a blank inside is nothing", "2 5\n7\n", 25, 7},
    {"minus blank digit", "- 5\n7\n", -5, 7},
    {"plus", "+12\n7\n", 12, 7},
    {"comma ends the field", "7,3\n8\n", 7, 8},
    {"lowest", "-999\n7\n", -999, 7},
    {"highest", "9999\n7\n", 9999, 7},
    {"sign then four digits", "-9999\n7\n", -999, 7},
    {"letters", "ab\n7\n", bad, {}},
    {"letter after digits", "12x\n7\n", bad, {}},
    {"letter in fifth column is dropped", "1234x\n7\n", 1234, 7},
    {"tab", "\t5\n", bad, {}},
    {"sign after a digit", "1-\n", bad, {}},
    {"second sign", "+-1\n", bad, {}},
    {"nul byte",
     std::string("1\0"
                 "2\n",
                 4),
     bad,
     {}},
    {"high byte", "\xff\n", bad, {}},
    {"nothing at all", "", ends, {}},
    {"short last line, no line end", "12", ends, {}},
    {"bad character then the end", "ab", ends, {}},
    {"bad fourth character then the end", "abcd", bad, {}},
    {"four characters, no line end", "2015", 2015, ended},
    {"long last line, no line end", "20151", 2015, ended},
    {"comma on the last line, no line end", "7,", 7, ended},
    {"carriage return before the line end", "12\r\n7\r\n", 12, 7},
    {"empty line from another system", "\r\n7\n", 0, 7},
    {"four characters then carriage return", "1234\r\n7\n", 1234, 7},
    {"carriage return elsewhere is a character", "1\r2\n", bad, {}},
    {"carriage return at the very end", "1\r", ends, {}},
};

// The chunk limits what one read of the source gives, and the buffer size what the reader can
// hold; the smaller of the two decides where the input is split. The results must not depend on
// either.
template <std::size_t BufferSize>
void check_field_cases(std::size_t chunk) {
  for (auto const& c : field_cases) {
    fakes::Keyboard keyboard{c.input, chunk};
    console::Reader<fakes::Keyboard, BufferSize> reader{keyboard};
    EXPECT_EQ(field(reader), c.first)
        << c.name << " (chunk " << chunk << ", buffer " << BufferSize << ")";
    if (std::holds_alternative<std::int32_t>(c.first)) {
      EXPECT_EQ(field(reader), c.second) << c.name << ", next read";
    }
  }
}

TEST(FieldRead, Cases) { check_field_cases<64 * 1024>(1 << 20); }
TEST(FieldRead, CasesOneByteAtATime) { check_field_cases<64 * 1024>(1); }
// These buffers are shorter than a four-character field, so each such field needs several refills.
// With one byte of room, a carriage return and its line feed always arrive in separate reads.
TEST(FieldRead, CasesThroughATinyBuffer) {
  check_field_cases<1>(1 << 20);
  check_field_cases<2>(3);
  check_field_cases<3>(2);
}

// The field read as a pattern: of the first four characters before a line
// end or a comma, the ones that are not blanks must read [+-]?[0-9]*. Past a
// character that breaks the pattern, only a line end stops the four.
Outcome reading_of(std::string const& input) {
  // Needs at <= input.size(), as compare throws beyond that; at the size itself it compares
  // nothing and says no. A carriage return without a line feed after it is no line end.
  auto const line_end_at = [&](std::size_t at) {
    return input.compare(at, 1, "\n") == 0 || input.compare(at, 2, "\r\n") == 0;
  };
  std::string digits;
  bool negative = false;
  bool started = false;
  for (std::size_t at = 0; at < 4; ++at) {
    // Tested before anything else, so input that stops within the four columns is an end of file
    // even after good digits: "12" fails, "12\n" reads 12.
    if (at == input.size()) return ends;
    if (line_end_at(at) || input[at] == ',') break;
    char const c = input[at];
    // A blank uses up a column but leaves `started` alone, so a sign may still follow it: " -5"
    // reads -5.
    if (c == ' ') continue;
    if (!started && (c == '+' || c == '-')) {
      negative = c == '-';
    } else if (c >= '0' && c <= '9') {
      digits += c;
    } else {
      // A comma no longer ends the field here. "x," therefore runs on to the end of the input and
      // gives `ends`, where stopping at the comma would give `bad`.
      for (++at; at < 4 && !line_end_at(at); ++at)
        if (at == input.size()) return ends;
      return bad;
    }
    started = true;
  }
  // A field without digits is zero, and stoi would throw on an empty string. Four columns hold at
  // most 9999, so nothing overflows.
  auto const number = digits.empty() ? 0 : std::stoi(digits);
  return negative ? -number : number;
}

// The nine characters stand for the kinds the reader tells apart, and length five puts one past
// the fourth column. That makes 66,430 inputs, each checked against reading_of.
TEST(FieldRead, EveryShortAnswerReadsAsItsPattern) {
  constexpr std::string_view alphabet = " +-19,x\r\n";
  std::string input;
  for (int length = 0; length <= 5; ++length) {
    std::vector<std::size_t> digit(static_cast<std::size_t>(length), 0);
    for (bool more = true; more;) {
      input.clear();
      for (auto const d : digit) input += alphabet[d];
      fakes::Keyboard keyboard{input, 1};
      console::Reader reader{keyboard};
      ASSERT_EQ(field(reader), reading_of(input)) << testing::PrintToString(input);
      more = false;
      // Counts up like an odometer with its lowest digit first: with two digits, {8, 0} becomes
      // {0, 1}. When every digit wraps to 0, `more` stays false and this length is done; length 0
      // runs once, with empty input.
      for (auto& d : digit) {
        if (++d < alphabet.size()) {
          more = true;
          break;
        }
        d = 0;
      }
    }
  }
}

// Any byte value but the line feed, control characters, 0x7f and 0x80-0xff
// among them, in each column and after the fourth: read by the pattern, and
// never taken for a line end or for the end of the input.
TEST(FieldRead, EveryByteValueInEveryColumn) {
  for (int b = 0; b < 256; ++b) {
    // A line feed would end the answer early, and the next read would then not be the line with
    // the 7.
    if (b == '\n') continue;
    std::string const byte(1, static_cast<char>(b));
    for (std::string const& answer : {byte, "1" + byte, "12" + byte, "123" + byte, "1234" + byte}) {
      std::string const input = answer + "\n7\n";
      fakes::Keyboard keyboard{input};
      console::Reader reader{keyboard};
      auto const first = field(reader);
      ASSERT_EQ(first, reading_of(input)) << testing::PrintToString(input);
      if (std::holds_alternative<std::int32_t>(first)) {
        ASSERT_EQ(field(reader), Outcome{7}) << testing::PrintToString(input) << ", the next line";
      }
    }
  }
}

TEST(FieldRead, AfterTheEndEveryReadFailsAtItsStart) {
  fakes::Keyboard keyboard{"2015"};
  console::Reader reader{keyboard};
  EXPECT_EQ(field(reader), Outcome{2015});
  EXPECT_EQ(field(reader), Outcome{ended});
  EXPECT_EQ(reader.pause(), pause_fails(Op::read_start, Cause::end_of_input));
  // Counted once the end is known, so the read below must fail from the reader's own memory. At a
  // terminal, asking again could wait for more typing.
  auto const reads = keyboard.reads;
  EXPECT_EQ(field(reader), Outcome{ended});
  EXPECT_EQ(keyboard.reads, reads) << "the source is not asked again once it has ended";
}

TEST(FieldRead, AHugeLineIsSkippedThroughAFixedBuffer) {
  std::string input = "12" + std::string(10'000'000, 'x') + "\n34\n";
  fakes::Keyboard keyboard{input, 4096};
  console::Reader<fakes::Keyboard, 4096> reader{keyboard};
  EXPECT_EQ(field(reader), Outcome{bad}) << "x in the third column";

  input = "1234" + std::string(10'000'000, 'x') + "\n34\n";
  // Assigning the whole struct also sets its position and read count back to zero. A new reader
  // goes with it, since the first may still hold bytes of the old input.
  keyboard = {input, 4096};
  console::Reader<fakes::Keyboard, 4096> again{keyboard};
  EXPECT_EQ(field(again), Outcome{1234});
  // Reading 34 shows that the skip stopped right after the line feed.
  EXPECT_EQ(field(again), Outcome{34});
}

// No failure means the pause succeeded, whatever the line held. Unlike a field, it accepts a last
// line without a line end; only input with nothing in it fails.
TEST(PauseRead, Cases) {
  struct Case {
    char const* name;
    std::string input;
    std::optional<Failure> failure;
  };
  Case const cases[] = {
      {"empty line", "\n", std::nullopt},
      {"a number", "12\n", std::nullopt},
      {"a letter", "q\n", std::nullopt},
      {"a slash", "/\n", std::nullopt},
      {"last line without a line end", "abc", std::nullopt},
      {"carriage return line end", "\r\n", std::nullopt},
      {"nothing", "", pause_fails(Op::list_in, Cause::end_of_input)},
  };
  for (std::size_t chunk : {std::size_t{1}, std::size_t{1} << 20}) {
    for (auto const& c : cases) {
      fakes::Keyboard keyboard{c.input, chunk};
      console::Reader reader{keyboard};
      EXPECT_EQ(reader.pause(), c.failure) << c.name;
    }
  }
}

TEST(PauseRead, AnyByteValueIsPartOfTheLine) {
  for (int b = 0; b < 256; ++b) {
    if (b == '\n') continue;
    std::string const byte(1, static_cast<char>(b));
    for (std::string const& line : {byte, "5" + byte, byte + "5"}) {
      fakes::Keyboard keyboard{line + "\n7\n"};
      console::Reader reader{keyboard};
      ASSERT_EQ(reader.pause(), std::nullopt) << testing::PrintToString(line);
      ASSERT_EQ(field(reader), Outcome{7}) << testing::PrintToString(line) << ", the next line";
    }
    fakes::Keyboard last{byte};
    console::Reader reader{last};
    ASSERT_EQ(reader.pause(), std::nullopt) << "a last line of one byte " << b << ", no line end";
  }
}

// The second pause takes the empty line alone; if either took more or less than one line, the
// field would not read 5.
TEST(PauseRead, ConsumesExactlyOneLine) {
  fakes::Keyboard keyboard{"first line\n\n5\n"};
  console::Reader reader{keyboard};
  EXPECT_EQ(reader.pause(), std::nullopt);
  EXPECT_EQ(reader.pause(), std::nullopt);
  EXPECT_EQ(field(reader), Outcome{5});
}

TEST(PauseRead, LeavesWhatFollowsItsLineUnread) {
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
    fakes::Keyboard keyboard{"25\n12\r\n2015\n\r\nnext\nlines\n", chunk};
    console::Reader reader{keyboard};
    for (int answer = 0; answer < 3; ++answer) field(reader);
    EXPECT_EQ(reader.pause(), std::nullopt);
    // The reader may have taken more from the source than it used, so the place it has really
    // reached is the source's position less its unread bytes. With the largest chunk all 25 bytes
    // are fetched and 11 are unread, which gives 14, the start of "next".
    EXPECT_EQ(keyboard.text.substr(keyboard.at - reader.unread()), "next\nlines\n")
        << "chunk " << chunk;
  }
}

// The first pause succeeds and still remembers the end it met, so the second fails at read_start,
// not at list_in as a pause on empty input does.
TEST(PauseRead, ALastLineWithoutLineEndLeavesTheEndMarked) {
  fakes::Keyboard keyboard{"x"};
  console::Reader reader{keyboard};
  EXPECT_EQ(reader.pause(), std::nullopt);
  EXPECT_EQ(reader.pause(), pause_fails(Op::read_start, Cause::end_of_input));
}

}  // namespace
