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
//   ACTION  none                   nothing: the normal run
//           kill:SIG:enter|exit    kill(SIG) at that stop: si_code SI_USER
//           tkill:SIG:enter|exit   tgkill(SIG), as raise() does: SI_TKILL
//           queue:SIG:enter|exit   sigqueue(SIG): si_code SI_QUEUE
//           kernel:SIG:enter|exit  SIG handed over as the call goes on, as
//                                  strace's signal= does: si_code SI_KERNEL
//           error:ERRNO            the call is skipped and fails with ERRNO
//           from:ERRNO             so do the call and every later call of
//                                  the same number on the same descriptor,
//                                  as on a full disk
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
// An ACTION of no such name, or not in its form, is an error (status 2).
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

#include "protocol.h"
#include "traced_program.h"

#if !defined(__x86_64__)
#error "the tracer rewrites x86-64 registers"
#endif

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

// The one fault of a run, as its ACTION says, and what it keeps from call to call.
struct fault {
  struct action const* action;
  enum sender sender;
  int signal_number;
  int error_number;  // what the call fails with as it returns; 0 for nothing
  int at_exit;       // the signal as the call returns, not at its entry
  int deliver;       // a signal to hand over as the program goes on
  int fpe_pending;   // the SIGFPE sent is to look like the program's own fault
  // A call that returns 0 in place of making it: set for the one call, or for
  // the next one like it once the failing call is over.
  int zero_now, zero_next;
  unsigned long long zero_nr, zero_fd;
  // Every later call like the chosen one fails as it did; set for the one call.
  int failing, fail_now;
  unsigned long long failing_nr, failing_fd;
};

static void skip_call(void) { poke(child, offsetof(struct user_regs_struct, orig_rax), -1); }

// The steps of each action: at the chosen call's entry, and as it returns.
static void send_enter(struct fault* f, struct __ptrace_syscall_info const* info) {
  (void)info;
  if (!f->at_exit) send_signal(f->sender, f->signal_number);
}
static void send_exit(struct fault* f) {
  if (f->at_exit) send_signal(f->sender, f->signal_number);
}
static void kernel_enter(struct fault* f, struct __ptrace_syscall_info const* info) {
  (void)info;
  if (!f->at_exit) f->deliver = f->signal_number;
}
static void kernel_exit(struct fault* f) {
  if (f->at_exit) f->deliver = f->signal_number;
}
static void skip_enter(struct fault* f, struct __ptrace_syscall_info const* info) {
  (void)f, (void)info;
  skip_call();
}
static void from_enter(struct fault* f, struct __ptrace_syscall_info const* info) {
  skip_call();
  f->failing = 1;
  f->failing_nr = info->entry.nr;
  f->failing_fd = info->entry.args[0];
}
static void short_enter(struct fault* f, struct __ptrace_syscall_info const* info) {
  (void)f;
  if (info->entry.args[2] > 1) poke(child, offsetof(struct user_regs_struct, rdx), 1);
}
static void pair_enter(struct fault* f, struct __ptrace_syscall_info const* info) {
  (void)f, (void)info;
  kill(child, SIGINT);
  kill(child, SIGTERM);
}
static void interrupt_enter(struct fault* f, struct __ptrace_syscall_info const* info) {
  (void)info;
  kill(child, f->signal_number);
  skip_call();
}
static void fault_enter(struct fault* f, struct __ptrace_syscall_info const* info) {
  (void)info;
  f->fpe_pending = 1;
  kill(child, SIGFPE);
}
static void zero_enter(struct fault* f, struct __ptrace_syscall_info const* info) {
  skip_call();
  if (f->error_number == 0) {
    f->zero_now = 1;
  } else {
    f->zero_next = 1;
    f->zero_nr = info->entry.nr;
    f->zero_fd = info->entry.args[0];
  }
}
static void again_exit(struct fault* f) {
  step_to_own_code();
  kill(child, f->signal_number);
}

// What follows an ACTION's name.
enum argument {
  nothing,          // NAME
  signal_and_stop,  // NAME:SIG:enter|exit
  a_signal,         // NAME:SIG
  an_error,         // NAME:ERRNO
  maybe_an_error,   // NAME or NAME:ERRNO
};

