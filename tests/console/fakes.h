// SPDX-License-Identifier: MIT
#pragma once
// Strings in place of the standard streams.

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/reader.h"

namespace fakes {

// Records each write and which of them a flush followed.
struct Screen {
  std::vector<std::string> writes;
  std::string text;
  std::size_t flushed = 0;  // bytes of text shown by the last flush

  void write(std::string_view bytes) {
    writes.emplace_back(bytes);
    text += bytes;
  }
  void flush() { flushed = text.size(); }
};

// Hands out its text `chunk` bytes at a time, like a pipe or a terminal.
struct Keyboard {
  std::string text;
  std::size_t chunk = 1 << 20;
  std::size_t at = 0;
  std::size_t reads = 0;

  std::size_t read(std::span<char> buffer) {
    ++reads;
    auto const n = std::min({chunk, buffer.size(), text.size() - at});
    std::copy_n(text.data() + at, n, buffer.data());
    at += n;
    return n;
  }
};

}  // namespace fakes
