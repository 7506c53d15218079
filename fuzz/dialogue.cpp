// SPDX-License-Identifier: MIT
// Fuzzes the whole dialogue on arbitrary standard-input bytes. The bytes go
// into a memory file on descriptor 0, so the program's own standard input
// reads them.
//
// Properties, for every input: the screen is a sequence of lines that the
// layout allows, in the order the dialogue allows, with no line longer than
// 75 characters but a message line; a run that completes has passed through
// the closing message; a run whose read failed ends right after a prompt or
// after the closing message, where the reads are. A screen that breaks them
// is told before the abort: the first write that is none of the dialogue's
// texts (a changed prompt or holiday name), or else the order, and the screen.

#include "app/dialogue.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "console/process.h"

namespace {

struct Screen {
  std::string text;
  std::vector<std::string> writes;
  void write(std::string_view bytes) {
    // Every write is one line, or a prompt.
    if (bytes.empty() || bytes.size() > 76) std::abort();
    text += bytes;
    writes.emplace_back(bytes);
  }
  void flush() {}
};

std::string const day_prompt = std::string(26, ' ') + "Enter the day   \\( R 1-31 \\) >";
std::string const legend =
    " \n\n      Jan   Feb   Mar   Apr   May   Jun   Jul   Aug   Sep   Oct   Nov   Dec\n"
    "       1     2     3     4     5     6     7     8     9     10    11    12\n\n" +
    std::string(26, ' ') + "Enter the month \\( R 1-12 \\) >";
std::string const year_prompt =
    " \n" + std::string(26, ' ') + "Enter the year  \\( R 1760-2100 \\) >";
std::string const day_message = "   DAY is not 1 thru 31 \\?\\? \n";
std::string const month_message = "   MONTH is not 1 thru 12 \\?\\? \n";
std::string const year_message = "   YEAR is not 1760 tru 2100 \\?\\? \n";
std::string const failure_line =
    std::string(14, ' ') + "\\[TOOLS\\]KAL Failed to determine day of week\n";
std::string const closing = " KAL Complete - press return to continue\n";
std::string const holiday =
    std::string(35, ' ') +
    "(NEW YEARS DAY   |HERITAGE DAY    |GOOD FRIDAY     |EASTER SUNDAY   |EASTER MONDAY   |"
    "VICTORIA DAY    |DOMINION DAY    |CIVIC HOLIDAY   |LABOUR DAY      |THANKSGIVING DAY|"
    "CHRISTMAS DAY   |BOXING DAY      )\n";
std::string const result =
    " \n\n\n" + std::string(33, ' ') +
    "the ( [0-9]|-[1-9]|[1-9][0-9]|\\*\\*)-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-"
    "(17[6-9][0-9]|18[0-9][0-9]|19[0-9][0-9]|20[0-9][0-9]|2100)\n\n" +
    std::string(31, ' ') +
    "Occurs on a(     Sun|     Mon|    Tues|  Wednes|   Thurs|     Fri|   Satur)day\n\n\n\n";

std::string const up_to_year = day_prompt + "(" + day_message + ")?" + legend + year_prompt;
std::regex const completed{day_prompt + "(" + day_message + ")?" + legend + "(" + month_message +
                           "|" + year_prompt + "(" + year_message + "|" + failure_line + "|(" +
                           holiday + ")?" + result + "))" + closing};
// Where a read waits: after a prompt, or after the closing message.
std::regex const at_a_read{day_prompt + "|" + day_prompt + "(" + day_message + ")?" + legend + "|" +
                           up_to_year + "|" + day_prompt + "(" + day_message + ")?" + legend + "(" +
                           month_message + "|" + year_prompt + "(" + year_message + "|" +
                           failure_line + "|(" + holiday + ")?" + result + "))" + closing};

// Each text the dialogue writes at once, a line or a prompt: the layout cut
// after each line's end.
std::vector<std::regex> texts() {
  std::vector<std::regex> found;
  for (std::string const& layout : {day_prompt, legend, year_prompt, day_message, month_message,
                                    year_message, failure_line, closing, holiday, result}) {
    for (std::size_t begin = 0; begin < layout.size();) {
      std::size_t const end = std::min(layout.find('\n', begin), layout.size() - 1) + 1;
      found.emplace_back(layout.substr(begin, end - begin));
      begin = end;
    }
  }
  return found;
}

// The bytes as C would write them, a line a line where lines are wanted.
std::string visible(std::string const& bytes, bool lines) {
  std::string shown;
  for (char const c : bytes) {
    if (c == '\n') {
      shown += lines ? "\\n\n" : "\\n";
    } else if (c < ' ' || c > '~') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

[[noreturn]] void differs(Screen const& screen, bool failed) {
  std::fprintf(stderr, "fuzz_dialogue: the screen is not one that a run which %s shows.\n",
               failed ? "stops at a read" : "completes");
  static std::vector<std::regex> const known = texts();
  std::size_t n = 0;
  while (n < screen.writes.size() &&
         std::any_of(known.begin(), known.end(), [&](std::regex const& text) {
           return std::regex_match(screen.writes[n], text);
         }))
    ++n;
  if (n < screen.writes.size())
    std::fprintf(stderr,
                 "Write %zu, \"%s\", is none of the dialogue's texts in fuzz/dialogue.cpp.\n",
                 n + 1, visible(screen.writes[n], false).c_str());
  else
    std::fprintf(stderr,
                 "Each write is one of the dialogue's texts, in an order it never shows.\n");
  std::fprintf(stderr, "The screen shown:\n%s\n", visible(screen.text, true).c_str());
  std::fprintf(stderr,
               "To replay it: fuzz_dialogue FILE, the crash- file libFuzzer names below.\n");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  static int const input = [] {
    int const fd = memfd_create("standard-input", 0);
    if (fd < 0 || dup2(fd, 0) < 0) std::abort();
    return fd;
  }();
  if (ftruncate(input, 0) != 0 || pwrite(input, data, size, 0) != static_cast<ssize_t>(size) ||
      lseek(0, 0, SEEK_SET) != 0)
    std::abort();

  console::StandardInput keyboard;
  Screen screen;
  console::Reader reader{keyboard};
  auto const failure = app::converse(reader, screen);
  if (!std::regex_match(screen.text, failure ? at_a_read : completed))
    differs(screen, failure.has_value());
  return 0;
}
