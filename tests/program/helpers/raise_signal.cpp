// SPDX-License-Identifier: MIT
// A run of kal's console layer that raises a signal inside itself, where
// nothing outside could send it (on Windows: SIGFPE, SIGABRT and SIGTERM
// through the C runtime's raise).
//   raise_signal SIGFPE|SIGABRT|SIGTERM|SIGINT
// It writes a line to standard output, raises the signal, and would write
// another after it.
#include <csignal>
#include <cstdio>
#include <string_view>

#include "console/process.h"

namespace {

constexpr struct {
  std::string_view name;
  int number;
} signals[] = {{"SIGFPE", SIGFPE}, {"SIGABRT", SIGABRT}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};

}  // namespace

int main(int argc, char** argv) {
  int raised = 0;
  for (auto const& known : signals) {
    if (argc == 2 && argv[1] == known.name) raised = known.number;
  }
  if (raised == 0) {
    bool const help =
        argc == 2 && (argv[1] == std::string_view{"--help"} || argv[1] == std::string_view{"-h"});
    std::fputs("usage: raise_signal SIGFPE|SIGABRT|SIGTERM|SIGINT\n", help ? stdout : stderr);
    return help ? 0 : 2;
  }
  console::start();
  console::StandardOutput::write("a line before the signal\n");
  std::raise(raised);
  console::StandardOutput::write("a line after it\n");
  console::end(0);
}
