// SPDX-License-Identifier: MIT
// The Windows body on the real system: the standard handles turned, for a
// moment, to pipes of the test's own.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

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

}  // namespace
