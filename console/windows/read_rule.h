// SPDX-License-Identifier: MIT
#pragma once
// What one read of standard input brought on Windows, and what kal makes of
// it: apart from the calls, so that a test can walk every outcome, those
// that only a real console gives included.

#include <cstddef>
#include <string_view>

namespace console::system {

inline constexpr char end_of_input = '\x1a';  // Ctrl-Z, as Windows' text mode reads it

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

// `succeeded` and `bytes` as the read gave them; `aborted` when the system
// said ERROR_OPERATION_ABORTED, as a console read that Ctrl-C cuts short does.
constexpr ReadOutcome judge_read(bool succeeded, std::string_view bytes, bool aborted) {
  using enum ReadOutcome::Step;
  // The Ctrl-C thread is ending the run, or the parent disabled Ctrl-C and
  // the user types on: either way the read goes on.
  if (aborted && bytes.empty()) return {read_again};
  // A broken pipe, any other error, or a read that brings nothing.
  if (!succeeded || bytes.empty()) return {end};
  if (auto const stop = bytes.find(end_of_input); stop != std::string_view::npos)
    return {last, stop};
  return {take, bytes.size()};
}

}  // namespace console::system
