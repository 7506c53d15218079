// SPDX-License-Identifier: MIT
// How a run starts and ends, on every platform: standard output's buffer and
// its invariant, the signal lines, the ending routine and the failure report.
// The calls into the system are internal/system.h's.
#include "console/process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "console/internal/system.h"
#include "console/report.h"

namespace console {
namespace {

using system::SharedCount;
using system::Stream;

// Standard output's buffer, shared by the main flow and the signal handlers.
//   [0, written)       handed to the descriptor
//   [written, filled)  finished lines still to be written out
//   [filled, ...)      free; a line is copied here before filled counts it
// Its line ends are the platform's already.
struct Output {
  std::array<char, 4096> bytes{};
  SharedCount filled;
  SharedCount written;
  // Set while the main flow writes out or moves the counts: a signal that
  // comes then is only noted in `deferred` and handled when the flow is done.
  volatile std::sig_atomic_t busy = 0;
  volatile std::sig_atomic_t deferred = 0;
  volatile std::sig_atomic_t shown = 0;  // the deferred signal whose line is out
  bool line_buffered = false;
  // Why text was first lost, in the system's code; 0 while none is. Told at
  // the normal end, which it turns into a failure.
  unsigned long lost = 0;
};
constinit Output output;
static_assert(std::tuple_size_v<decltype(Output::bytes)> <= SharedCount::max,
              "a count spans the whole buffer");

constinit bool ended = false;  // the ending routine has done its work

constexpr bool plain_line_ends = system::line_end == "\n";

// What `text` takes once its line ends are the platform's.
constexpr std::size_t stored_size(std::string_view text) {
  if constexpr (plain_line_ends) {
    return text.size();
  } else {
    auto const lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return text.size() + lines * (system::line_end.size() - 1);
  }
}

// Copies as much of the front of `text` as `room` holds, line ends made the
// platform's, and takes it off `text`: the bytes stored.
std::size_t store(char* to, std::size_t room, std::string_view& text) {
  if constexpr (plain_line_ends) {
    auto const size = std::min(text.size(), room);
    std::memcpy(to, text.data(), size);
    text.remove_prefix(size);
    return size;
  } else {
    std::size_t stored = 0;
    for (; !text.empty(); text.remove_prefix(1)) {
      auto const piece = text.front() == '\n' ? system::line_end : text.substr(0, 1);
      if (piece.size() > room - stored) break;
      std::memcpy(to + stored, piece.data(), piece.size());
      stored += piece.size();
    }
    return stored;
  }
}

void write_all(Stream stream, std::string_view bytes) {
  while (!bytes.empty()) {
    auto const written = system::write_once(stream, bytes);
    if (written.failed) return;  // standard error has nowhere to tell of it
    bytes.remove_prefix(written.bytes);
  }
}

// Standard error's text, line ends made the platform's. Safe in a signal handler.
void write_text(Stream stream, std::string_view text) {
  if constexpr (plain_line_ends) {
    write_all(stream, text);
  } else {
    std::array<char, 64> piece;
    while (!text.empty())
      write_all(stream, {piece.data(), store(piece.data(), piece.size(), text)});
  }
}

// Hands [written, filled) to standard output. Safe in a signal handler.
// A signal deferred meanwhile stops it with the counts true, so that the
// signal's ending writes out the rest.
void write_out() {
  for (;;) {
    auto const from = output.written.load();
    auto const to = output.filled.load();
    if (from == to || output.deferred != 0) return;
    auto const written =
        system::write_once(Stream::output, {output.bytes.data() + from, to - from});
    // A failed write drops its text, and the dialogue goes on.
    if (written.failed && output.lost == 0) output.lost = written.error;
    output.written.store(written.failed ? to : from + written.bytes);
  }
}

constexpr std::string_view signal_line(int signal) {
  switch (signal) {
    case SIGINT: return "Interrupt\n";
    case SIGTERM: return "Killed\n";
    case SIGFPE: return "Floating Exception\n";
    default: return "IOT Trap\n";
  }
}

// The end of a run by a signal: its line, standard output written out, and
// exit status 1 or an abnormal end. Only async-signal-safe calls.
[[noreturn]] void end_by_signal(int signal) {
  system::block_signals();  // one signal, one line
  output.deferred = 0;      // this is that ending: write out all the rest
  // A signal whose line is out already is the one that ends the run.
  if (output.shown != 0) {
    signal = output.shown;
  } else {
    write_text(Stream::error, signal_line(signal));
  }
  write_out();
  if (signal == SIGINT || signal == SIGTERM) system::exit_now(1);
  system::abort_run();
}

void drain() {
  output.busy = 1;
  write_out();
  if (output.written.load() == output.filled.load()) {
    output.filled.store(0);
    output.written.store(0);
  }
  output.busy = 0;
  if (int const signal = output.deferred; signal != 0) end_by_signal(signal);
}

extern "C" void ending_routine() {
  // Every ending runs this once; the mark holds should anything call it again.
  if (ended) return;  // GCOVR_EXCL_BR_LINE: no ending calls it twice
  ended = true;
  drain();
}

// One line on standard error: standard output lost text, and the system's reason.
void tell_lost(unsigned long error) {
  constexpr std::string_view opening = "kal: cannot write standard output: ";
  std::array<char, 256> line;
  std::memcpy(line.data(), opening.data(), opening.size());
  auto const room = std::span(line).subspan(opening.size(), line.size() - opening.size() - 1);
  auto const size = opening.size() + system::error_text(error, room).size();
  line[size] = '\n';
  write_text(Stream::error, {line.data(), size + 1});
}

}  // namespace

// What every handler does, on every platform: handed to the system's handlers
// as they are installed. Named here, outside the unnamed namespace, so that
// the tools that step through kal find it by its name.
void on_signal(int signal, bool own_fault);

void on_signal(int signal, bool own_fault) {
  // An own fault cannot wait: returning would repeat it. Any other signal
  // waits while bytes are being handed over, so that none goes out twice;
  // its line shows at once, as a write that waits on a full pipe may not
  // return until someone reads it.
  if (output.busy != 0 && !own_fault) {
    if (output.deferred == 0) {
      output.deferred = signal;
      // The flow it returns to may be about to read errno, which the write sets.
      int const saved_errno = errno;
      write_text(Stream::error, signal_line(signal));
      errno = saved_errno;
      output.shown = signal;
    }
    return;
  }
  end_by_signal(signal);
}

void StandardOutput::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // A line goes into the buffer whole, so that a signal writes out whole
    // lines; one longer than the whole buffer goes in parts.
    if (stored_size(bytes) > output.bytes.size() - output.filled.load()) drain();
    auto const filled = output.filled.load();
    auto const stored = store(output.bytes.data() + filled, output.bytes.size() - filled, bytes);
    output.filled.store(filled + stored);  // the line counts only once it is whole
  }
  if (output.line_buffered) drain();
}

void StandardOutput::flush() { drain(); }

std::size_t StandardInput::read(std::span<char> buffer) { return system::read_stdin(buffer); }

void StandardInput::unread(std::size_t count) { system::unread_stdin(count); }

void start() {
  system::install_handlers(on_signal);
  output.line_buffered = system::is_terminal(Stream::output);
  std::atexit(ending_routine);
}

void end(int status) {
  ending_routine();  // the rest goes out now: its write may fail too
  if (output.lost != 0) {
    system::block_signals();  // the loss, told, is the run's one ending
    tell_lost(output.lost);
    status = 1;
  }
  std::exit(status);
}

void fail(Failure const& failure) {
  system::block_signals();  // the report is the run's one ending
  write_text(Stream::error, FailureReport{failure}.text());
  ending_routine();
  system::abort_without_core();
}

}  // namespace console
