// SPDX-License-Identifier: MIT
// The stepper protocol's debug-API back-end (see ../protocol.h): runs a
// Windows program under the Win32 debugging API and sends it a Ctrl-C before
// one chosen instruction, as Windows sends one: a new thread at kernelbase's
// CtrlRoutine, while the main thread is held where it stands.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "../../program/helpers/command_line.h"
#include "../protocol.h"

#if !defined(__x86_64__)
#error "the stepper reads x86-64 registers"
#endif

enum { trap_flag = 0x100 };

static void die(char const* what) {
  fprintf(stderr, "stepper: %s failed (%lu)\n", what, GetLastError());
  exit(2);
}

// One run of the program under the debugger.
struct run {
  HANDLE process, thread;  // the main thread
  DWORD process_id, thread_id;
  uintptr_t base, text_start, text_end;
  HANDLE out;  // the read end of its standard output, or the file
  HANDLE err;
  int kernelbase_seen;  // kernelbase loads where it does here
  DWORD exit_status;
  int ended, timed_out;
  ULONGLONG deadline;
};

static HANDLE scratch_file(void) {
  char folder[MAX_PATH], path[MAX_PATH];
  GetTempPathA(sizeof folder, folder);
  GetTempFileNameA(folder, "kal", 0, path);
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
  HANDLE const file =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherited, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, NULL);
  if (file == INVALID_HANDLE_VALUE) die("a scratch file");
  return file;
}

static uintptr_t own(char const* module, char const* name) {
  return (uintptr_t)GetProcAddress(GetModuleHandleA(module), name);
}

static void start(struct run* run, char const* input, size_t input_size, char const* kind,
                  char** program, DWORD seconds) {
  memset(run, 0, sizeof *run);
  run->deadline = GetTickCount64() + 1000ULL * seconds;
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
  HANDLE in_read, in_write;
  if (!CreatePipe(&in_read, &in_write, &inherited, 1 << 16)) die("CreatePipe");
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  DWORD written;
  if (input_size > 65536 || !WriteFile(in_write, input, (DWORD)input_size, &written, NULL))
    die("the input");
  CloseHandle(in_write);
  HANDLE out_write;
  if (strcmp(kind, "pipe") == 0) {
    if (!CreatePipe(&run->out, &out_write, &inherited, 1 << 16)) die("CreatePipe");
    SetHandleInformation(run->out, HANDLE_FLAG_INHERIT, 0);
  } else {
    run->out = out_write = scratch_file();
  }
  run->err = scratch_file();

  STARTUPINFOA startup = {0};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = run->err;
  char* line = command_line((char const* const*)program);
  PROCESS_INFORMATION started;
  // Wine's CreateProcess fails now and then with ERROR_INTERNAL_ERROR: the
  // stepper then ends, saying so, and the test makes its runs once more.
  if (!CreateProcessA(NULL, line, NULL, NULL, TRUE, DEBUG_ONLY_THIS_PROCESS, NULL, NULL, &startup,
                      &started))
    die("CreateProcess");
  free(line);
  CloseHandle(started.hThread);
  CloseHandle(in_read);
  if (out_write != run->out) CloseHandle(out_write);
  run->process = started.hProcess;
  run->process_id = started.dwProcessId;
}

static void read_memory(struct run const* run, uintptr_t address, void* into, size_t size) {
  SIZE_T got = 0;
  if (!ReadProcessMemory(run->process, (void const*)address, into, size, &got) || got != size)
    die("ReadProcessMemory");
}

static void write_byte(struct run const* run, uintptr_t address, unsigned char byte) {
  SIZE_T done = 0;
  if (!WriteProcessMemory(run->process, (void*)address, &byte, 1, &done) || done != 1)
    die("WriteProcessMemory");
  FlushInstructionCache(run->process, (void const*)address, 1);
}

// A software breakpoint: int3 in place of the instruction's first byte.
struct breakpoint {
  uintptr_t address;
  unsigned char saved;
};

