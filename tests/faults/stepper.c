// SPDX-License-Identifier: MIT
// Runs a program under ptrace with address-space randomisation off, so that
// every run steps through the same addresses, and sends it a signal before
// one chosen instruction.
//
//   stepper trace PLAN INPUT KIND OUT ERR SYMBOLS [all] PROGRAM
//   stepper run PLAN NORMAL INPUT KIND FROM TO EVERY SIG[,SIG2] STEPS PROGRAM
//
//   PLAN     trace writes it, run reads it: the address and the occurrence
//            of every instant, an instant being an instruction of the
//            program's own code (with "all", of any code) from main on
//   INPUT    a file handed to the program's standard input as a closed pipe
//   KIND     what standard output is: pipe, file or pty
//   SYMBOLS  main,write,end,fail: the offsets, from the program's load
//            address, of main, of the call that hands a line to the output,
//            and of the two ways the program ends on its own
//   NORMAL   the standard output of the normal run
//   SIG      sent by kill() (si_code SI_USER) at instants FROM, FROM+EVERY,
//            ... below TO, as the program stands before the instruction;
//            SIG2, when given, STEPS instructions (of any code, the first
//            signal's handler included) after SIG has been handed over
//
// trace prints, on standard output:
//   instants N
//   install SIG K    the handler for SIG is in place from instant K on
//   hand K R HEX     a line handed over from instant K; done at instant R
//   ending K         the program's own ending begins at instant K
//   exit STATUS | signal SIG
// run prints one line per instant:
//   K exit STATUS|signal SIG|timeout OUTLEN SAME ERRHEX [OUTHEX]
//   SAME is 1 when the output is the first OUTLEN bytes of NORMAL (OUTHEX
//   is then left out), else 0; ERRHEX is standard error, "-" when empty.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>

#include "instants.h"
#include "traced.h"

#if !defined(__x86_64__)
#error "the stepper reads x86-64 registers"
#endif

enum { sys_rt_sigaction = 13 };

static pid_t child;
static volatile sig_atomic_t timed_out;

static void on_alarm(int signal) {
  (void)signal;
  timed_out = 1;
  if (child > 0) kill(child, SIGKILL);
}

// One run of the program: its descriptors, and where its own code lies.
struct run {
  int out;  // what the program wrote to standard output, read from here
  int err;
  uintptr_t base;  // the load address
  uintptr_t text_start, text_end;
};

static void start(struct run* run, char const* input, size_t input_size, char const* kind,
                  char** program) {
  int in[2];
  if (pipe(in) != 0) die("pipe");
  if (input_size > 65536) die("input larger than a pipe");
  if (write(in[1], input, input_size) != (ssize_t)input_size) die("write to the input pipe");
  close(in[1]);
  int out_write;
  open_output(kind, &run->out, &out_write);
  run->err = scratch_file();

  child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    take_streams(in[0], out_write, run->err);
    personality(ADDR_NO_RANDOMIZE);
    ptrace(PTRACE_TRACEME, 0, NULL, NULL);
    execv(program[0], program);
    _exit(127);
  }
  close(in[0]);
  close(out_write);
  int status;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) die("exec under ptrace");
  ptrace(PTRACE_SETOPTIONS, child, NULL, (void*)PTRACE_O_EXITKILL);

  struct mappings const mapped = mappings_of(child);
  run->base = mapped.base;
  run->text_start = mapped.code_start;
  run->text_end = mapped.code_end;
}

static struct user_regs_struct regs_of(void) {
  struct user_regs_struct regs;
  if (ptrace(PTRACE_GETREGS, child, NULL, &regs) != 0) die("PTRACE_GETREGS");
  return regs;
}

static long peek(uintptr_t address) {
  errno = 0;
  long const word = ptrace(PTRACE_PEEKTEXT, child, (void*)address, NULL);
  if (errno != 0) die("PTRACE_PEEKTEXT");
  return word;
}

static void poke(uintptr_t address, long word) {
  if (ptrace(PTRACE_POKETEXT, child, (void*)address, (void*)word) != 0) die("PTRACE_POKETEXT");
}

// A software breakpoint: int3 in place of the instruction's first byte.
struct breakpoint {
  uintptr_t address;
  long saved;
};

static void insert(struct breakpoint* b) {
  b->saved = peek(b->address);
  poke(b->address, (b->saved & ~0xffL) | 0xcc);
}

static void remove_breakpoint(struct breakpoint const* b) { poke(b->address, b->saved); }