struct action {
  char const* name;
  enum argument argument;
  enum sender sender;
  int error_number;  // the errno the call fails with, whatever the argument says
  void (*enter)(struct fault*, struct __ptrace_syscall_info const*);
  void (*exit)(struct fault*);  // after the call's failure, if any, is written
};

static struct action const actions[] = {
    {"none", nothing, by_kill, 0, NULL, NULL},
    {"kill", signal_and_stop, by_kill, 0, send_enter, send_exit},
    {"tkill", signal_and_stop, by_tkill, 0, send_enter, send_exit},
    {"queue", signal_and_stop, by_queue, 0, send_enter, send_exit},
    {"kernel", signal_and_stop, by_kill, 0, kernel_enter, kernel_exit},
    {"error", an_error, by_kill, 0, skip_enter, NULL},
    {"from", an_error, by_kill, 0, from_enter, NULL},
    {"short", nothing, by_kill, 0, short_enter, NULL},
    {"zero", maybe_an_error, by_kill, 0, zero_enter, NULL},
    {"again", a_signal, by_kill, EAGAIN, skip_enter, again_exit},
    {"pair", nothing, by_kill, 0, pair_enter, NULL},
    {"interrupt", a_signal, by_kill, EINTR, interrupt_enter, NULL},
    {"fault", nothing, by_kill, 0, fault_enter, NULL},
};

// A number that is the whole of text, and positive.
static int whole_number(char const* text, int* number) {
  char* end;
  long const value = strtol(text, &end, 10);
  *number = (int)value;
  return end != text && *end == '\0' && value > 0 && value < 4096;
}

// The fault that ACTION names; an ACTION that names none stops the tracer.
static struct fault parse_action(char const* text) {
  struct fault f = {0};
  char name[16];
  size_t const length = strcspn(text, ":");
  char const* rest = text[length] == ':' ? text + length + 1 : NULL;
  snprintf(name, sizeof name, "%.*s", (int)length, text);
  for (size_t i = 0; i < sizeof actions / sizeof actions[0]; ++i) {
    if (strcmp(actions[i].name, name) != 0 || length >= sizeof name) continue;
    f.action = &actions[i];
    f.sender = actions[i].sender;
    f.error_number = actions[i].error_number;
    int ok = 0;
    switch (actions[i].argument) {
      case nothing: ok = rest == NULL; break;
      case maybe_an_error: ok = rest == NULL || whole_number(rest, &f.error_number); break;
      case an_error: ok = rest != NULL && whole_number(rest, &f.error_number); break;
      case a_signal: ok = rest != NULL && whole_number(rest, &f.signal_number); break;
      case signal_and_stop: {
        char const* stop = rest ? strchr(rest, ':') : NULL;
        char number[16];
        if (stop == NULL || (size_t)(stop - rest) >= sizeof number) break;
        snprintf(number, sizeof number, "%.*s", (int)(stop - rest), rest);
        f.at_exit = strcmp(stop, ":exit") == 0;
        ok = whole_number(number, &f.signal_number) && (f.at_exit || strcmp(stop, ":enter") == 0);
        break;
      }
    }
    if (!ok) {
      fprintf(stderr, "tracer: action %s: not in its form (tracer.c says each)\n", text);
      exit(2);
    }
    return f;
  }
  fprintf(stderr, "tracer: no action %s\n", text);
  exit(2);
}

// At each call's entry: the input fed, a call that is to return 0 or to fail
// as the chosen one did skipped, and at the chosen call the action's own
// entry step.
static void on_entry(struct fault* f, struct __ptrace_syscall_info const* info, int chosen) {
  unsigned long long const nr = info->entry.nr, arg0 = info->entry.args[0];
  if (nr == SYS_read && arg0 == 0) feed();
  if (f->zero_next && nr == f->zero_nr && arg0 == f->zero_fd) {
    f->zero_next = 0;
    f->zero_now = 1;
    skip_call();
  }
  if (f->failing && nr == f->failing_nr && arg0 == f->failing_fd) {
    f->fail_now = 1;
    skip_call();
  }
  if (chosen && f->action->enter) f->action->enter(f, info);
}

