// SPDX-License-Identifier: MIT
// Starts a program on this console and acts on it from the same console, as
// a test orders: what a user at a Windows console, or another program there,
// can do that the test's terminal cannot.
//
//   console_driver [--ignore-ctrl-c] ORDERS PROGRAM [ARGS...]
//
// --ignore-ctrl-c starts PROGRAM with Ctrl-C disabled, as a parent may. Each
// time the file ORDERS appears it is read, removed and carried out:
//   ctrl-c       GenerateConsoleCtrlEvent(CTRL_C_EVENT) to the whole console
//   ctrl-break   the same with CTRL_BREAK_EVENT
//   keys:BYTES   BYTES written into the console's input as key events
// The driver ends with PROGRAM's exit status once PROGRAM ends, and first
// writes it, in decimal, to the file ORDERS.status: Wine's server may kill a
// process that takes long to end once it has exited, and the status that
// reaches Linux is then that of the kill.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"

namespace {

// The driver outlives every Ctrl-C it sends or the user types; a handler is
// not inherited, so PROGRAM keeps its own.
BOOL WINAPI stay(DWORD) { return TRUE; }

bool take_orders(char const* path, std::string& orders) {
  HANDLE const file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  orders.clear();
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) orders.append(chunk, got);
  CloseHandle(file);
  DeleteFileA(path);
  return true;
}

INPUT_RECORD key(char c, bool down) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  auto& event = record.Event.KeyEvent;
  event.bKeyDown = down ? TRUE : FALSE;
  event.wRepeatCount = 1;
  event.uChar.AsciiChar = c;
  if (c == '\r') {
    event.wVirtualKeyCode = VK_RETURN;
  } else if (c > 0 && c < 0x20) {  // Ctrl and a letter
    event.wVirtualKeyCode = static_cast<WORD>('A' + c - 1);
    event.dwControlKeyState = LEFT_CTRL_PRESSED;
  } else {
    event.wVirtualKeyCode = static_cast<WORD>(VkKeyScanA(c) & 0xff);
  }
  event.wVirtualScanCode =
      static_cast<WORD>(MapVirtualKeyA(event.wVirtualKeyCode, MAPVK_VK_TO_VSC));
  return record;
}

void type(std::string_view keys) {
  HANDLE const input =
      CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  std::vector<INPUT_RECORD> records;
  for (char const c : keys) {
    records.push_back(key(c, true));
    records.push_back(key(c, false));
  }
  DWORD written = 0;
  if (!WriteConsoleInputA(input, records.data(), static_cast<DWORD>(records.size()), &written)) {
    std::fprintf(stderr, "console_driver: WriteConsoleInputA: error %lu\n", GetLastError());
  }
  CloseHandle(input);
}

void send(DWORD event) {
  if (!GenerateConsoleCtrlEvent(event, 0)) {
    std::fprintf(stderr, "console_driver: GenerateConsoleCtrlEvent: error %lu\n", GetLastError());
  }
}

void carry_out(std::string_view orders) {
  if (orders == "ctrl-c") {
    send(CTRL_C_EVENT);
  } else if (orders == "ctrl-break") {
    send(CTRL_BREAK_EVENT);
  } else if (orders.starts_with("keys:")) {
    type(orders.substr(5));
  } else {
    std::fprintf(stderr, "console_driver: no such order: %.*s\n", static_cast<int>(orders.size()),
                 orders.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool const ignore_ctrl_c = argc > 1 && std::string_view{argv[1]} == "--ignore-ctrl-c";
  if (ignore_ctrl_c) ++first;
  bool const help =
      argc == 2 && (std::string_view{argv[1]} == "--help" || std::string_view{argv[1]} == "-h");
  if (argc - first < 2 || help) {
    std::fprintf(help ? stdout : stderr,
                 "usage: console_driver [--ignore-ctrl-c] ORDERS PROGRAM [ARGS...]\n");
    return help ? 0 : 2;
  }
  char const* const orders_path = argv[first];
  char* const line = command_line(argv + first + 1);
  std::string command{line};
  std::free(line);

  // The flag that CreateProcess hands on: Ctrl-C disabled in the child.
  if (ignore_ctrl_c) SetConsoleCtrlHandler(nullptr, TRUE);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &child)) {
    std::fprintf(stderr, "console_driver: cannot start %s: error %lu\n", command.c_str(),
                 GetLastError());
    return 2;
  }
  SetConsoleCtrlHandler(stay, TRUE);

  std::string orders;
  while (WaitForSingleObject(child.hProcess, 10) == WAIT_TIMEOUT) {
    if (take_orders(orders_path, orders)) carry_out(orders);
  }
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  std::string const status_path = std::string(orders_path) + ".status";
  if (std::FILE* const file = std::fopen(status_path.c_str(), "w")) {
    std::fprintf(file, "%lu\n", status);
    std::fclose(file);
  }
  return static_cast<int>(status);
}
