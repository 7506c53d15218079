// SPDX-License-Identifier: MIT
#pragma once
// How a run starts and ends, and the real standard streams.
//
// Standard output keeps its text in a buffer that the signal handlers can
// write out at any instant: a line is copied first and counted after, and the
// main flow marks the moments when it is handing bytes to the descriptor, so
// a signal that falls into one waits until the count is true again. That way
// a signal never loses a finished line nor writes one twice.

#include <cstddef>
#include <span>
#include <string_view>

#include "console/reader.h"

namespace console {

// Standard output: full buffering, or line buffering on a terminal.
// All its state is the process's own, which the signal handlers share.
class StandardOutput {
 public:
  static void write(std::string_view bytes);
  static void flush();
};

// Standard input, unbuffered: the reader keeps the buffer.
class StandardInput {
 public:
  static std::size_t read(std::span<char> buffer);
  // Hands back the last `count` bytes read, where the input can seek, so
  // that whoever reads it next starts where kal stopped. A pipe or a
  // terminal keeps them.
  static void unread(std::size_t count);
};

// Installs the signal handlers (SIGFPE, SIGABRT, SIGINT, SIGTERM; an ignored
// SIGINT stays ignored), chooses the buffering of standard output and
// registers the ending routine. Call once, before any output.
void start();

// The normal end: standard output written out, then exit(status); or, when
// a write of standard output failed, a line on standard error that says why
// and exit(1).
[[noreturn]] void end(int status);

// Writes the failure report to standard error, writes out standard output
// and ends the run through abort().
[[noreturn]] void fail(Failure const& failure);

}  // namespace console
