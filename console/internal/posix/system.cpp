// SPDX-License-Identifier: MIT
// The system's side of a run on POSIX: descriptors 0, 1 and 2, sigaction,
// _exit and abort.
#include "console/internal/system.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>

namespace console::system {
namespace {

// Set once, before any handler is in place.
constinit SignalHandler handler = nullptr;

constexpr int stdin_fd = 0;

constexpr int fd_of(Stream stream) { return stream == Stream::output ? 1 : 2; }

static_assert(EAGAIN == EWOULDBLOCK, "one errno tells a full non-blocking descriptor");

// A non-blocking descriptor that is momentarily full or empty is waited for,
// not taken for a failure. Safe in a signal handler.
// poll() with no time limit is ppoll with none, made through the one
// syscall() import as the calls below are: every function imported costs the
// dynamic loader a lookup at every start.
void wait_for(int fd, short events) {
  pollfd ready{fd, events, 0};
  ::syscall(SYS_ppoll, &ready, 1L, nullptr, nullptr, 0L);
}

// An arithmetic fault of kal's own instructions: the kernel's FPE_* codes
// are positive, while a signal sent by a process (SI_USER, SI_TKILL, ...) is
// at most 0, and one the kernel raises for any other reason (a key typed at
// the terminal, a tracer) is SI_KERNEL.
constexpr bool own_fault(int signal, int code) {
  return signal == SIGFPE && code > 0 && code != SI_KERNEL;
}

extern "C" void on_posix_signal(int signal, siginfo_t* info, void* /*context*/) {
  handler(signal, own_fault(signal, info->si_code));
}

void install(int signal) {
  struct sigaction action {};
  action.sa_sigaction = on_posix_signal;
  action.sa_flags = SA_SIGINFO;  // no SA_RESTART: a write that waits returns to the main flow
  sigemptyset(&action.sa_mask);
  for (int const other : handled_signals) sigaddset(&action.sa_mask, other);

  struct sigaction before {};
  sigaction(signal, &action, &before);
  if (signal == SIGINT && before.sa_handler == SIG_IGN) sigaction(SIGINT, &before, nullptr);
}

}  // namespace

Written write_once(Stream stream, std::string_view bytes) {
  int const fd = fd_of(stream);
  errno = 0;  // a write that takes nothing and says no more fails
  auto const n = ::write(fd, bytes.data(), bytes.size());
  if (n > 0) return {.bytes = static_cast<std::size_t>(n)};
  int const error = errno;
  if (error == EINTR) return {};
  if (error == EAGAIN) {
    wait_for(fd, POLLOUT);  // room, an error for the next write to meet, or a signal
    return {};
  }
  if (error == EPIPE) return {.failed = true};
  // A write that takes nothing has found no room, as GNU's own tools read it.
  return {.failed = true, .error = static_cast<unsigned long>(error == 0 ? ENOSPC : error)};
}

std::string_view error_text(unsigned long error, std::span<char> room) {
  // kal sets no locale: the words are the C locale's, whatever the user's is.
  char const* words = std::strerror(static_cast<int>(error));
  std::size_t size = 0;
  for (; size < room.size() && words[size] != '\0'; ++size) room[size] = words[size];
  return {room.data(), size};
}

bool is_terminal(Stream stream) { return ::isatty(fd_of(stream)) == 1; }

void install_handlers(SignalHandler on_signal) {
  handler = on_signal;
  for (int const signal : handled_signals) install(signal);
}

void block_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int const signal : handled_signals) sigaddset(&set, signal);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void exit_now(int status) { _exit(status); }

void abort_run() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGABRT, &action, nullptr);
  std::abort();
}

// prctl, prlimit64 and lseek, each made at most once and at the run's end,
// share one import, syscall(): every function imported costs the dynamic
// loader a lookup at every start. syscall() takes its arguments as longs.
void abort_without_core() {
  ::syscall(SYS_prctl, long{PR_SET_DUMPABLE}, 0L, 0L, 0L, 0L);
  // An emulator such as qemu writes the core of the program it runs itself,
  // dumpable or not; it keeps to the core limit.
  struct {
    std::uint64_t current, maximum;
  } const no_core{0, 0};  // the kernel's rlimit64
  ::syscall(SYS_prlimit64, 0L, long{RLIMIT_CORE}, &no_core, nullptr);
  abort_run();
}

std::size_t read_stdin(std::span<char> buffer) {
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

void unread_stdin(std::size_t count) {
  if (count > 0) {
    ::syscall(SYS_lseek, long{stdin_fd}, -static_cast<long>(count), long{SEEK_CUR});
  }
}

}  // namespace console::system
