// SPDX-License-Identifier: MIT
#pragma once
// The calls into the system that process.cpp makes, one body a platform:
// posix/system.cpp and windows/system.cpp, each of which provides what this
// declares and nothing more. Each platform's platform.h says how a line ends
// there, and what its handlers and the main flow share a count in.

#include <array>
#include <csignal>
#include <cstddef>
#include <span>
#include <string_view>

#include "platform.h"

namespace console::system {

// Handled in this order, so that each one's handler is in place before the
// next signal can find the run half started.
inline constexpr std::array handled_signals = {SIGFPE, SIGABRT, SIGINT, SIGTERM};

enum class Stream { output, error };

// What one write did.
struct Written {
  // The bytes it took: none when it must be tried again (interrupted, or a
  // full non-blocking descriptor, once it has waited for room).
  std::size_t bytes = 0;
  // It took nothing and never will: its bytes are lost.
  bool failed = false;
  // Why, in the system's own code (errno, GetLastError), when the loss is
  // one to tell; 0 when a pipe's reader has gone, which was the reader's
  // choice (and ends the run by SIGPIPE where that is at its default).
  unsigned long error = 0;
};

// One write of bytes (never empty). Safe in a signal handler.
Written write_once(Stream stream, std::string_view bytes);

// The system's own words for a write's error, on one line, in as much of
// `room` as they need. Not for a signal handler.
std::string_view error_text(unsigned long error, std::span<char> room);

bool is_terminal(Stream stream);

// One read of standard input into buffer: the bytes it brought, 0 at the end
// of the input (a read that fails counts as the end). It waits for bytes.
std::size_t read_stdin(std::span<char> buffer);

// Gives the last `count` bytes read back to standard input, where it can
// seek, so that whoever reads it next starts there.
void unread_stdin(std::size_t count);

// What every handler does, given the signal; `own_fault` when returning
// would only make the fault again.
using SignalHandler = void (*)(int signal, bool own_fault);

// Installs the handlers of handled_signals, in that order; each calls
// `on_signal`. A run started with interrupts ignored keeps ignoring them.
void install_handlers(SignalHandler on_signal);

// From here on no handled signal is acted on: the run has its one ending.
void block_signals();

// The end, now: no ending routine, no flush, nothing the runtime adds.
[[noreturn]] void exit_now(int status);

// The abnormal end, with no core file or crash dump: an answer that cannot
// be read is the user's slip, not a crash.
[[noreturn]] void abort_without_core();

// The abnormal end of a signal: SIGABRT's own default action.
[[noreturn]] void abort_run();

}  // namespace console::system
