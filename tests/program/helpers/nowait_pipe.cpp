// SPDX-License-Identifier: MIT
// Starts a program with its standard output a pipe in PIPE_NOWAIT mode, which
// takes what it has room for and says 0 when it is full, and reads that pipe
// as a test orders:
//   slow   a few bytes every few milliseconds, and once a pause of a second
//   pause  100 bytes, then nothing for ten seconds, then the rest at once
//   gone   100 bytes, then the read end is closed
//
//   nowait_pipe slow|pause|gone ANSWERS PROGRAM
//
// Standard input is the file ANSWERS. The long pause is marked on standard
// error as it begins and ends ("pause begins", "pause ends"), for a watcher
// of the program's CPU time. What was read goes to standard output; then one
// line on standard error: "status S cpu C wall W after A", the
// program's exit status, its CPU and wall times (GetProcessTimes), and the
// time from the end of the pause to the end of the pipe, all in milliseconds.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int fail(char const* what) {
  std::fprintf(stderr, "nowait_pipe: %s failed (%lu)\n", what, GetLastError());
  return 2;
}

unsigned long long milliseconds(FILETIME time) {
  return ((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime) /
         10000;
}

enum class Reader { slow, pause, gone };

// Long enough that a wait for room that grew without bound would have grown
// to seconds by the time the reader comes back.
constexpr DWORD long_pause_ms = 10000;
// How long the marks stand before the reading goes on: a watcher that looks
// every few tens of milliseconds sees each of them with kal's count then.
constexpr DWORD watcher_ms = 500;

}  // namespace

int main(int argc, char** argv) {
  Reader reader{};
  if (argc == 4 && std::strcmp(argv[1], "slow") == 0) {
    reader = Reader::slow;
  } else if (argc == 4 && std::strcmp(argv[1], "pause") == 0) {
    reader = Reader::pause;
  } else if (argc == 4 && std::strcmp(argv[1], "gone") == 0) {
    reader = Reader::gone;
  } else {
    bool const help =
        argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    std::fprintf(help ? stdout : stderr, "usage: nowait_pipe slow|pause|gone ANSWERS PROGRAM\n");
    return help ? 0 : 2;
  }
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE const answers =
      CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ, &inherited, OPEN_EXISTING, 0, nullptr);
  if (answers == INVALID_HANDLE_VALUE) return fail("opening the answers");
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // A small pipe, so that the program's one write of its dialogue meets it full.
  if (!CreatePipe(&read_end, &write_end, &inherited, 64)) return fail("CreatePipe");
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  if (!SetNamedPipeHandleState(write_end, &mode, nullptr, nullptr)) return fail("PIPE_NOWAIT");
  HANDLE error = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &error,
                  0, TRUE, DUPLICATE_SAME_ACCESS);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = answers;
  startup.hStdOutput = write_end;
  startup.hStdError = error;
  std::string command = std::string("\"") + argv[3] + "\"";
  PROCESS_INFORMATION started{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &started)) {
    return fail("CreateProcess");
  }
  CloseHandle(write_end);  // the pipe ends when the program's copy closes

  std::string seen;
  char chunk[100];
  DWORD got = 0;
  ULONGLONG resumed = 0;
  for (bool paused = false;;) {
    DWORD wanted = 5;
    if (reader == Reader::gone) wanted = static_cast<DWORD>(sizeof chunk - seen.size());
    if (reader == Reader::pause && paused) wanted = sizeof chunk;
    if (wanted == 0 || !ReadFile(read_end, chunk, wanted, &got, nullptr)) break;
    seen.append(chunk, got);
    if (reader != Reader::gone && !paused && seen.size() >= 100) {
      paused = true;
      if (reader == Reader::slow) {
        Sleep(1000);
      } else {
        std::fputs("pause begins\n", stderr);
        std::fflush(stderr);
        Sleep(watcher_ms + long_pause_ms);
        std::fputs("pause ends\n", stderr);
        std::fflush(stderr);
        Sleep(watcher_ms);  // still paused, while the watcher sees the mark
      }
      resumed = GetTickCount64();
    }
    if (reader == Reader::slow || !paused) Sleep(3);
  }
  ULONGLONG const after = reader == Reader::pause ? GetTickCount64() - resumed : 0;
  CloseHandle(read_end);
  if (WaitForSingleObject(started.hProcess, 20000) != WAIT_OBJECT_0) {
    TerminateProcess(started.hProcess, 99);
    std::fprintf(stderr, "nowait_pipe: the program never ended\n");
    return 1;
  }
  DWORD status = 0;
  GetExitCodeProcess(started.hProcess, &status);
  FILETIME created, exited, kernel, user;
  GetProcessTimes(started.hProcess, &created, &exited, &kernel, &user);
  _setmode(_fileno(stdout), _O_BINARY);
  std::fwrite(seen.data(), 1, seen.size(), stdout);
  std::fflush(stdout);
  std::fprintf(stderr, "status %lu cpu %llu wall %llu after %llu\n", status,
               milliseconds(kernel) + milliseconds(user),
               milliseconds(exited) - milliseconds(created), after);
  return 0;
}
