// SPDX-License-Identifier: MIT
#pragma once
// Answers read from standard input: the 4-column integer field and the
// closing pause. Neither ever holds more than its buffer of the input, however
// long a line is.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace console {

// Where the input comes from. read() fills some of the buffer and hands back
// how much; 0 means the end of the input (a read error counts as one).
template <class S>
concept ByteSource = requires(S source, std::span<char> buffer) {
  { source.read(buffer) } -> std::same_as<std::size_t>;
};

// Why a read could not deliver its answer: what the failure report tells.
struct Failure {
  enum class Operation { fmt, read_start, list_in };
  enum class Cause { bad_character, end_of_input };
  enum class Layout { integer_field, pause };  // "(I4)", "list io"

  Operation operation;
  Cause cause;
  Layout layout;

  // Only the tests compare two failures, which coverage leaves to them.
  bool operator==(Failure const&) const = default;  // GCOVR_EXCL_LINE
};

struct FieldRead {
  std::int32_t value = 0;          // -999..9999
  std::optional<Failure> failure;  // set when there is no value
};

template <ByteSource Source, std::size_t BufferSize = std::size_t{64} * 1024>
class Reader {
 public:
  explicit Reader(Source& source) : source_(source) {}

  // The first four characters of one line as an integer: blanks count as
  // nothing, a sign may lead, a line end or "," ends the field early, and the
  // rest of the line is discarded.
  //   "  25" -> 2    "12345" -> 1234    "2 5" -> 25    "7,3" -> 7    "" -> 0
  FieldRead field();

  // Waits for one line, whatever it holds, and discards it.
  std::optional<Failure> pause();

  // The bytes taken from the source that no read has used yet.
  std::size_t unread() const { return filled_ - next_; }

 private:
  static constexpr int input_end = -1;
  static constexpr int line_end = -2;  // "\n", or "\r\n" taken as one

  static constexpr Failure field_failure(Failure::Operation operation, Failure::Cause cause) {
    return {operation, cause, Failure::Layout::integer_field};
  }

  bool fill();       // false at the end of the input
  int take();        // a character, line_end or input_end
  bool skip_line();  // through the next line end; false when the input ends first

  Source& source_;
  std::array<char, BufferSize> buffer_;  // not cleared: only what a read fills is ever looked at
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  bool source_ended_ = false;       // the source said so: never ask it again
  bool end_of_input_mark_ = false;  // a read met the end: every later read fails
};

template <ByteSource Source, std::size_t BufferSize>
bool Reader<Source, BufferSize>::fill() {
  if (next_ < filled_) return true;
  if (source_ended_) return false;
  next_ = 0;
  filled_ = source_.read(std::span<char>{buffer_});
  if (filled_ == 0) source_ended_ = true;
  return filled_ > 0;
}

template <ByteSource Source, std::size_t BufferSize>
int Reader<Source, BufferSize>::take() {
  if (!fill()) return input_end;
  char const c = buffer_[next_++];
  if (c == '\n') return line_end;
  if (c == '\r' && fill() && buffer_[next_] == '\n') {
    ++next_;
    return line_end;
  }
  return static_cast<unsigned char>(c);
}

template <ByteSource Source, std::size_t BufferSize>
bool Reader<Source, BufferSize>::skip_line() {
  while (fill()) {
    auto const* const start = buffer_.data() + next_;
    if (auto const* const end =
            static_cast<char const*>(std::memchr(start, '\n', filled_ - next_))) {
      next_ += static_cast<std::size_t>(end - start) + 1;
      return true;
    }
    next_ = filled_;
  }
  return false;
}

template <ByteSource Source, std::size_t BufferSize>
FieldRead Reader<Source, BufferSize>::field() {
  using enum Failure::Operation;
  using enum Failure::Cause;
  if (end_of_input_mark_) return {0, field_failure(read_start, end_of_input)};

  constexpr int width = 4;
  bool started = false;
  bool negative = false;
  std::int32_t number = 0;
  auto const value = [&] { return FieldRead{negative ? -number : number, std::nullopt}; };
  auto const input_ended = [this] {
    end_of_input_mark_ = true;
    return FieldRead{0, field_failure(fmt, end_of_input)};
  };
  for (int taken = 0; taken < width;) {
    int const c = take();
    ++taken;
    if (c == input_end) return input_ended();
    if (c == line_end) return value();
    if (c == ',') break;
    if (c == ' ') continue;
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      started = true;
      continue;
    }
    if (!started && (c == '+' || c == '-')) {
      negative = c == '-';
      started = true;
      continue;
    }
    // A bad character: the rest of the field is still taken, up to the line end.
    for (; taken < width; ++taken) {
      int const rest = take();
      if (rest == input_end) return input_ended();
      if (rest == line_end) break;
    }
    return {0, field_failure(fmt, bad_character)};
  }
  if (!skip_line()) end_of_input_mark_ = true;
  return value();
}

template <ByteSource Source, std::size_t BufferSize>
std::optional<Failure> Reader<Source, BufferSize>::pause() {
  using enum Failure::Operation;
  using enum Failure::Cause;
  constexpr auto layout = Failure::Layout::pause;
  if (end_of_input_mark_) return Failure{read_start, end_of_input, layout};
  if (!fill()) {
    end_of_input_mark_ = true;
    return Failure{list_in, end_of_input, layout};
  }
  if (!skip_line()) end_of_input_mark_ = true;
  return std::nullopt;
}

}  // namespace console