static void insert(struct run const* run, struct breakpoint* b) {
  read_memory(run, b->address, &b->saved, 1);
  write_byte(run, b->address, 0xcc);
}

static void remove_breakpoint(struct run const* run, struct breakpoint const* b) {
  write_byte(run, b->address, b->saved);
}

// Where the image's code lies, from its section headers.
static void find_text(struct run* run) {
  IMAGE_DOS_HEADER dos;
  read_memory(run, run->base, &dos, sizeof dos);
  IMAGE_NT_HEADERS64 nt;
  read_memory(run, run->base + (uintptr_t)dos.e_lfanew, &nt, sizeof nt);
  uintptr_t const sections = run->base + (uintptr_t)dos.e_lfanew +
                             offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                             nt.FileHeader.SizeOfOptionalHeader;
  for (unsigned i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
    IMAGE_SECTION_HEADER section;
    read_memory(run, sections + i * sizeof section, &section, sizeof section);
    if (memcmp(section.Name, ".text", 6) == 0) {
      run->text_start = run->base + section.VirtualAddress;
      run->text_end = run->text_start + section.Misc.VirtualSize;
      return;
    }
  }
  die("finding .text");
}

// The next debug event of the program; the events nobody waits for are
// answered here. 0 once the program has ended (or timed out, when it is
// ended here).
static DEBUG_EVENT event;
static DWORD answer;  // how the event in hand will be answered

static int in_hand;  // an event waits for its answer

static void go_on(void) {
  if (!in_hand) return;
  in_hand = 0;
  if (!ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer)) die("ContinueDebugEvent");
}

// With `most` milliseconds given, -1 when no event came in that time.
static int next_event_within(struct run* run, DWORD most) {
  for (;;) {
    ULONGLONG const now = GetTickCount64();
    DWORD wait = now >= run->deadline ? 0 : (DWORD)(run->deadline - now);
    if (most < wait) wait = most;
    if (!WaitForDebugEvent(&event, wait)) {
      if (most != INFINITE && GetTickCount64() < run->deadline) return -1;
      run->timed_out = 1;
      TerminateProcess(run->process, 99);
      run->deadline = GetTickCount64() + 10000;
      continue;
    }
    answer = DBG_CONTINUE;
    in_hand = 1;
    if (event.dwProcessId != run->process_id) {  // not ours: Wine's ids repeat across wineservers
      go_on();
      continue;
    }
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        run->thread = event.u.CreateProcessInfo.hThread;
        run->thread_id = event.dwThreadId;
        run->base = (uintptr_t)event.u.CreateProcessInfo.lpBaseOfImage;
        find_text(run);
        return 1;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        if ((uintptr_t)event.u.LoadDll.lpBaseOfDll == (uintptr_t)GetModuleHandleA("kernelbase"))
          run->kernelbase_seen = 1;
        go_on();
        continue;
      case EXIT_PROCESS_DEBUG_EVENT:
        run->exit_status = event.u.ExitProcess.dwExitCode;
        run->ended = 1;
        go_on();
        return 0;
      case EXCEPTION_DEBUG_EVENT: {
        DWORD const code = event.u.Exception.ExceptionRecord.ExceptionCode;
        // The program's own exceptions are its own. A Ctrl-C's thread tells
        // the debugger first (DBG_CONTROL_C): not handled here either, so
        // that the program's handlers are called.
        if (code != EXCEPTION_BREAKPOINT && code != EXCEPTION_SINGLE_STEP)
          answer = DBG_EXCEPTION_NOT_HANDLED;
        return 1;
      }
      default: return 1;  // threads come and go; the callers look for these
    }
  }
}

static int next_event(struct run* run) { return next_event_within(run, INFINITE); }

// Waits for an event the caller wants, answering the rest: 0 once the program ended.
static int wait_for(struct run* run, int (*wanted)(struct run*, void*), void* with) {
  for (;;) {
    if (!next_event(run)) return 0;
    if (wanted(run, with)) return 1;
    if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
        event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_SINGLE_STEP)
      answer = DBG_EXCEPTION_NOT_HANDLED;  // another thread's step: the program's own
    go_on();
  }
}

