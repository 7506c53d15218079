// SPDX-License-Identifier: MIT
// Runs a program under ptrace with its standard input fed one line per read,
// and does one thing to it at one of its system calls. Prints every call it
// saw and how the program ended; the program's standard output and standard
// error go to two files.
//
//   tracer INPUT KIND OUT ERR INDEX ACTION PROGRAM [ARGS...]
//
//   INPUT   a file whose lines are handed over one at a time: each read of
//           descriptor 0 that finds the pipe empty gets the next line, and
//           the one after the last line finds the pipe closed
//   KIND    what standard output is: pipe, file or pty
//   INDEX   the call (0 is the first after exec) that ACTION acts on, or -1
//   ACTION  kill:SIG:enter|exit    kill(SIG) at that stop: si_code SI_USER
//           tkill:SIG:enter|exit   tgkill(SIG), as raise() does: SI_TKILL
//           queue:SIG:enter|exit   sigqueue(SIG): si_code SI_QUEUE
//           kernel:SIG:enter|exit  SIG handed over as the call goes on, as
//                                  strace's signal= does: si_code SI_KERNEL
//           error:ERRNO            the call is skipped and fails with ERRNO
//           short                  the call is made with a count of 1
//           zero                   the call is skipped and returns 0
//           again:SIG              the call is skipped and fails with
//                                  EAGAIN, and SIG is sent as the program is
//                                  back in its own code, where it reads errno
//           zero:ERRNO             the call fails with ERRNO, and the next
//                                  call of the same number on the same
//                                  descriptor returns 0, errno left as it was
//           pair                   SIGINT and SIGTERM at once, at entry
//           interrupt:SIG          SIG at entry, and the call fails with
//                                  EINTR: a call that waited, interrupted
//           fault                  SIGFPE at entry with si_code FPE_INTDIV,
//                                  as an arithmetic fault of its own
//
// Report, on standard output:
//   call INDEX NR ARG0 ARG2     at each call's entry
//   ret INDEX VALUE             at its exit (exit_group has none)
//   exit STATUS | signal SIG | timeout
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>

#include "traced.h"

#if !defined(__x86_64__)
#error "the tracer rewrites x86-64 registers"
#endif

enum action { none, kill_at, kernel_at, error, short_count, pair, interrupt, fault, zero, again };

static pid_t child;

// How kill:, tkill: and queue: send their signal: si_code SI_USER, SI_TKILL
// or SI_QUEUE, all of them a process's signal, none the kernel's.
enum sender { by_kill, by_tkill, by_queue };

static void send_signal(enum sender sender, int signal_number) {
  switch (sender) {
    case by_kill: kill(child, signal_number); break;
    case by_tkill: syscall(SYS_tgkill, child, child, signal_number); break;
    case by_queue: sigqueue(child, signal_number, (union sigval){.sival_int = 0}); break;
  }
}
static volatile sig_atomic_t timed_out;

static void on_alarm(int signal) {
  (void)signal;
  timed_out = 1;
  kill(child, SIGKILL);
}

// The program's own code, found at the first call that needs it.
static struct mappings own;

// Single-steps the C library's code, errno set on the way, until the
// program is back in its own.
static void step_to_own_code(void) {
  if (own.code_end == 0) own = mappings_of(child);
  for (int steps = 0; steps < 100000; ++steps) {
    struct user_regs_struct regs;
    if (ptrace(PTRACE_GETREGS, child, NULL, &regs) != 0) die("PTRACE_GETREGS");
    if (regs.rip >= own.code_start && regs.rip < own.code_end) return;
    int status;
    if (ptrace(PTRACE_SINGLESTEP, child, NULL, NULL) != 0) die("PTRACE_SINGLESTEP");
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status))
      die("stepping to the program's code");
  }
  die("the program never came back to its own code");
}

static void poke(pid_t pid, size_t field, long value) {
  if (ptrace(PTRACE_POKEUSER, pid, (void*)field, (void*)value) != 0) die("PTRACE_POKEUSER");
}

