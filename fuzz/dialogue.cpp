// SPDX-License-Identifier: MIT
// Fuzzes the whole dialogue on arbitrary standard-input bytes. The bytes go
// into a memory file on descriptor 0, so the program's own standard input
// reads them.
//
// Properties, for every input: the screen is a sequence of lines that the
// layout allows, in the order the dialogue allows, with no line longer than
// 75 characters but a message line; a run that completes has passed through
// the closing message; a run whose read failed ends right after a prompt or
// after the closing message, where the reads are.

#include "app/dialogue.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <sys/mman.h>

#include "console/process.h"

namespace {

struct Screen {
  std::string text;
  void write(std::string_view bytes) {
    // Every write is one line, or a prompt.
    if (bytes.empty() || bytes.size() > 76) std::abort();
    text += bytes;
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
  if (!std::regex_match(screen.text, failure ? at_a_read : completed)) std::abort();
  return 0;
}