static CONTEXT* context_of(HANDLE thread) {
  static CONTEXT context __attribute__((aligned(16)));
  memset(&context, 0, sizeof context);
  context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  if (!GetThreadContext(thread, &context)) die("GetThreadContext");
  return &context;
}

static void set_context(HANDLE thread, CONTEXT* context) {
  if (!SetThreadContext(thread, context)) die("SetThreadContext");
}

struct hit {
  DWORD thread_id;
  uintptr_t address;
};

static int breakpoint_hit(struct run* run, void* with) {
  (void)run;
  struct hit const* hit = with;
  return event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT && event.dwThreadId == hit->thread_id &&
         event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT &&
         (uintptr_t)event.u.Exception.ExceptionRecord.ExceptionAddress == hit->address;
}

static int stepped(struct run* run, void* with) {
  (void)run;
  DWORD const* thread_id = with;
  return event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT && event.dwThreadId == *thread_id &&
         event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_SINGLE_STEP;
}

static int thread_ended(struct run* run, void* with) {
  (void)run;
  DWORD const* thread_id = with;
  return event.dwDebugEventCode == EXIT_THREAD_DEBUG_EVENT && event.dwThreadId == *thread_id;
}

static int started(struct run* run, void* with) {
  (void)run;
  (void)with;
  return event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT;
}

// Runs the thread to the breakpoint's next hit, and leaves it before the
// instruction with the breakpoint removed and the event in hand. 0 when the
// program ended first.
static int run_to(struct run* run, struct breakpoint const* b, HANDLE thread, DWORD thread_id) {
  struct hit hit = {thread_id, b->address};
  if (!wait_for(run, breakpoint_hit, &hit)) return 0;
  remove_breakpoint(run, b);
  CONTEXT* const context = context_of(thread);
  context->Rip = b->address;
  set_context(thread, context);
  return 1;
}

// Steps the thread one instruction from the event in hand; 0 once the
// program has ended. Wine leaves the trap flag clear in what it reports, so
// it is set again each time.
static int step_with(struct run* run, HANDLE thread, DWORD thread_id, CONTEXT* context) {
  context->EFlags |= trap_flag;
  set_context(thread, context);
  go_on();
  return wait_for(run, stepped, &thread_id);
}

static int step(struct run* run, HANDLE thread, DWORD thread_id) {
  return step_with(run, thread, thread_id, context_of(thread));
}

// Lets the program run to its end.
static void finish(struct run* run) {
  go_on();
  while (next_event(run)) {
    if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
        event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_SINGLE_STEP)
      answer = DBG_CONTINUE;  // a trap flag left set: nothing of the program's
    go_on();
  }
}

// To main, standing before its first instruction with the event in hand.
static void to_main(struct run* run, uintptr_t main_offset) {
  if (!wait_for(run, started, NULL)) die("starting the program");
  struct breakpoint at_main = {run->base + main_offset, 0};
  insert(run, &at_main);
  go_on();
  if (!run_to(run, &at_main, run->thread, run->thread_id)) die("reaching main");
  if (!run->kernelbase_seen) die("kernelbase at the same address in the program");
}

static size_t drain(HANDLE from, char** data, int is_file) {
  if (is_file) SetFilePointer(from, 0, NULL, FILE_BEGIN);
  size_t capacity = 4096, n = 0;
  *data = malloc(capacity);
  for (;;) {
    if (n == capacity) *data = realloc(*data, capacity *= 2);
    DWORD got = 0;
    if (!ReadFile(from, *data + n, (DWORD)(capacity - n), &got, NULL) || got == 0) break;
    n += got;
  }
  CloseHandle(from);
  return n;
}

static void keep(HANDLE from, int is_file, char const* path) {
  char* data;
  size_t const size = drain(from, &data, is_file);
  FILE* to = fopen(path, "wb");
  if (!to || fwrite(data, 1, size, to) != size || fclose(to) != 0) die(path);
  free(data);
}

