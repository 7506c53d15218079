// SPDX-License-Identifier: MIT
#include "console/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "console/internal/system.h"

namespace {

using console::StandardOutput;

// What a child said on one descriptor, and how it ended.
struct Ending {
  std::string said;
  int status;  // the exit status; -1 for an end by a signal
  bool operator==(Ending const&) const = default;
};

// Runs `body` in a child whose descriptor `fd` is a pipe; `body` ends the child.
template <class Body>
Ending in_a_child(int fd, Body body) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  std::fflush(nullptr);  // nothing of this process's own output goes with the child
  pid_t const child = fork();
  if (child == 0) {
    dup2(ends[1], fd);
    close(ends[0]);
    close(ends[1]);
    body();
  }
  close(ends[1]);
  std::string seen;
  char buffer[4096];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
    seen.append(buffer, static_cast<std::size_t>(n));
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return {seen, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// What `writes` put through standard output, a pipe.
template <class Writes>
std::string through_a_pipe(Writes writes) {
  auto const ending = in_a_child(1, [&] {
    writes();
    std::exit(0);
  });
  EXPECT_EQ(ending.status, 0);
  return ending.said;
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

// A child that writes a line and ends normally, its standard output set up
// by `place`: what it said on standard error, and its status.
template <class Place>
Ending ending_with_output(Place place) {
  return in_a_child(2, [&] {
    place();
    StandardOutput::write("a line\n");
    console::end(0);
  });
}

void output_to(char const* path) {
  int const fd = open(path, O_WRONLY);
  dup2(fd, 1);
  close(fd);
}

// A pipe whose reader has gone, with SIGPIPE ignored as a parent may leave it.
void output_to_a_pipe_nobody_reads() {
  signal(SIGPIPE, SIG_IGN);
  int ends[2];
  if (pipe(ends) != 0) _exit(99);
  close(ends[0]);
  dup2(ends[1], 1);
  close(ends[1]);
}

TEST(SystemWords, StrerrorsWordsCutToTheRoomGiven) {
  std::string room(64, '#');
  std::string const words = std::strerror(ENOSPC);
  EXPECT_EQ(console::system::error_text(ENOSPC, room), words);
  EXPECT_EQ(console::system::error_text(ENOSPC, std::span(room).first(8)), words.substr(0, 8));
}

TEST(NormalEnd, AFailedWriteOfStandardOutputIsToldAndEndsWithStatusOne) {
  std::string const told = "kal: cannot write standard output: ";
  EXPECT_EQ(ending_with_output([] { output_to("/dev/null"); }), (Ending{"", 0}));
  EXPECT_EQ(ending_with_output([] { output_to("/dev/full"); }),
            (Ending{told + std::strerror(ENOSPC) + "\n", 1}));
  EXPECT_EQ(ending_with_output([] { close(1); }), (Ending{told + std::strerror(EBADF) + "\n", 1}));
  // The reader chose to go: nothing is told, and the status stands.
  EXPECT_EQ(ending_with_output(output_to_a_pipe_nobody_reads), (Ending{"", 0}));
}

}  // namespace
