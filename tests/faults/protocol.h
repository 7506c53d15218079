// SPDX-License-Identifier: MIT
// The stepper protocol: how a stepper is run, what it keeps of a program's
// normal run, and what it prints. Linux's ptrace stepper (linux/stepper.c)
// and Windows' debug-API stepper (windows/stepper.c) are its two back-ends;
// protocol.py is its other side.
//
//   stepper trace PLAN INPUT KIND OUT ERR SYMBOLS [all] PROGRAM [ARGS...]
//   stepper run PLAN NORMAL INPUT KIND LIST SEND SYMBOLS PROGRAM [ARGS...]
//
//   PLAN     trace writes it, run reads it: an instant (struct instant) for
//            each instruction the program runs of its own code from main on
//            (with "all", of any code: the ptrace stepper only)
//   INPUT    a file handed to the program's standard input as a closed pipe
//   KIND     what standard output is: pipe, file or pty (pty on Linux only)
//   OUT ERR  trace keeps the normal run's standard output and error there
//   SYMBOLS  main,write,end,fail[,handler]: offsets in hex, from the image's
//            load address, of main, of the call that hands a line to the
//            output, of the two ways the program ends on its own, and of the
//            Ctrl-C handler (the debug-API stepper's second Ctrl-C calls it)
//   NORMAL   the standard output of the normal run
//   LIST     a file of the instants to take, one number a line
//   SEND     what is sent before the instant's instruction: SIG alone, or
//            SIG,SIG2,+STEPS (the second STEPS instructions, of any code,
//            after the first has been handed over: ptrace) or SIG,SIG2,@HOLD
//            (the second while the first's thread is held at the handler's
//            instruction at offset HOLD, hex: debug API). On Windows SIG is
//            2, SIGINT: a Ctrl-C, as Windows sends one.
//
// trace prints, on standard output, a line each:
//   install SIG K    the handler for SIG is in place from instant K on
//   hand K R HEX     a line handed to the output from instant K, done at R
//   instants N
//   stretches N      so many exclusive sequences run at full speed (aarch64)
//   ending K         the program's own ending begins at instant K (-1: never)
//   END              how the run ended: exit STATUS | signal SIG | timeout
// run prints one line per instant of LIST:
//   K END OUTLEN SAME ERRHEX [OUTHEX]
//   SAME is 1 when the output is the first OUTLEN bytes of NORMAL (OUTHEX
//   is then left out), else 0; ERRHEX is standard error, "-" when empty.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// One instant: a place where a single step stands the program, before one
// run of an instruction. A `rep` instruction stands there again before each
// of its repeats, part done: each repeat is an instant of its own, reached
// as a breakpoint there is hit once more.
struct instant {
  uint64_t offset;      // the instruction's address, from the image's load address
  uint32_t occurrence;  // how many times it ran before, from main on
  uint32_t reserved;    // 0: the record is 16 bytes on every machine
};

struct symbols {
  uint64_t main, write, end, fail;
  uint64_t handler;  // 0 when not given
};

struct trace_order {
  char const* plan;
  char* input;
  size_t input_size;
  char const* kind;
  char const* out;
  char const* err;
  struct symbols symbols;
  int all;
  char** program;
};

struct send {
  int first, second;  // second 0: the first alone
  long steps;         // +STEPS, or -1
  uint64_t hold;      // @HOLD, or 0
};

struct run_order {
  struct instant const* plan;
  size_t count;
  char* normal;
  size_t normal_size;
  char* input;
  size_t input_size;
  char const* kind;
  long* list;
  size_t list_size;
  struct send send;
  struct symbols symbols;
  char** program;
};

// A stepper's main(): the command line read, then the back-end's trace or
// run of what it orders; 0 for --help (the usage on standard output), 2 for
// a command line that orders nothing (the usage on standard error).
int dispatch(int argc, char** argv, int (*trace)(struct trace_order const*),
             int (*run)(struct run_order const*));

// What a stream holds from where it stands to its end, or to its first error,
// which the caller asks ferror about: a pty says EIO once its other side is
// gone. The one reader of a whole file or descriptor here.
char* read_stream(FILE* stream, size_t* size);

// A file's bytes, whole; ends the stepper when it cannot be read.
char* read_file(char const* path, size_t* size);

// What trace keeps as it steps a normal run, and prints.
struct trace_state {
  struct symbols symbols;
  FILE* plan;
  long instants, ending;
  long hand_from;
  uint64_t hand_return, hand_stack;
  char* hand;
  size_t hand_size;
};

void trace_begin(struct trace_state* state, struct trace_order const* order);
// Before each instruction the program runs, in this order: whether a line's
// hand-over returns there, then (at symbols.write) the line being handed
// over, then the instruction itself, an instant when it is counted. A
// hand-over has returned at return_offset with the stack pointer at stack,
// as the machine leaves it once the call has returned (x86-64's ret pops
// the return address; aarch64's returns through its link register).
void trace_returns(struct trace_state* state, uint64_t offset, uint64_t stack);
void trace_hand(struct trace_state* state, char* line, size_t size, uint64_t return_offset,
                uint64_t stack);
void trace_instruction(struct trace_state* state, uint64_t offset, int counted);
// The handler for SIG in place from the next instant on.
void trace_install(struct trace_state const* state, int signal_number);
void trace_end(struct trace_state* state, char const* end);

// A run's line: its instant, its end, and its outputs (which it frees).
void print_run(long instant, char const* end, char* out, size_t out_size, char const* normal,
               size_t normal_size, char* err, size_t err_size);
