// SPDX-License-Identifier: MIT
// The system's side of a run on Windows: the standard handles, the console's
// Ctrl-C, the C runtime's signal() for the rest, and TerminateProcess.
//
// Ctrl-C comes on a thread that Windows starts for the console event, while
// the main thread may be anywhere, even waiting in a read or a write. The
// handler first stops the main thread, so that it finds the output buffer
// as a POSIX signal handler would: frozen between two instructions.
#include "console/internal/system.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstring>

#include "read_rule.h"

static_assert(console::system::operation_aborted == ERROR_OPERATION_ABORTED);

namespace console::system {
namespace {

// Set once, at start, before any handler is in place; read by the Ctrl-C thread.
constinit HANDLE main_thread = nullptr;
constinit SignalHandler handler = nullptr;
// No handled signal is acted on once set.
constinit std::atomic<bool> blocked{false};

HANDLE handle_of(Stream stream) {
  return GetStdHandle(stream == Stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

bool is_nonblocking_pipe(HANDLE handle) {
  DWORD state = 0;
  return GetNamedPipeHandleStateA(handle, &state, nullptr, nullptr, nullptr, nullptr, 0) != 0 &&
         (state & PIPE_NOWAIT) != 0;
}

// The C runtime's handlers run on the thread that raised the signal. Windows
// sends none of these from outside, so a SIGFPE is always the run's own.
extern "C" void on_runtime_signal(int signal) {
  if (!blocked.load()) handler(signal, signal == SIGFPE);
}

BOOL WINAPI on_console_event(DWORD event) {
  // Ctrl-Break and closing the window keep Windows' own default: the process
  // ends (STATUS_CONTROL_C_EXIT after Ctrl-Break). Wine's console sends no
  // Ctrl-Break, so only Windows shows this.
  if (event != CTRL_C_EVENT) return FALSE;
  // One Ctrl-C at a time: a later one finds the first ending the run or
  // deferred until the main thread is done handing bytes over. Windows
  // starts a thread for each Ctrl-C, and on several cores two can run at once.
  static constinit std::atomic_flag taken = ATOMIC_FLAG_INIT;
  if (taken.test_and_set()) return TRUE;
  // Windows' SuspendThread only asks, and returns while the thread may still
  // run on another core; GetThreadContext, given flags to fetch, returns once
  // it has stopped. (Wine's SuspendThread waits itself, so no test here can
  // tell the difference.)
  SuspendThread(main_thread);
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  GetThreadContext(main_thread, &context);
  if (!blocked.load()) handler(SIGINT, false);  // returns only when the signal waits
  ResumeThread(main_thread);
  return TRUE;
}

constinit InputState input_state;

// Writes in a row that a full non-blocking pipe took nothing of.
constinit std::atomic<unsigned> empty_writes{0};

}  // namespace

Written write_once(Stream stream, std::string_view bytes) {
  HANDLE const handle = handle_of(stream);
  DWORD written = 0;
  auto const size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
  if (!WriteFile(handle, bytes.data(), size, &written, nullptr)) {
    DWORD const error = GetLastError();
    // A pipe whose reader has gone: what EPIPE is on POSIX, where the run
    // keeps its status when it outlives it. Windows says ERROR_NO_DATA (the
    // pipe is being closed) or ERROR_BROKEN_PIPE; Wine says
    // ERROR_PIPE_NOT_CONNECTED, which on Windows too means no reader is there.
    if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED)
      return {.failed = true};
    return {.failed = true, .error = error};
  }
  if (written > 0) {
    empty_writes.store(0);
    return {.bytes = written};
  }
  // A full pipe in PIPE_NOWAIT mode takes nothing and says no more, and no
  // call waits for its room: look again in a while, longer each time up to
  // a tick of Windows' clock. Any other write that takes nothing fails.
  // (Windows' pipe takes what it has room for; Wine's takes only what a
  // waiting read asks for. Both come here the same way.)
  if (!is_nonblocking_pipe(handle)) return {.failed = true, .error = ERROR_WRITE_FAULT};
  Sleep(DWORD{1} << std::min(empty_writes.fetch_add(1), 4U));
  return {};
}

std::string_view error_text(unsigned long error, std::span<char> room) {
  // In the user's own language, on one line: a message's own line breaks
  // become blanks, and the break that ends it is dropped.
  DWORD const flags =
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  DWORD const size = FormatMessageA(flags, nullptr, static_cast<DWORD>(error), 0, room.data(),
                                    static_cast<DWORD>(room.size()), nullptr);
  std::string_view words{room.data(), size};
  while (!words.empty() && (words.back() == ' ' || words.back() == '\r' || words.back() == '\n'))
    words.remove_suffix(1);
  if (!words.empty()) return words;
  // No words for it: its number, as Windows names an error it cannot describe.
  constexpr std::string_view unknown = "error ";
  auto const head = std::min(unknown.size(), room.size());
  std::memcpy(room.data(), unknown.data(), head);
  auto const [end, failed] = std::to_chars(room.data() + head, room.data() + room.size(), error);
  return {room.data(), failed == std::errc{} ? static_cast<std::size_t>(end - room.data()) : head};
}

bool is_terminal(Stream stream) { return is_console(handle_of(stream)); }

void install_handlers(SignalHandler on_signal) {
  handler = on_signal;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  for (int const signal : handled_signals) {
    // A run whose parent disabled Ctrl-C keeps it disabled: Windows then
    // calls no handler for it, and nothing here turns it back on. The C
    // runtime's own SIGINT would put a console handler of its own in place.
    if (signal == SIGINT) {
      SetConsoleCtrlHandler(on_console_event, TRUE);
    } else {
      std::signal(signal, on_runtime_signal);
    }
  }
}

void block_signals() { blocked.store(true); }

// TerminateProcess of the process itself ends it at once: no DLL is told, no
// ending routine of the runtime's runs. It does not return once it has
// worked; ExitProcess is there should it ever fail, and ends the run anyway.
void exit_now(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));
}