// The input, cut after each line end; the last line may have none.
static char* input;
static size_t input_size, input_at;
static int input_pipe = -1;  // the write end; -1 once closed

static void feed(void) {
  if (input_pipe < 0) return;
  int waiting = 0;
  if (ioctl(input_pipe, FIONREAD, &waiting) != 0) die("FIONREAD");
  if (waiting > 0) return;
  if (input_at == input_size) {
    close(input_pipe);
    input_pipe = -1;
    return;
  }
  char const* line = input + input_at;
  char const* end = memchr(line, '\n', input_size - input_at);
  size_t const size = end ? (size_t)(end - line) + 1 : input_size - input_at;
  if (write(input_pipe, line, size) != (ssize_t)size) die("write to the input pipe");
  input_at += size;
}

static void slurp(char const* path) {
  FILE* file = fopen(path, "rb");
  if (!file) die(path);
  static char buffer[1 << 16];
  input_size = fread(buffer, 1, sizeof buffer, file);
  input = buffer;
  fclose(file);
}

int main(int argc, char** argv) {
  if (argc < 8) {
    fprintf(stderr, "usage: tracer INPUT KIND OUT ERR INDEX ACTION PROGRAM [ARGS...]\n");
    return 2;
  }
  slurp(argv[1]);
  char const* kind = argv[2];
  long const target = strtol(argv[5], NULL, 10);
  enum action action = none;
  int signal_number = 0, error_number = 0, at_exit = 0;
  char const* a = argv[6];
  enum sender sender = by_kill;
  if (strncmp(a, "kill:", 5) == 0 || strncmp(a, "tkill:", 6) == 0 || strncmp(a, "queue:", 6) == 0 ||
      strncmp(a, "kernel:", 7) == 0) {
    action = a[1] == 'e' ? kernel_at : kill_at;
    sender = a[0] == 't' ? by_tkill : a[0] == 'q' ? by_queue : by_kill;
    char* rest;
    signal_number = (int)strtol(strchr(a, ':') + 1, &rest, 10);
    at_exit = strcmp(rest, ":exit") == 0;
  } else if (strncmp(a, "error:", 6) == 0) {
    action = error;
    error_number = atoi(a + 6);
  } else if (strncmp(a, "zero", 4) == 0) {
    action = zero;
    error_number = a[4] == ':' ? atoi(a + 5) : 0;
  } else if (strcmp(a, "short") == 0) {
    action = short_count;
  } else if (strcmp(a, "pair") == 0) {
    action = pair;
  } else if (strncmp(a, "interrupt:", 10) == 0) {
    action = interrupt;
    signal_number = atoi(a + 10);
  } else if (strncmp(a, "again:", 6) == 0) {
    action = again;
    signal_number = atoi(a + 6);
    error_number = EAGAIN;
  } else if (strcmp(a, "fault") == 0) {
    action = fault;
  }

  int in[2];
  if (pipe(in) != 0) die("pipe");
  int out_read = -1, out_write = -1;
  open_output(kind, &out_read, &out_write);
  int const err = scratch_file();

  child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    take_streams(in[0], out_write, err);
    ptrace(PTRACE_TRACEME, 0, NULL, NULL);
    raise(SIGSTOP);
    execv(argv[7], argv + 7);
    _exit(127);
  }
  close(in[0]);
  input_pipe = in[1];
  close(out_write);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGALRM, on_alarm);
  alarm(10);

  int status;
  if (waitpid(child, &status, 0) != child) die("waitpid");
  ptrace(PTRACE_SETOPTIONS, child, NULL,
         (void*)(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
  int deliver = 0, execed = 0, in_call = 0, fault_pending = 0;
  long index = -1;
  // A call that returns 0 in place of making it: set for the one call, or
  // for the next one like it once the failing call is over.
  int zero_now = 0, zero_next = 0;
  unsigned long long zero_nr = 0, zero_fd = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, child, NULL, (void*)(long)deliver);
    deliver = 0;
    if (waitpid(child, &status, 0) != child) {
      if (errno == EINTR) continue;
      die("waitpid");
    }
    if (timed_out) {
      printf("timeout\n");
      break;
    }
    if (WIFEXITED(status)) {
      printf("exit %d\n", WEXITSTATUS(status));
      break;
    }
    if (WIFSIGNALED(status)) {
      printf("signal %d\n", WTERMSIG(status));
      break;
    }
    int const stop = WSTOPSIG(status);
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
      execed = 1;
      continue;
    }
    if (stop != (SIGTRAP | 0x80)) {  // a signal on its way to the program
      if (fault_pending && stop == SIGFPE) {
        siginfo_t info;
        ptrace(PTRACE_GETSIGINFO, child, NULL, &info);
        info.si_code = FPE_INTDIV;
        ptrace(PTRACE_SETSIGINFO, child, NULL, &info);
        fault_pending = 0;
      }
      deliver = stop;
      continue;
    }
    struct __ptrace_syscall_info info;
    if (ptrace(PTRACE_GET_SYSCALL_INFO, child, (void*)sizeof info, &info) <= 0)
      die("PTRACE_GET_SYSCALL_INFO");
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY && execed) {
      ++index;
      in_call = 1;
      unsigned long long const nr = info.entry.nr, arg0 = info.entry.args[0];
      printf("call %ld %llu %lld %llu\n", index, nr, (long long)arg0,
             (unsigned long long)info.entry.args[2]);
      if (nr == SYS_read && arg0 == 0) feed();
      if (zero_next && nr == zero_nr && arg0 == zero_fd) {
        zero_next = 0;
        zero_now = 1;
        poke(child, offsetof(struct user_regs_struct, orig_rax), -1);
      }
      if (index != target) continue;
      switch (action) {
        case kill_at:
          if (!at_exit) send_signal(sender, signal_number);
          break;
        case kernel_at:
          if (!at_exit) deliver = signal_number;
          break;
        case error: poke(child, offsetof(struct user_regs_struct, orig_rax), -1); break;
        case short_count:
          if (info.entry.args[2] > 1) poke(child, offsetof(struct user_regs_struct, rdx), 1);
          break;
        case pair:
          kill(child, SIGINT);
          kill(child, SIGTERM);
          break;
        case interrupt:
          kill(child, signal_number);
          error_number = EINTR;
          poke(child, offsetof(struct user_regs_struct, orig_rax), -1);
          break;
        case fault:
          fault_pending = 1;
          kill(child, SIGFPE);
          break;
        case again: poke(child, offsetof(struct user_regs_struct, orig_rax), -1); break;
        case zero:
          poke(child, offsetof(struct user_regs_struct, orig_rax), -1);
          if (error_number == 0) {
            zero_now = 1;
          } else {
            zero_next = 1;
            zero_nr = nr;
            zero_fd = arg0;
          }
          break;
        case none: break;
      }
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && in_call) {
      in_call = 0;
      long long value = info.exit.rval;
      if (zero_now) {
        zero_now = 0;
        value = 0;
        poke(child, offsetof(struct user_regs_struct, rax), 0);
      } else if (index == target) {
        if ((action == error || action == interrupt || action == zero || action == again) &&
            error_number != 0) {
          value = -error_number;
          poke(child, offsetof(struct user_regs_struct, rax), (long)value);
          if (action == again) {
            step_to_own_code();
            kill(child, signal_number);
          }
        } else if (action == kill_at && at_exit) {
          send_signal(sender, signal_number);
        } else if (action == kernel_at && at_exit) {
          deliver = signal_number;
        }
      }
      printf("ret %ld %lld\n", index, value);
    }
  }
  if (input_pipe >= 0) close(input_pipe);
  keep_output(out_read, kind, argv[3]);
  keep_output(err, "file", argv[4]);
  return 0;
}