// As each call returns: the value it returns, a 0 or the chosen call's
// failure in place of the call's own, or at the chosen call its failure and
// the action's own exit step.
static long long on_return(struct fault* f, long long value, int chosen) {
  if (f->zero_now) {
    f->zero_now = 0;
    poke(child, offsetof(struct user_regs_struct, rax), 0);
    return 0;
  }
  if (f->fail_now) {
    f->fail_now = 0;
    poke(child, offsetof(struct user_regs_struct, rax), -f->error_number);
    return -f->error_number;
  }
  if (!chosen) return value;
  if (f->error_number != 0) {
    value = -f->error_number;
    poke(child, offsetof(struct user_regs_struct, rax), (long)value);
  }
  if (f->action->exit) f->action->exit(f);
  return value;
}

// Starts PROGRAM stopped, with its standard streams in place, under ptrace.
static void start(char** program, char const* kind, int* out_read, int* err) {
  int in[2];
  if (pipe(in) != 0) die("pipe");
  int out_write = -1;
  open_output(kind, out_read, &out_write);
  *err = scratch_file();
  child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    take_streams(in[0], out_write, *err);
    ptrace(PTRACE_TRACEME, 0, NULL, NULL);
    raise(SIGSTOP);
    execv(program[0], program);
    _exit(127);
  }
  close(in[0]);
  input_pipe = in[1];
  close(out_write);
  int status;
  if (waitpid(child, &status, 0) != child) die("waitpid");
  ptrace(PTRACE_SETOPTIONS, child, NULL,
         (void*)(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
}

// Follows the program from call to call until it ends, the fault put in at
// call number `target`; reports each call, and the end: its exit status or signal.
static void trace(struct fault* f, long target) {
  int execed = 0, in_call = 0;
  long index = -1;
  for (;;) {
    ptrace(PTRACE_SYSCALL, child, NULL, (void*)(long)f->deliver);
    f->deliver = 0;
    int status;
    if (waitpid(child, &status, 0) != child) {
      if (errno == EINTR) continue;
      die("waitpid");
    }
    if (timed_out) {
      printf("timeout\n");
      return;
    }
    if (WIFEXITED(status)) {
      printf("exit %d\n", WEXITSTATUS(status));
      return;
    }
    if (WIFSIGNALED(status)) {
      printf("signal %d\n", WTERMSIG(status));
      return;
    }
    int const stop = WSTOPSIG(status);
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
      execed = 1;
      continue;
    }
    if (stop != (SIGTRAP | 0x80)) {  // a signal on its way to the program
      if (f->fpe_pending && stop == SIGFPE) {
        siginfo_t info;
        ptrace(PTRACE_GETSIGINFO, child, NULL, &info);
        info.si_code = FPE_INTDIV;
        ptrace(PTRACE_SETSIGINFO, child, NULL, &info);
        f->fpe_pending = 0;
      }
      f->deliver = stop;
      continue;
    }
    struct __ptrace_syscall_info info;
    if (ptrace(PTRACE_GET_SYSCALL_INFO, child, (void*)sizeof info, &info) <= 0)
      die("PTRACE_GET_SYSCALL_INFO");
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY && execed) {
      ++index;
      in_call = 1;
      printf("call %ld %llu %lld %llu\n", index, (unsigned long long)info.entry.nr,
             (long long)info.entry.args[0], (unsigned long long)info.entry.args[2]);
      on_entry(f, &info, index == target);
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && in_call) {
      in_call = 0;
      printf("ret %ld %lld\n", index, on_return(f, info.exit.rval, index == target));
    }
  }
}

int main(int argc, char** argv) {
  int const help = argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0);
  if (argc < 8 || help) {
    fprintf(
        help ? stdout : stderr,
        "usage: tracer INPUT KIND OUT ERR INDEX ACTION PROGRAM [ARGS...]\n"
        "Does ACTION to PROGRAM at its system call INDEX; the comment at the top of\n"
        "tests/faults/tracer.c says what each word is; python3 -m tests.faults.sweep runs it.\n");
    return help ? 0 : 2;
  }
  struct fault fault = parse_action(argv[6]);
  input = read_file(argv[1], &input_size);
  int out_read = -1, err = -1;
  start(argv + 7, argv[2], &out_read, &err);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGALRM, on_alarm);
  alarm(10);
  trace(&fault, strtol(argv[5], NULL, 10));
  if (input_pipe >= 0) close(input_pipe);
  keep_output(out_read, argv[2], argv[3]);
  keep_output(err, "file", argv[4]);
  return 0;
}
