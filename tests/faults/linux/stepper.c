// SPDX-License-Identifier: MIT
// The stepper protocol's ptrace back-end (see ../protocol.h): runs a program
// under ptrace with address-space randomisation off, so that every run steps
// through the same addresses, and sends it a signal as another process does
// (kill(), si_code SI_USER) before one chosen instruction. What differs by
// machine stands in x86_64.h and aarch64.h.
#define _GNU_SOURCE
#include <elf.h>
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
#include <sys/wait.h>

#include "../protocol.h"
#include "../traced_program.h"

#if defined(__x86_64__)
#include "x86_64.h"
#elif defined(__aarch64__)
#include "aarch64.h"
#else
#error "the stepper knows the registers of x86-64 and aarch64"
#endif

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

static machine_regs regs_of(void) {
  machine_regs regs;
  struct iovec io = {&regs, sizeof regs};
  if (ptrace(PTRACE_GETREGSET, child, (void*)NT_PRSTATUS, &io) != 0) die("PTRACE_GETREGSET");
  return regs;
}

static void set_regs(machine_regs* regs) {
  struct iovec io = {regs, sizeof *regs};
  if (ptrace(PTRACE_SETREGSET, child, (void*)NT_PRSTATUS, &io) != 0) die("PTRACE_SETREGSET");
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

// A software breakpoint over the instruction's first bytes: the machine's.
struct breakpoint {
  uintptr_t address;
  long saved;
};

static void insert(struct breakpoint* b) {
  uintptr_t const word = word_holding(b->address);
  b->saved = peek(word);
  poke(word, with_breakpoint(b->saved, (unsigned)(b->address - word)));
}

static void remove_breakpoint(struct breakpoint const* b) {
  poke(word_holding(b->address), b->saved);
}

// The code at address, from its first byte on, as far as the word holding it goes.
static long code_at(uintptr_t address) {
  uintptr_t const word = word_holding(address);
  return (long)((unsigned long)peek(word) >> (8 * (address - word)));
}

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
    machine_regs regs = regs_of();
    if (pc_of(&regs) - breakpoint_winds_back != b->address) continue;
    remove_breakpoint(b);
    if (breakpoint_winds_back) {
      set_pc(&regs, b->address);
      set_regs(&regs);
    }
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

// Exclusive stretches run at full speed, as the machine's part finds them.
static long stretches;

// From a load-exclusive: the program runs at full speed to the instruction
// after its store-exclusive, or to a branch out of the stretch, and stops
// there. A load-exclusive with no store within 16 instructions is stepped
// as any other. 0 once the program has ended.
static int run_stretch(uintptr_t from, int* status) {
  enum { most = 16 };
  struct breakpoint stops[most + 1];
  int count = 0;
  uintptr_t store = 0;
  for (uintptr_t at = from + 4; at < from + 4 * most && !store; at += 4) {
    uint32_t const insn = (uint32_t)code_at(at);
    uint64_t const target = branch_target(insn, at);
    if (target) stops[count++] = (struct breakpoint){target, 0};
    if (is_store_exclusive(insn)) store = at;
  }
  if (!store) return step(status);
  // Only the branches out of the stretch stop it: one to within it, either
  // way, stays in the sequence.
  int out = 0;
  for (int i = 0; i < count; ++i)
    if (stops[i].address < from || stops[i].address > store) stops[out++] = stops[i];
  count = out;
  stops[count++] = (struct breakpoint){store + 4, 0};
  for (int i = 0; i < count; ++i) insert(&stops[i]);
  ++stretches;
  int deliver = 0, stopped = 0;
  for (;;) {
    if (!resume(PTRACE_CONT, deliver, status)) break;
    deliver = WSTOPSIG(*status);
    if (deliver != SIGTRAP) continue;  // the program's own signal: passed on
    machine_regs regs = regs_of();
    for (int i = 0; i < count; ++i)
      stopped |= pc_of(&regs) - breakpoint_winds_back == stops[i].address;
    if (stopped) break;
  }
  if (!stopped) return 0;
  for (int i = count - 1; i >= 0; --i) remove_breakpoint(&stops[i]);
  machine_regs regs = regs_of();
  if (breakpoint_winds_back) {
    set_pc(&regs, pc_of(&regs) - 1);
    set_regs(&regs);
  }
  return 1;
}

// The next instant: a single step, or a whole exclusive stretch. 0 once the
// program has ended.
static int advance(int* status) {
  machine_regs const regs = regs_of();
  uintptr_t const pc = pc_of(&regs);
  if (starts_exclusive_stretch(code_at(pc))) return run_stretch(pc, status);
  return step(status);
}

static char const* end_of(int status, char* text, size_t size) {
  if (timed_out)
    snprintf(text, size, "timeout");
  else if (WIFEXITED(status))
    snprintf(text, size, "exit %d", WEXITSTATUS(status));
  else
    snprintf(text, size, "signal %d", WTERMSIG(status));
  return text;
}

// Before each instruction from main to the end: the plan, the lines handed
// over, the handlers put in place (at rt_sigaction's syscall instruction).
static int trace(struct trace_order const* order) {
  struct run run;
  start(&run, order->input, order->input_size, order->kind, order->program);
  struct trace_state state;
  trace_begin(&state, order);
  int status;
  struct breakpoint at_main = {run.base + order->symbols.main, 0};
  insert(&at_main);
  if (!run_to(&at_main, &status)) die("the program ended before main");
  uint64_t last = 0;
  for (;;) {
    machine_regs const regs = regs_of();
    uint64_t const pc = pc_of(&regs);
    if (!repeats_are_instants && pc == last) {
      if (!step(&status)) break;
      continue;
    }
    last = pc;
    uint64_t const offset = pc - run.base;
    int const own = pc >= run.text_start && pc < run.text_end;
    trace_returns(&state, offset, sp_of(&regs));
    if (offset == order->symbols.write) {
      // A string_view by value, in two registers: its size is the small one.
      uintptr_t const a = argument(&regs, 0), b = argument(&regs, 1);
      uintptr_t const size = a < b ? a : b, data = a < b ? b : a;
      char* line = malloc(size + 1);
      struct iovec local = {line, size}, remote = {(void*)data, size};
      if (process_vm_readv(child, &local, 1, &remote, 1, 0) != (ssize_t)size) die("reading a line");
      uintptr_t const back =
          RETURN_ADDRESS_ON_STACK ? (uintptr_t)peek(sp_of(&regs)) : link_register(&regs);
      trace_hand(&state, line, size, back - run.base, stack_after_return(&regs));
    }
    trace_instruction(&state, offset, own || order->all);
    // The C library's system call instruction: its own code in a static kal.
    if (is_system_call(code_at(pc)) && call_number(&regs) == sys_rt_sigaction &&
        argument(&regs, 1) != 0)
      trace_install(&state, (int)argument(&regs, 0));
    if (!advance(&status)) break;
  }
  if (stretches) printf("stretches %ld\n", stretches);
  char end[32];
  trace_end(&state, end_of(status, end, sizeof end));
  keep_output(run.out, order->kind, order->out);
  keep_output(run.err, "file", order->err);
  return 0;
}

// Stands the program at the instant: before main's first instruction, then
// the instruction's earlier instants let go by one by one (a step each, which
// for a `rep` is one repeat). 0 when the program ended first.
static int reach(struct run const* run, struct symbols const* symbols, struct instant const* at,
                 int* status) {
  struct breakpoint b = {run->base + symbols->main, 0};
  insert(&b);
  if (!run_to(&b, status)) die("the program ended before main");
  b.address = run->base + at->offset;
  for (uint32_t hit = 0;; ++hit) {
    if (hit > 0 || b.address != run->base + symbols->main) {
      insert(&b);
      if (!run_to(&b, status)) return 0;
    }
    if (hit == at->occurrence) return 1;
    if (!advance(status)) return 0;
  }
}

// The second signal STEPS instructions (of any code, the first's handler
// included) after the first has been handed over; then the program's end.
static void send_second(struct send const* send, int* status) {
  int deliver = 0;
  // The first signal's delivery stop, then its handler's first steps.
  if (resume(PTRACE_CONT, 0, status) && WSTOPSIG(*status) == send->first) deliver = send->first;
  if (!WIFSTOPPED(*status)) return;
  for (long s = 0; s < send->steps; ++s) {
    if (ptrace(PTRACE_SINGLESTEP, child, NULL, (void*)(long)deliver) != 0) die("step");
    deliver = 0;
    if (waitpid(child, status, 0) != child) die("waitpid");
    if (!WIFSTOPPED(*status)) return;
    if (WSTOPSIG(*status) != SIGTRAP) deliver = WSTOPSIG(*status);
  }
  kill(child, send->second);
  finish(status, deliver);
}

static int run_instants(struct run_order const* order) {
  if (order->send.hold) {
    fprintf(
        stderr,
        "stepper: the ptrace stepper sends a second signal +STEPS after the first, not @HOLD\n");
    return 2;
  }
  signal(SIGALRM, on_alarm);
  for (size_t i = 0; i < order->list_size; ++i) {
    struct run run;
    timed_out = 0;
    alarm(10);
    start(&run, order->input, order->input_size, order->kind, order->program);
    int status;
    if (reach(&run, &order->symbols, &order->plan[order->list[i]], &status)) {
      // Sent as another process sends it, while the program stands before
      // the instruction: the kernel hands it over as the program resumes.
      kill(child, order->send.first);
      if (order->send.second)
        send_second(&order->send, &status);
      else
        finish(&status, 0);
    }
    alarm(0);
    char *out, *err;
    size_t out_size = 0, err_size = 0;
    out = drain_output(run.out, order->kind, &out_size);
    err = drain_output(run.err, "file", &err_size);
    char end[32];
    print_run(order->list[i], end_of(status, end, sizeof end), out, out_size, order->normal,
              order->normal_size, err, err_size);
  }
  return 0;
}

int main(int argc, char** argv) { return dispatch(argc, argv, trace, run_instants); }