// Resumes the program (passing on `deliver`) until it stops again; 0 once
// it has ended, with *status how.
static int resume(enum __ptrace_request how, int deliver, int* status) {
  if (ptrace(how, child, NULL, (void*)(long)deliver) != 0) die("ptrace resume");
  for (;;) {
    if (waitpid(child, status, 0) == child) break;
    if (errno != EINTR) die("waitpid");
  }
  return WIFSTOPPED(*status);
}

// Runs to the breakpoint's next hit and leaves the program before its
// instruction, the breakpoint removed. 0 when the program ended first.
static int run_to(struct breakpoint const* b, int* status) {
  int deliver = 0;
  for (;;) {
    if (!resume(PTRACE_CONT, deliver, status)) return 0;
    deliver = WSTOPSIG(*status);
    if (deliver != SIGTRAP) continue;  // the program's own signal: passed on
    struct user_regs_struct regs = regs_of();
    if (regs.rip - 1 != b->address) continue;
    remove_breakpoint(b);
    regs.rip = b->address;
    if (ptrace(PTRACE_SETREGS, child, NULL, &regs) != 0) die("PTRACE_SETREGS");
    return 1;
  }
}

// Lets the program run to its end, passing on its signals.
static void finish(int* status, int deliver) {
  while (resume(PTRACE_CONT, deliver, status)) deliver = WSTOPSIG(*status);
}

// Steps one instruction; 0 once the program has ended. A signal that is
// due stops it first: it is then passed on and the step is made again.
static int step(int* status) {
  int deliver = 0;
  for (;;) {
    if (!resume(PTRACE_SINGLESTEP, deliver, status)) return 0;
    if (WSTOPSIG(*status) == SIGTRAP) return 1;
    deliver = WSTOPSIG(*status);
  }
}

static void print_end(FILE* to, int status) {
  if (timed_out)
    fprintf(to, "timeout");
  else if (WIFEXITED(status))
    fprintf(to, "exit %d", WEXITSTATUS(status));
  else
    fprintf(to, "signal %d", WTERMSIG(status));
}

static size_t drain_to(int fd, char** data, char const* kind) {
  rewind_output(fd, kind);
  size_t capacity = 4096, n = 0;
  *data = malloc(capacity);
  for (;;) {
    if (n == capacity) *data = realloc(*data, capacity *= 2);
    ssize_t const got = read(fd, *data + n, capacity - n);
    if (got <= 0) break;  // the end; a pty says EIO once its other side is gone
    n += (size_t)got;
  }
  close(fd);
  return n;
}

struct instant {
  uintptr_t address;
  uint32_t occurrence;  // how many times the address ran before, from main on
};

static int trace(int argc, char** argv) {
  if (argc < 9) return 2;
  char const* plan_path = argv[2];
  size_t input_size;
  char* input = slurp(argv[3], &input_size);
  char const* kind = argv[4];
  unsigned long offsets[4];
  if (sscanf(argv[7], "%lx,%lx,%lx,%lx", &offsets[0], &offsets[1], &offsets[2], &offsets[3]) != 4)
    die("SYMBOLS");
  int const all = strcmp(argv[8], "all") == 0;
  char** program = argv + 8 + all;

  struct run run;
  start(&run, input, input_size, kind, program);
  uintptr_t const main_at = run.base + offsets[0], write_at = run.base + offsets[1];
  uintptr_t const end_at = run.base + offsets[2], fail_at = run.base + offsets[3];
  int status;
  struct breakpoint at_main = {main_at, 0};
  insert(&at_main);
  if (!run_to(&at_main, &status)) die("the program ended before main");

  FILE* plan = fopen(plan_path, "wb");
  if (!plan) die(plan_path);
  fwrite(&main_at, sizeof main_at, 1, plan);
  long instants = 0, ending = -1, hand_from = -1;
  uintptr_t hand_return = 0, hand_stack = 0;
  char* hand = NULL;
  size_t hand_size = 0;
  for (;;) {
    struct user_regs_struct const regs = regs_of();
    uintptr_t const rip = regs.rip;
    int const own = rip >= run.text_start && rip < run.text_end;
    if (hand_from >= 0 && rip == hand_return && regs.rsp == hand_stack + 8) {
      printf("hand %ld %ld ", hand_from, instants);
      print_hex(hand, hand_size);
      putchar('\n');
      free(hand);
      hand_from = -1;
    }
    if (rip == write_at) {
      // A string_view by value, in two registers: its size is the small one.
      uintptr_t const size = regs.rdi < regs.rsi ? regs.rdi : regs.rsi;
      uintptr_t const data = regs.rdi < regs.rsi ? regs.rsi : regs.rdi;
      hand = malloc(size + 1);
      struct iovec local = {hand, size}, remote = {(void*)data, size};
      if (process_vm_readv(child, &local, 1, &remote, 1, 0) != (ssize_t)size) die("reading a line");
      hand_size = size;
      hand_from = instants;
      hand_return = (uintptr_t)peek(regs.rsp);
      hand_stack = regs.rsp;
    }
    if ((rip == end_at || rip == fail_at) && ending < 0) ending = instants;
    if (own || all) {
      struct instant const i = {rip, occurrence(rip)};
      fwrite(&i, sizeof i, 1, plan);
      ++instants;
    }
    if (!own && (peek(rip) & 0xffff) == 0x050f && regs.rax == sys_rt_sigaction && regs.rsi != 0)
      printf("install %llu %ld\n", regs.rdi, instants);  // the syscall instruction
    if (!step(&status)) break;
  }
  fclose(plan);
  printf("instants %ld\nending %ld\n", instants, ending);
  print_end(stdout, status);
  putchar('\n');

  keep_output(run.out, kind, argv[5]);
  keep_output(run.err, "file", argv[6]);
  return 0;
}

