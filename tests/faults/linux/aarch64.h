// SPDX-License-Identifier: MIT
// The ptrace stepper's aarch64 part: its registers, its breakpoint, its calls,
// and its exclusive sequences.
#pragma once
#include <stdint.h>

#include <asm/ptrace.h>

typedef struct user_pt_regs machine_regs;

enum { sys_rt_sigaction = 134 };

static inline uint64_t pc_of(machine_regs const* r) { return r->pc; }
static inline void set_pc(machine_regs* r, uint64_t pc) { r->pc = pc; }
static inline uint64_t sp_of(machine_regs const* r) { return r->sp; }
// The first two arguments of a call, and of a system call (x0, x1), and its number (x8).
static inline uint64_t argument(machine_regs const* r, int n) { return r->regs[n]; }
static inline uint64_t call_number(machine_regs const* r) { return r->regs[8]; }

// Code is read and written a word at a time, the eight-byte word that holds
// the instruction: one that never crosses a page, as a word at the last
// instruction of a mapping would.
static inline uintptr_t word_holding(uintptr_t address) { return address & ~(uintptr_t)7; }

// brk #0, over the instruction's four bytes, in its half of the word (little-
// endian); it stops the program with the program counter on itself: nothing
// is wound back.
enum { breakpoint_winds_back = 0 };
static inline long with_breakpoint(long word, unsigned offset) {
  uint64_t const half = 0xffffffffULL << (8 * offset);
  return (long)(((uint64_t)word & ~half) | (0xd4200000ULL << (8 * offset)));
}

// A step over svc stops twice after it, the program counter on the next
// instruction both times: the second stop is no instant of its own (and a
// breakpoint there is hit once).
enum { repeats_are_instants = 0 };

// svc #0.
static inline int is_system_call(long word) { return (uint32_t)word == 0xd4000001; }

// A call returns to x30, the link register, and leaves the stack as it found it.
static inline uint64_t stack_after_return(machine_regs const* r) { return r->sp; }
#define RETURN_ADDRESS_ON_STACK 0
static inline uint64_t link_register(machine_regs const* r) { return r->regs[30]; }

// A load-exclusive (LDXR, LDAXR, LDXP, LDAXP and their byte and half-word
// forms) opens a sequence that its store-exclusive closes. A single step in
// between clears the exclusive monitor, so that the store fails every time
// and the sequence never ends: it is run at full speed instead, as GDB does.
static inline int is_load_exclusive(uint32_t insn) { return (insn & 0x3fc00000) == 0x08400000; }
static inline int is_store_exclusive(uint32_t insn) { return (insn & 0x3fc00000) == 0x08000000; }
static inline int starts_exclusive_stretch(long word) { return is_load_exclusive((uint32_t)word); }

// Where a branch goes, for B, B.cond, CBZ/CBNZ and TBZ/TBNZ; 0 for another instruction.
static inline uint64_t branch_target(uint32_t insn, uint64_t at) {
  int64_t offset;
  if ((insn & 0xfc000000) == 0x14000000)  // B
    offset = ((int64_t)(insn << 6) >> 6) * 4;
  else if ((insn & 0xff000010) == 0x54000000 ||
           (insn & 0x7e000000) == 0x34000000)  // B.cond, CBZ/CBNZ
    offset = ((int64_t)((insn >> 5 & 0x7ffff) << 13) >> 13) * 4;
  else if ((insn & 0x7e000000) == 0x36000000)  // TBZ/TBNZ
    offset = ((int64_t)((insn >> 5 & 0x3fff) << 18) >> 18) * 4;
  else
    return 0;
  return at + (uint64_t)offset;
}
