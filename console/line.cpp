// SPDX-License-Identifier: MIT
#include "console/line.h"

#include <algorithm>
#include <cstring>

namespace console {

// Lines are the program's own and far shorter than the buffer; past its end,
// characters are dropped rather than overrun it.
void LineBuffer::put(std::string_view characters) {
  auto const n = std::min(characters.size(), capacity - length_);
  std::memcpy(characters_.data() + length_, characters.data(), n);
  length_ += n;
}

void LineBuffer::put_blanks(std::int32_t count) {
  if (count <= 0) return;  // most often: nothing to place, and no call to make
  // Copied from a line of them, as put() copies: memset would be one more
  // function for the dynamic loader to look up at every start.
  static constexpr auto blanks = [] {
    std::array<char, capacity> line{};
    line.fill(' ');
    return line;
  }();
  put({blanks.data(), std::min(static_cast<std::size_t>(count), blanks.size())});
}

void LineBuffer::place_skip() {
  put_blanks(skip_);
  skip_ = 0;
}

void LineBuffer::text(std::string_view characters) {
  place_skip();
  put(characters);
}

void LineBuffer::skip(std::int32_t columns) { skip_ += columns; }

void LineBuffer::move_to(std::int32_t column) {
  skip_ = column - 1 - static_cast<std::int32_t>(length_);
}

void LineBuffer::integer(std::int32_t width, std::int32_t value) {
  place_skip();
  std::array<char, 11> digits{};  // sign and digits of any 32-bit value
  std::size_t count = 0;
  // Counting down in the negative range reaches the smallest value too.
  std::int32_t rest = value < 0 ? value : -value;
  do {
    digits[count++] = static_cast<char>('0' - rest % 10);
    rest /= 10;
  } while (rest != 0);

  if (value < 0) digits[count++] = '-';
  std::reverse(digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(count));

  if (static_cast<std::int32_t>(count) > width) {
    static constexpr std::string_view asterisks = "***********";
    put({asterisks.data(),
         std::min(asterisks.size(), static_cast<std::size_t>(std::max(width, 0)))});
    return;
  }
  put_blanks(width - static_cast<std::int32_t>(count));
  put({digits.data(), count});
}

void LineBuffer::field(std::int32_t width, std::string_view text) {
  place_skip();
  auto const shown = std::min(text.size(), static_cast<std::size_t>(std::max(width, 0)));
  put_blanks(width - static_cast<std::int32_t>(shown));
  put({text.data(), shown});
}

std::string_view LineBuffer::end_line() {
  characters_[length_] = '\n';
  std::string_view const line{characters_.data(), length_ + 1};
  reset();
  return line;
}

std::string_view LineBuffer::end_open() {
  std::string_view const line{characters_.data(), length_};
  reset();
  return line;
}

}  // namespace console