// SIGABRT's default in the C runtime ends the process with status 3 and adds
// nothing: no message, no error-reporting dialog, no crash dump. The raise
// does not return; were the runtime's default ever to, exit_now ends the run
// as that default would.
void abort_run() {
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
  exit_now(3);
}

void abort_without_core() { abort_run(); }

std::size_t read_stdin(std::span<char> buffer) {
  HANDLE const input = GetStdHandle(STD_INPUT_HANDLE);
  bool const console = is_console(input);
  // A console read takes at most what the console's own line can hold.
  std::size_t const most = console ? std::size_t{8192} : std::size_t{1} << 30;
  auto const call = [input, console, most](std::span<char> into) {
    DWORD got = 0;
    auto const size = static_cast<DWORD>(std::min(into.size(), most));
    SetLastError(ERROR_SUCCESS);
    // At a console, ReadFile turns a line that starts with Ctrl-Z into an
    // empty read, as it does a read that Ctrl-C cut short. ReadConsoleA
    // leaves the Ctrl-Z in the line and says ERROR_OPERATION_ABORTED for
    // the Ctrl-C. (Wine's ReadFile passes the Ctrl-Z on; Windows' does not.)
    BOOL const succeeded = console ? ReadConsoleA(input, into.data(), size, &got, nullptr)
                                   : ReadFile(input, into.data(), size, &got, nullptr);
    return ReadCall{succeeded != 0, got, GetLastError()};
  };
  // A read that Ctrl-C cut short waits a moment: the Ctrl-C thread may be
  // ending the run. Only a real console is documented to cut it short; the
  // table test walks this path for Wine.
  return read_input(buffer, input_state, call, [] { Sleep(10); });
}

void unread_stdin(std::size_t count) {
  count += input_state.held_back;
  if (count == 0) return;
  LARGE_INTEGER back;
  back.QuadPart = -static_cast<LONGLONG>(count);
  SetFilePointerEx(GetStdHandle(STD_INPUT_HANDLE), back, nullptr, FILE_CURRENT);
}

}  // namespace console::system
