// SPDX-License-Identifier: MIT
// The ptrace stepper's x86-64 part: its registers, its breakpoint, its calls.
#pragma once
#include <stdint.h>

#include <sys/user.h>

typedef struct user_regs_struct machine_regs;

enum { sys_rt_sigaction = 13 };

static inline uint64_t pc_of(machine_regs const* r) { return r->rip; }
static inline void set_pc(machine_regs* r, uint64_t pc) { r->rip = pc; }
static inline uint64_t sp_of(machine_regs const* r) { return r->rsp; }
// The first two arguments of a call, and of a system call, and its number.
static inline uint64_t argument(machine_regs const* r, int n) { return n == 0 ? r->rdi : r->rsi; }
static inline uint64_t call_number(machine_regs const* r) { return r->rax; }

// Code is read and written a word at a time, from the instruction's own address.
static inline uintptr_t word_holding(uintptr_t address) { return address; }

// int3, one byte over the instruction's first; it stops the program with
// the program counter past itself, to be wound back.
enum { breakpoint_winds_back = 1 };
static inline long with_breakpoint(long word, unsigned offset) {
  (void)offset;
  return (word & ~0xffL) | 0xcc;
}

// A step that leaves the program counter where it was is a `rep`
// instruction's next repeat: an instant of its own.
enum { repeats_are_instants = 1 };

// syscall, 0f 05.
static inline int is_system_call(long word) { return (word & 0xffff) == 0x050f; }

// A call, at its first instruction, returns to the address on top of the
// stack, and ret pops it.
static inline uint64_t stack_after_return(machine_regs const* r) { return r->rsp + 8; }
#define RETURN_ADDRESS_ON_STACK 1
static inline uint64_t link_register(machine_regs const* r) {
  (void)r;
  return 0;  // none: the return address is on the stack
}

// x86 has no exclusive sequence that a single step would break.
static inline int starts_exclusive_stretch(long word) {
  (void)word;
  return 0;
}
static inline int is_store_exclusive(uint32_t insn) {
  (void)insn;
  return 0;
}
static inline uint64_t branch_target(uint32_t insn, uint64_t at) {
  (void)insn;
  (void)at;
  return 0;
}