static char const* end_of(struct run const* run, char* text, size_t size) {
  if (run->timed_out)
    snprintf(text, size, "timeout");
  else
    snprintf(text, size, "exit %lu", run->exit_status);
  return text;
}

// Before each instruction of the main thread from main to the end: the
// plan, the lines handed over, the console handler put in place (at
// SetConsoleCtrlHandler's first instruction).
static int trace(struct trace_order const* order) {
  if (order->all || strcmp(order->kind, "pty") == 0) {
    fprintf(stderr,
            "stepper: the debug-API stepper steps the program's own code, on a pipe or a file\n");
    return 2;
  }
  // kernel32's may be kernelbase's under another name.
  uintptr_t const set_handler[] = {own("kernelbase", "SetConsoleCtrlHandler"),
                                   own("kernel32", "SetConsoleCtrlHandler")};
  struct run run;
  start(&run, order->input, order->input_size, order->kind, order->program, 1800);
  to_main(&run, order->symbols.main);
  struct trace_state state;
  trace_begin(&state, order);
  int installed = 0;
  for (;;) {
    CONTEXT* const context = context_of(run.thread);
    uintptr_t const rip = context->Rip;
    uint64_t const offset = rip - run.base;
    trace_returns(&state, offset, context->Rsp);
    if (offset == order->symbols.write) {
      // A string_view is passed by reference to a copy: its size, then its data.
      uint64_t view[2];
      read_memory(&run, context->Rcx, view, sizeof view);
      char* line = malloc(view[0] + 1);
      read_memory(&run, view[1], line, view[0]);
      uint64_t return_to;
      read_memory(&run, context->Rsp, &return_to, sizeof return_to);
      trace_hand(&state, line, view[0], return_to - run.base, context->Rsp + 8);
    }
    trace_instruction(&state, offset, rip >= run.text_start && rip < run.text_end);
    if ((rip == set_handler[0] || rip == set_handler[1]) && !installed) {
      installed = 1;
      trace_install(&state, 2);  // SIGINT, as the C runtime names a Ctrl-C
    }
    if (!step_with(&run, run.thread, run.thread_id, context)) break;
  }
  char end[32];
  trace_end(&state, end_of(&run, end, sizeof end));
  keep(run.out, strcmp(order->kind, "file") == 0, order->out);
  keep(run.err, 1, order->err);
  return 0;
}

// A Ctrl-C as Windows delivers it: a new thread at CtrlRoutine. Its id.
static DWORD ctrl_c(struct run const* run, HANDLE* thread) {
  DWORD id = 0;
  *thread = CreateRemoteThread(run->process, NULL, 0,
                               (LPTHREAD_START_ROUTINE)own("kernelbase", "CtrlRoutine"),
                               (void*)(uintptr_t)CTRL_C_EVENT, 0, &id);
  if (!*thread) die("CreateRemoteThread");
  return id;
}

// Runs a Ctrl-C's thread until it stands at `at`, and holds it there: the
// instruction is made a jump to itself until the thread spins on it. (Wine
// reports no breakpoint or step of such a thread, and ends the program.)
// 1 when held, with no event in hand; 0 when the program ended first; -1
// when the thread ended without passing there.
static int hold_at(struct run* run, uintptr_t at, HANDLE thread, DWORD thread_id) {
  unsigned char saved[2];
  static unsigned char const spin[2] = {0xeb, 0xfe};  // jmp to itself
  read_memory(run, at, saved, sizeof saved);
  SIZE_T done = 0;
  if (!WriteProcessMemory(run->process, (void*)at, spin, sizeof spin, &done))
    die("WriteProcessMemory");
  FlushInstructionCache(run->process, (void const*)at, sizeof spin);
  go_on();
  int held = -1;
  for (;;) {
    int const got = next_event_within(run, 1);
    if (got == 0) return 0;
    if (got > 0) {
      if (event.dwDebugEventCode == EXIT_THREAD_DEBUG_EVENT && event.dwThreadId == thread_id) break;
      if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
          event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_SINGLE_STEP)
        answer = DBG_EXCEPTION_NOT_HANDLED;
      go_on();
      continue;
    }
    if (SuspendThread(thread) == (DWORD)-1) continue;  // ending: its event comes
    static CONTEXT context __attribute__((aligned(16)));
    context.ContextFlags = CONTEXT_CONTROL;
    if (GetThreadContext(thread, &context) && context.Rip == at) {
      held = 1;
      break;
    }
    ResumeThread(thread);
  }
  WriteProcessMemory(run->process, (void*)at, saved, sizeof saved, &done);
  FlushInstructionCache(run->process, (void const*)at, sizeof saved);
  return held;
}

