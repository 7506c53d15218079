// SPDX-License-Identifier: MIT
// The Windows body on the real system: the standard handles turned, for a
// moment, to pipes of the test's own.
#include <windows.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "console/process.h"
#include "console/windows/read_rule.h"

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

TEST(WindowsStandardOutput, EachLineEndReachesThePipeAsCarriageReturnAndLineFeed) {
  StandardHandleOnAPipe out{STD_OUTPUT_HANDLE};
  // A line that does not fit what is left of the buffer once its line ends
  // are two bytes each, then one longer than the whole buffer.
  std::string const nearly_full(4090, 'a');
  console::StandardOutput::write(nearly_full);
  console::StandardOutput::write("b\n\n");
  console::StandardOutput::write(std::string(5000, '\n'));
  console::StandardOutput::flush();
  std::string expected = nearly_full + "b\r\n\r\n";
  for (int i = 0; i < 5000; ++i) expected += "\r\n";
  EXPECT_EQ(out.take(), expected);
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
// and says ERROR_OPERATION_ABORTED when Ctrl-C cuts it short.
struct ReadCase {
  char const* what;
  bool succeeded;
  std::string_view bytes;
  bool aborted;
  console::system::ReadOutcome::Step step;
  std::size_t kept;
};

using enum console::system::ReadOutcome::Step;

constexpr ReadCase read_cases[] = {
    {"a line", true, "25\r\n", false, take, 4},
    {"part of a line", true, "2", false, take, 1},
    {"Ctrl-C cut the read short", true, "", true, read_again, 0},
    {"Ctrl-C cut it short, said as a failure", false, "", true, read_again, 0},
    {"nothing, and no Ctrl-C", true, "", false, end, 0},
    {"a broken pipe or another error", false, "", false, end, 0},
    {"Ctrl-Z then Enter", true, "\x1a\r\n", false, last, 0},
    {"Ctrl-Z within the line", true, "2\0325\r\n", false, last, 1},  // \032: Ctrl-Z
    {"Ctrl-Z at the end of what came", true, "25\x1a", false, last, 2},
    {"a file's bytes after its Ctrl-Z", true, "25\r\n\03212\r\n", false, last, 4},
    // Bytes are bytes, whatever the last error says.
    {"a line, with a stale abort", true, "25\r\n", true, take, 4},
};

TEST(WindowsReadRule, EachOutcomeIsTakenReadAgainOrTheEnd) {
  for (auto const& row : read_cases) {
    SCOPED_TRACE(row.what);
    auto const outcome = console::system::judge_read(row.succeeded, row.bytes, row.aborted);
    EXPECT_EQ(outcome.step, row.step);
    EXPECT_EQ(outcome.kept, row.kept);
  }
}

}  // namespace
