// SPDX-License-Identifier: MIT
#include "console/process.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include "console/report.h"

namespace console {
namespace {

constexpr int stdin_fd = 0;
constexpr int stdout_fd = 1;
constexpr int stderr_fd = 2;

static_assert(std::atomic<std::size_t>::is_always_lock_free,
              "the signal handlers read the output counts");

// Standard output's buffer, shared by the main flow and the signal handlers.
//   [0, written)       handed to the descriptor
//   [written, filled)  finished lines still to be written out
//   [filled, ...)      free; a line is copied here before filled counts it
struct Output {
  std::array<char, 4096> bytes{};
  std::atomic<std::size_t> filled{0};
  std::atomic<std::size_t> written{0};
  // Set while the main flow writes out or moves the counts: a signal that
  // comes then is only noted in `deferred` and handled when the flow is done.
  volatile std::sig_atomic_t busy = 0;
  volatile std::sig_atomic_t deferred = 0;
  bool line_buffered = false;
};
constinit Output output;

constinit bool ended = false;  // the ending routine has done its work

constexpr std::array handled_signals = {SIGFPE, SIGABRT, SIGINT, SIGTERM};

static_assert(EAGAIN == EWOULDBLOCK, "one errno tells a full non-blocking descriptor");

// A non-blocking descriptor that is momentarily full or empty is waited for,
// not taken for a failure. Safe in a signal handler.
void wait_for(int fd, short events) {
  pollfd ready{fd, events, 0};
  ::poll(&ready, 1, -1);
}

constexpr long write_failed = -1;

// One write of bytes (never empty) to fd: the bytes it took, 0 when it must
// be tried again (interrupted, or a full non-blocking descriptor, once it has
// room), or write_failed. Safe in a signal handler.
long write_once(int fd, std::string_view bytes) {
  errno = 0;  // a write that takes nothing and says no more fails
  auto const n = ::write(fd, bytes.data(), bytes.size());
  if (n > 0) return n;
  if (errno == EINTR) return 0;
  if (errno == EAGAIN) {
    wait_for(fd, POLLOUT);  // room, an error for the next write to meet, or a signal
    return 0;
  }
  return write_failed;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto const n = write_once(fd, bytes);
    if (n == write_failed) return;  // writes fail silently
    bytes.remove_prefix(static_cast<std::size_t>(n));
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
    auto const n = write_once(stdout_fd, {output.bytes.data() + from, to - from});
    // A failed write drops its text: writes fail silently.
    output.written.store(n == write_failed ? to : from + static_cast<std::size_t>(n));
  }
}

void block_handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int const signal : handled_signals) sigaddset(&set, signal);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

[[noreturn]] void abort_run() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGABRT, &action, nullptr);
  std::abort();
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
  block_handled_signals();  // one signal, one line
  output.deferred = 0;      // this is that ending: write out all the rest
  write_all(stderr_fd, signal_line(signal));
  write_out();
  if (signal == SIGINT || signal == SIGTERM) _exit(1);
  abort_run();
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

// An arithmetic fault of kal's own instructions: the kernel's FPE_* codes
// are positive, while a signal sent by a process (SI_USER, SI_TKILL, ...) is
// at most 0, and one the kernel raises for any other reason (a key typed at
// the terminal, a tracer) is SI_KERNEL.
constexpr bool own_fault(int signal, int code) {
  return signal == SIGFPE && code > 0 && code != SI_KERNEL;
}

extern "C" void on_signal(int signal, siginfo_t* info, void* /*context*/) {
  // An own fault cannot wait: returning would repeat it. Any other signal
  // waits while bytes are being handed over, so that none goes out twice.
  if (output.busy != 0 && !own_fault(signal, info->si_code)) {
    if (output.deferred == 0) output.deferred = signal;
    return;
  }
  end_by_signal(signal);
}

extern "C" void ending_routine() {
  // Every ending runs this once; the mark holds should anything call it again.
  if (ended) return;  // GCOVR_EXCL_BR_LINE: no ending calls it twice
  ended = true;
  drain();
}

void install(int signal) {
  struct sigaction action {};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO;  // no SA_RESTART: a write that waits returns to the main flow
  sigemptyset(&action.sa_mask);
  for (int const other : handled_signals) sigaddset(&action.sa_mask, other);

  struct sigaction before {};
  sigaction(signal, &action, &before);
  if (signal == SIGINT && before.sa_handler == SIG_IGN) sigaction(SIGINT, &before, nullptr);
}

}  // namespace

void StandardOutput::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // A line goes into the buffer whole, so that a signal writes out whole
    // lines; one longer than the whole buffer goes in parts.
    if (bytes.size() > output.bytes.size() - output.filled.load()) drain();
    auto const filled = output.filled.load();
    auto const room = output.bytes.size() - filled;
    std::string_view const part{bytes.data(), std::min(bytes.size(), room)};
    std::memcpy(output.bytes.data() + filled, part.data(), part.size());
    output.filled.store(filled + part.size());  // the line counts only once it is whole
    bytes.remove_prefix(part.size());
  }
  if (output.line_buffered) drain();
}

void StandardOutput::flush() { drain(); }

std::size_t StandardInput::read(std::span<char> buffer) {
  for (;;) {
    auto const n = ::read(stdin_fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN) {
      wait_for(stdin_fd, POLLIN);
    } else if (errno != EINTR) {
      return 0;  // a read error counts as the end of input
    }
  }
}

// lseek and prctl, each made at most once and at the run's end, share one
// import, syscall(): every function imported costs the dynamic loader a
// lookup at every start. syscall() takes its arguments as longs.
void StandardInput::unread(std::size_t count) {
  if (count > 0) ::syscall(SYS_lseek, long{stdin_fd}, -static_cast<long>(count), long{SEEK_CUR});
}

void start() {
  for (int const signal : handled_signals) install(signal);
  output.line_buffered = ::isatty(stdout_fd) == 1;
  std::atexit(ending_routine);
}

void end(int status) { std::exit(status); }

void fail(Failure const& failure) {
  block_handled_signals();  // the report is the run's one ending
  write_all(stderr_fd, FailureReport{failure}.text());
  ending_routine();
  // An answer that cannot be read is the user's slip, not a crash: the abort
  // leaves no core file, whatever the core limit or the core pattern says.
  ::syscall(SYS_prctl, long{PR_SET_DUMPABLE}, 0L, 0L, 0L, 0L);
  abort_run();
}

}  // namespace console