// Runs until the thread has ended (or the program has): 0 when the program has.
static int until_ended(struct run* run, DWORD thread_id) {
  go_on();
  return wait_for(run, thread_ended, &thread_id);
}

// Stands the main thread at the instant, the event in hand: before main's
// first instruction, then the instruction's earlier instants let go by one
// by one (a step each, which for a `rep` is one repeat). 0 when the program
// ended first.
static int reach(struct run* run, struct symbols const* symbols, struct instant const* at) {
  to_main(run, symbols->main);
  struct breakpoint b = {run->base + at->offset, 0};
  for (uint32_t hit = 0;; ++hit) {
    if (hit > 0 || b.address != run->base + symbols->main) {
      insert(run, &b);
      go_on();
      if (!run_to(run, &b, run->thread, run->thread_id)) return 0;
    }
    if (hit == at->occurrence) return 1;
    if (!step(run, run->thread, run->thread_id)) return 0;
  }
}

// With the main thread held where it stands, as the handler finds it: a
// Ctrl-C, or two, the first held at HOLD in the handler while the second
// runs. 0 once the program has ended.
static int send_ctrl_c(struct run* run, struct run_order const* order) {
  SuspendThread(run->thread);
  HANDLE first;
  DWORD const first_id = ctrl_c(run, &first);
  int going;
  if (order->send.second) {
    going = hold_at(run, run->base + order->send.hold, first, first_id);
    if (going > 0) {
      // The first held in its handler; the second comes as a CtrlRoutine
      // that lets two handlers run at once calls the handler. (Wine's holds
      // a lock while a handler runs.)
      HANDLE second;
      DWORD second_id;
      second = CreateRemoteThread(run->process, NULL, 0,
                                  (LPTHREAD_START_ROUTINE)(run->base + order->symbols.handler),
                                  (void*)(uintptr_t)CTRL_C_EVENT, 0, &second_id);
      if (!second) die("CreateRemoteThread");
      going = until_ended(run, second_id);
      CloseHandle(second);
      if (going) {
        ResumeThread(first);
        going = until_ended(run, first_id);
      }
    }
  } else {
    going = until_ended(run, first_id);
  }
  CloseHandle(first);
  if (going) ResumeThread(run->thread);
  return going;
}

static int run_instants(struct run_order const* order) {
  struct send const* send = &order->send;
  if (send->first != 2 || (send->second && (send->second != 2 || !send->hold)) ||
      (send->second && !order->symbols.handler)) {
    fprintf(stderr,
            "stepper: the debug-API stepper sends Ctrl-C (2), or two with @HOLD and SYMBOLS' "
            "handler\n");
    return 2;
  }
  for (size_t i = 0; i < order->list_size; ++i) {
    struct run run;
    start(&run, order->input, order->input_size, order->kind, order->program, 30);
    if (reach(&run, &order->symbols, &order->plan[order->list[i]])) {
      if (send_ctrl_c(&run, order)) finish(&run);
    } else if (!run.ended) {
      finish(&run);
    }
    char *out, *err;
    size_t const out_size = drain(run.out, &out, strcmp(order->kind, "file") == 0);
    size_t const err_size = drain(run.err, &err, 1);
    char end[32];
    print_run(order->list[i], end_of(&run, end, sizeof end), out, out_size, order->normal,
              order->normal_size, err, err_size);
    CloseHandle(run.process);
  }
  return 0;
}

int main(int argc, char** argv) { return dispatch(argc, argv, trace, run_instants); }
