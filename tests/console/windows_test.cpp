// SPDX-License-Identifier: MIT
// The Windows body on the real system: the standard handles turned, for a
// moment, to pipes of the test's own.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "console/internal/windows/read_rule.h"
#include "console/process.h"

namespace {

// A pipe put in place of one standard handle; the handle is restored when done.
class StandardHandleOnAPipe {
 public:
  explicit StandardHandleOnAPipe(DWORD which) : which_(which), before_(GetStdHandle(which)) {
    EXPECT_TRUE(CreatePipe(&read_, &write_, nullptr, 1 << 16));
    SetStdHandle(which_, which_ == STD_INPUT_HANDLE ? read_ : write_);
  }
  ~StandardHandleOnAPipe() {
    SetStdHandle(which_, before_);
    CloseHandle(read_);
    if (write_ != nullptr) CloseHandle(write_);
  }

  void put(std::string const& bytes) {
    DWORD written = 0;
    WriteFile(write_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
  void close_write_end() {
    CloseHandle(write_);
    write_ = nullptr;
  }
  std::string take() {
    std::string seen;
    DWORD waiting = 0;
    while (PeekNamedPipe(read_, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
      std::string chunk(waiting, '\0');
      DWORD got = 0;
      ReadFile(read_, chunk.data(), waiting, &got, nullptr);
      seen.append(chunk, 0, got);
    }
    return seen;
  }

 private:
  DWORD which_;
  HANDLE before_;
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

// The buffer holds 4,096 bytes as they go out, each line end two of them.
// Each step writes a text (or flushes, for none) and then finds exactly these
// bytes newly on the pipe: a line goes in whole once its CR LF fit, and
// nothing is handed over before the buffer must make room.
struct OutputStep {
  std::string text;  // written, or a flush when it is empty
  std::string newly_on_the_pipe;
};

struct OutputCase {
  char const* what;
  std::vector<OutputStep> steps;
};

std::string times(std::size_t count, std::string const& piece) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

std::string every_byte() {
  std::string bytes;
  for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
  return bytes;
}

std::string every_byte_as_it_goes_out() {
  std::string bytes;
  for (int c = 0; c < 256; ++c)
    bytes += c == '\n' ? std::string("\r\n") : std::string(1, static_cast<char>(c));
  return bytes;
}

std::vector<OutputCase> const output_cases = {
    {"lines that fit wait in the buffer",
     {{"first\n", ""}, {"second\n", ""}, {"", "first\r\nsecond\r\n"}}},
    {"4,095 bytes, then a line end that needs two",
     {{std::string(4095, 'a'), ""}, {"\n", std::string(4095, 'a')}, {"", "\r\n"}}},
    {"4,094 bytes, then a line end that fills the buffer",
     {{std::string(4094, 'a'), ""}, {"\n", ""}, {"z", std::string(4094, 'a') + "\r\n"}, {"", "z"}}},
    {"a text that fills the buffer once its line ends are CR LF",
     {{"x", ""}, {times(1024, "ab\n"), "x"}, {"", times(1024, "ab\r\n")}}},
    {"2,048 line ends alone fill it", {{times(2048, "\n"), ""}, {"", times(2048, "\r\n")}}},
    {"2,049 line ends go in two parts", {{times(2049, "\n"), times(2048, "\r\n")}, {"", "\r\n"}}},
    {"one line longer than the whole buffer",
     {{"a" + std::string(4095, 'b') + "c\n", "a" + std::string(4095, 'b')}, {"", "c\r\n"}}},
    {"only a line feed becomes CR LF: every byte",
     {{every_byte(), ""}, {"", every_byte_as_it_goes_out()}}},
    {"a carriage return of kal's own stays one", {{"a\r\n\r", ""}, {"", "a\r\r\n\r"}}},
};

// A fault that makes a write loop for ever fails by the test's timeout.
TEST(WindowsStandardOutput, EachLineEndReachesThePipeAsCarriageReturnAndLineFeed) {
  for (auto const& row : output_cases) {
    SCOPED_TRACE(row.what);
    StandardHandleOnAPipe out{STD_OUTPUT_HANDLE};
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      auto const& step = row.steps[i];
      if (step.text.empty()) {
        console::StandardOutput::flush();
      } else {
        console::StandardOutput::write(step.text);
      }
      EXPECT_EQ(out.take(), step.newly_on_the_pipe);
    }
  }
}

TEST(WindowsStandardInput, CtrlZIsTheEndOfTheInputWhereverItStands) {
  StandardHandleOnAPipe in{STD_INPUT_HANDLE};
  in.put(std::string("25\r\n1") + '\x1a' + "2\r\n");
  std::string buffer(64, '\0');
  EXPECT_EQ(console::StandardInput::read(buffer), 5U);
  EXPECT_EQ(buffer.substr(0, 5), "25\r\n1");
  in.put("2015\r\n");  // nothing after a Ctrl-Z is read, however much comes
  EXPECT_EQ(console::StandardInput::read(buffer), 0U);
}

// What a read of standard input brings, at a console as much as from a pipe or
// a file, and what kal makes of it. A real console gives some of these rows
// where Wine's gives others: Windows' ReadConsoleA leaves a Ctrl-Z in the line
// and says ERROR_OPERATION_ABORTED (995) when Ctrl-C cuts it short. Only that
// error, and only with no bytes, is read again: any other, on either side of
// it, is the end, or a read that stopped on it would be tried for ever.
struct ReadCase {
  char const* what;
  bool succeeded;
  std::string_view bytes;
  unsigned long error;
  console::system::ReadOutcome::Step step;
  std::size_t kept;
};

using enum console::system::ReadOutcome::Step;

constexpr unsigned long no_error = 0;
constexpr unsigned long aborted = 995;  // ERROR_OPERATION_ABORTED

constexpr ReadCase read_cases[] = {
    {"a line", true, "25\r\n", no_error, take, 4},
    {"part of a line", true, "2", no_error, take, 1},
    {"Ctrl-C cut the read short", true, "", aborted, read_again, 0},
    {"Ctrl-C cut it short, said as a failure", false, "", aborted, read_again, 0},
    {"nothing, and no Ctrl-C", true, "", no_error, end, 0},
    {"a broken pipe", false, "", 109, end, 0},
    {"ERROR_EA_ACCESS_DENIED, just below the abort", false, "", 994, end, 0},
    {"ERROR_IO_INCOMPLETE, just above it", false, "", 996, end, 0},
    {"ERROR_INTERNAL_ERROR, far above it", false, "", 1359, end, 0},
    {"the largest error there is", false, "", 0xffffffff, end, 0},
    {"nothing, with an error just above the abort", true, "", 996, end, 0},
    {"nothing, with an error just below it", true, "", 994, end, 0},
    {"Ctrl-Z then Enter", true, "\x1a\r\n", no_error, last, 0},
    {"Ctrl-Z within the line", true, "2\0325\r\n", no_error, last, 1},  // \032: Ctrl-Z
    {"Ctrl-Z at the end of what came", true, "25\x1a", no_error, last, 2},
    {"a file's bytes after its Ctrl-Z", true, "25\r\n\03212\r\n", no_error, last, 4},
    // Bytes are bytes, whatever the last error says.
    {"a line, with a stale abort", true, "25\r\n", aborted, take, 4},
    {"a line, with another stale error", true, "25\r\n", 996, take, 4},
};

TEST(WindowsReadRule, EachOutcomeIsTakenReadAgainOrTheEnd) {
  for (auto const& row : read_cases) {
    SCOPED_TRACE(row.what);
    auto const outcome = console::system::judge_read(row.succeeded, row.bytes, row.error);
    EXPECT_EQ(outcome.step, row.step);
    EXPECT_EQ(outcome.kept, row.kept);
  }
}

// The reads themselves, fed what each call gave: a console's Ctrl-C, an error,
// a Ctrl-Z in a file. `calls` are handed out in turn; a read that asks for
// more than the row gives gets "X", and the row's count of calls tells.
struct Call {
  bool succeeded;
  std::string_view bytes;  // what lies in the buffer; `got` is its size
  unsigned long error;
};

struct InputCase {
  char const* what;
  std::vector<Call> calls;
  std::vector<std::string_view> reads;  // what each read of kal's hands back; "" is the end
  std::size_t pauses;                   // waits before a read is tried again
  std::size_t held_back;                // read past a Ctrl-Z, for the next reader
};

std::vector<InputCase> const input_cases = {
    {"a line", {{true, "25\r\n", no_error}}, {"25\r\n"}, 0, 0},
    {"Ctrl-C cut the console's read short, then the line comes",
     {{false, "", aborted}, {true, "25\r\n", no_error}},
     {"25\r\n"},
     1,
     0},
    {"Ctrl-C's abort said with success, twice",
     {{true, "", aborted}, {true, "", aborted}, {true, "7\r\n", no_error}},
     {"7\r\n"},
     2,
     0},
    {"another error ends the input and is never tried again", {{false, "", 996}}, {""}, 0, 0},
    {"an error's count is no bytes", {{false, "25\r\n", no_error}}, {""}, 0, 0},
    {"bytes with a stale abort are bytes", {{true, "25\r\n", aborted}}, {"25\r\n"}, 0, 0},
    {"nothing, and no Ctrl-C: the end", {{true, "", no_error}}, {""}, 0, 0},
    {"the bytes past a Ctrl-Z are held back, and nothing more is read",
     {{true, "25\r\n\x1aREST\r\n", no_error}},
     {"25\r\n", "", ""},
     0,
     7},
    {"a Ctrl-Z first holds back itself", {{true, "\x1a", no_error}}, {"", ""}, 0, 1},
    {"two reads, the Ctrl-Z in the second",
     {{true, "25\r\n", no_error},
      {true,
       "12\x1a"
       "R",
       no_error}},
     {"25\r\n", "12", ""},
     0,
     2},
};

TEST(WindowsStandardInput, EachCallsOutcomeIsTakenTriedAgainOrTheEnd) {
  for (auto const& row : input_cases) {
    SCOPED_TRACE(row.what);
    console::system::InputState state;
    std::size_t calls = 0;
    std::size_t pauses = 0;
    auto const call = [&](std::span<char> into) {
      auto const given = calls < row.calls.size() ? row.calls[calls] : Call{true, "X", no_error};
      ++calls;
      given.bytes.copy(into.data(), into.size());
      return console::system::ReadCall{given.succeeded, given.bytes.size(), given.error};
    };
    for (auto const expected : row.reads) {
      std::string buffer(64, '\0');
      auto const got = console::system::read_input(buffer, state, call, [&] { ++pauses; });
      EXPECT_EQ(buffer.substr(0, got), expected);
    }
    EXPECT_EQ(calls, row.calls.size());
    EXPECT_EQ(pauses, row.pauses);
    EXPECT_EQ(state.held_back, row.held_back);
  }
}

}  // namespace
