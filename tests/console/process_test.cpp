// SPDX-License-Identifier: MIT
#include "console/process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace {

using console::StandardOutput;

// Runs `writes` in a child whose standard output is a pipe, and hands back
// what came through the pipe.
template <class Writes>
std::string through_a_pipe(Writes writes) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  std::fflush(nullptr);  // nothing of this process's own output goes with the child
  pid_t const child = fork();
  if (child == 0) {
    dup2(ends[1], 1);
    close(ends[0]);
    close(ends[1]);
    writes();
    std::exit(0);
  }
  close(ends[1]);
  std::string seen;
  char buffer[4096];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
    seen.append(buffer, static_cast<std::size_t>(n));
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return seen;
}

TEST(StandardOutput, LinesBeyondTheRoomLeftArriveWholeAndInOrder) {
  // A line that does not fit what is left of the buffer, then one longer
  // than the whole buffer.
  std::string const nearly_full(4000, 'a');
  std::string const line = std::string(199, 'b') + "\n";
  std::string const huge(10000, 'c');
  auto const seen = through_a_pipe([&] {
    StandardOutput::write(nearly_full);
    StandardOutput::write(line);
    StandardOutput::write(huge);
    StandardOutput::flush();
  });
  EXPECT_EQ(seen, nearly_full + line + huge);
}

}  // namespace