static int run_instants(int argc, char** argv) {
  if (argc < 12) return 2;
  size_t plan_size, normal_size, input_size;
  char* plan = slurp(argv[2], &plan_size);
  char* normal = slurp(argv[3], &normal_size);
  char* input = slurp(argv[4], &input_size);
  char const* kind = argv[5];
  long const from = strtol(argv[6], NULL, 10), to = strtol(argv[7], NULL, 10);
  long const every = strtol(argv[8], NULL, 10);
  char* rest;
  int const first = (int)strtol(argv[9], &rest, 10);
  int const second = *rest == ',' ? atoi(rest + 1) : 0;
  long const steps = strtol(argv[10], NULL, 10);
  char** program = argv + 11;
  uintptr_t main_at;
  memcpy(&main_at, plan, sizeof main_at);
  struct instant const* instants = (struct instant const*)(plan + sizeof main_at);
  long const count = (long)((plan_size - sizeof main_at) / sizeof *instants);
  signal(SIGALRM, on_alarm);

  for (long k = from; k < to && k < count; k += every) {
    struct run run;
    timed_out = 0;
    alarm(10);
    start(&run, input, input_size, kind, program);
    int status, ended = 0;
    struct breakpoint b = {main_at, 0};
    insert(&b);
    if (!run_to(&b, &status)) die("the program ended before main");
    // Standing before main's first instruction, instant 0: the chosen
    // instruction's earlier runs are let go by, one by one.
    b.address = instants[k].address;
    int at = b.address == main_at;
    for (uint32_t hit = 0;; ++hit, at = 0) {
      if (!at) {
        insert(&b);
        if (!run_to(&b, &status)) {
          ended = 1;
          break;
        }
      }
      if (hit == instants[k].occurrence) break;
      if (!step(&status)) {
        ended = 1;
        break;
      }
    }
    if (!ended) {
      // Sent as another process sends it, while the program stands before
      // the instruction: the kernel hands it over as the program resumes.
      kill(child, first);
      if (second != 0) {
        int deliver = 0;
        // The first signal's delivery stop, then its handler's first steps.
        if (resume(PTRACE_CONT, 0, &status) && WSTOPSIG(status) == first) deliver = first;
        if (WIFSTOPPED(status)) {
          for (long s = 0; s < steps; ++s) {
            if (ptrace(PTRACE_SINGLESTEP, child, NULL, (void*)(long)deliver) != 0) die("step");
            deliver = 0;
            if (waitpid(child, &status, 0) != child) die("waitpid");
            if (!WIFSTOPPED(status)) break;
            if (WSTOPSIG(status) != SIGTRAP) deliver = WSTOPSIG(status);
          }
          if (WIFSTOPPED(status)) {
            kill(child, second);
            finish(&status, deliver);
          }
        }
      } else {
        finish(&status, 0);
      }
    }
    alarm(0);
    char *out, *err;
    size_t const out_size = drain_to(run.out, &out, kind);
    size_t const err_size = drain_to(run.err, &err, "file");
    printf("%ld ", k);
    print_end(stdout, status);
    print_outputs(out, out_size, normal, normal_size, err, err_size);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "trace") == 0) return trace(argc, argv);
  if (argc > 1 && strcmp(argv[1], "run") == 0) return run_instants(argc, argv);
  fprintf(stderr,
          "usage: stepper trace PLAN INPUT KIND OUT ERR SYMBOLS [all] PROGRAM\n"
          "       stepper run PLAN NORMAL INPUT KIND FROM TO EVERY SIG[,SIG2] STEPS PROGRAM\n");
  return 2;
}
