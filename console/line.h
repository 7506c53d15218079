// SPDX-License-Identifier: MIT
#pragma once
// Screen lines, assembled column by column.
//
//   Block{out}.skip(26).text("Enter the day   ( R 1-31 ) >").end_open();
//   Block{out}.text(" ").end_line().end_line().move_to(34).integer(2, 5).end();
//
// A line reaches its sink in one write when it ends. Skips and moves are only
// remembered until something is placed after them, so a line never ends in
// blanks that nobody placed.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace console {

// Where finished screen text goes: whole lines, or an open line that must
// show before the next read.
template <class S>
concept ByteSink = requires(S sink, std::string_view bytes) {
  sink.write(bytes);
  sink.flush();
};

// The line under construction. Columns count from 1.
class LineBuffer {
 public:
  static constexpr std::size_t capacity = 128;  // the longest line is 75 characters

  void text(std::string_view characters);
  void skip(std::int32_t columns);
  // To a column right of what is placed.
  void move_to(std::int32_t column);
  // Right-justified; all asterisks when the value does not fit.
  void integer(std::int32_t width, std::int32_t value);
  // The first `width` characters of the text, or the text right-justified.
  void field(std::int32_t width, std::string_view text);

  // The placed characters followed by a line end; the line starts afresh.
  std::string_view end_line();
  // The placed characters without a line end; the line starts afresh.
  std::string_view end_open();

 private:
  void place_skip();
  void put(std::string_view characters);
  void put_blanks(std::int32_t count);
  void reset() {
    length_ = 0;
    skip_ = 0;
  }

  std::array<char, capacity + 1> characters_{};  // one more for the line end
  std::size_t length_ = 0;
  std::int32_t skip_ = 0;
};

template <ByteSink Sink>
class Block {
 public:
  explicit Block(Sink& sink) : sink_(sink) {}

  Block& text(std::string_view characters) { return line_.text(characters), *this; }
  Block& skip(std::int32_t columns) { return line_.skip(columns), *this; }
  Block& move_to(std::int32_t column) { return line_.move_to(column), *this; }
  Block& integer(std::int32_t width, std::int32_t value) {
    return line_.integer(width, value), *this;
  }
  Block& field(std::int32_t width, std::string_view text) {
    return line_.field(width, text), *this;
  }

  // Ends the current line; the block goes on with the next one.
  Block& end_line() { return sink_.write(line_.end_line()), *this; }
  // Ends the block with a line end.
  void end() { sink_.write(line_.end_line()); }
  // Ends the block on an open line (a prompt) and shows it at once.
  void end_open() {
    sink_.write(line_.end_open());
    sink_.flush();
  }

 private:
  Sink& sink_;
  LineBuffer line_;
};

// A message line: one blank, the text unchanged, a line end; one write.
template <ByteSink Sink>
void write_message(Sink& sink, std::string_view text) {
  Block{sink}.text(" ").text(text).end();
}

}  // namespace console
