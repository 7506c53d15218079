// SPDX-License-Identifier: MIT
#pragma once
// What one read of standard input brought on Windows, and what kal makes of
// it: apart from the calls, so that a test can walk every outcome, those
// that only a real console gives included.

#include <cstddef>
#include <span>
#include <string_view>

namespace console::system {

inline constexpr char end_of_input = '\x1a';  // Ctrl-Z, as Windows' text mode reads it

// ERROR_OPERATION_ABORTED, the last error of a console read that Ctrl-C cut
// short; windows.h stays out of what the tests include.
inline constexpr unsigned long operation_aborted = 995;

struct ReadOutcome {
  enum class Step {
    take,        // the `kept` bytes, and the input goes on
    last,        // the `kept` bytes before a Ctrl-Z; nothing after it is read
    read_again,  // Ctrl-C cut a console read short
    end,         // the end of the input
  };
  Step step;
  std::size_t kept = 0;
};

// `succeeded`, `bytes` and the last `error` as the read left them.
constexpr ReadOutcome judge_read(bool succeeded, std::string_view bytes, unsigned long error) {
  using enum ReadOutcome::Step;
  // The Ctrl-C thread is ending the run, or the parent disabled Ctrl-C and
  // the user types on: either way the read goes on.
  if (error == operation_aborted && bytes.empty()) return {read_again};
  // A broken pipe, any other error, or a read that brings nothing.
  if (!succeeded || bytes.empty()) return {end};
  if (auto const stop = bytes.find(end_of_input); stop != std::string_view::npos)
    return {last, stop};
  return {take, bytes.size()};
}

// One call of ReadFile or ReadConsoleA, as it came back.
struct ReadCall {
  bool succeeded;
  std::size_t got;      // the count it gave, bytes at the front of the buffer
  unsigned long error;  // GetLastError() after it, cleared before it
};

// Where the reads stand: after a Ctrl-Z the input has ended, and the bytes
// read past it are held back, for unread to give to whoever reads next.
struct InputState {
  bool ended = false;
  std::size_t held_back = 0;
};

// StandardInput::read on Windows: `call(buffer)` reads once into the buffer,
// `pause()` waits a moment before a read that Ctrl-C cut short is tried again.
template <class Call, class Pause>
std::size_t read_input(std::span<char> buffer, InputState& state, Call&& call, Pause&& pause) {
  using enum ReadOutcome::Step;
  if (state.ended) return 0;
  for (;;) {
    ReadCall const done = call(buffer);
    auto const got = done.succeeded ? done.got : 0;
    auto const outcome = judge_read(done.succeeded, {buffer.data(), got}, done.error);
    switch (outcome.step) {
      case take: return outcome.kept;
      case last:
        state.ended = true;
        state.held_back = got - outcome.kept;
        return outcome.kept;
      case read_again: pause(); continue;
      case end: return 0;
    }
  }
}

}  // namespace console::system
