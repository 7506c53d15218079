#include "console/line.h"

#include <algorithm>

namespace console {

void LineBuffer::put(char c) {
  // Lines are the program's own and far shorter; past the end, drop rather
  // than overrun.
  if (length_ < capacity) characters_[length_++] = c;
}

void LineBuffer::place_skip() {
  for (; skip_ > 0; --skip_) put(' ');
  skip_ = 0;
}

void LineBuffer::text(std::string_view characters) {
  place_skip();
  for (char const c : characters) put(c);
}

void LineBuffer::skip(std::int32_t columns) { skip_ += columns; }

void LineBuffer::move_to(std::int32_t column) {
  skip_ = column - 1 - static_cast<std::int32_t>(length_);
}

void LineBuffer::integer(std::int32_t width, std::int32_t value) {
  place_skip();
  std::array<char, 11> digits{};  // the magnitude of any 32-bit value, backwards
  std::size_t count = 0;
  // Counting down in the negative range reaches the smallest value too.
  std::int32_t rest = value < 0 ? value : -value;
  do {
    digits[count++] = static_cast<char>('0' - rest % 10);
    rest /= 10;
  } while (rest != 0);

  auto const length = static_cast<std::int32_t>(count) + (value < 0 ? 1 : 0);
  if (length > width) {
    for (std::int32_t i = 0; i < width; ++i) put('*');
    return;
  }
  for (std::int32_t i = length; i < width; ++i) put(' ');
  if (value < 0) put('-');
  while (count > 0) put(digits[--count]);
}

void LineBuffer::field(std::int32_t width, std::string_view text) {
  place_skip();
  auto const shown = std::min(text.size(), static_cast<std::size_t>(std::max(width, 0)));
  for (auto i = static_cast<std::int32_t>(shown); i < width; ++i) put(' ');
  for (char const c : text.substr(0, shown)) put(c);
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
