// SPDX-License-Identifier: MIT
// Fuzzes the two reads. The first byte picks the size of the pieces in which
// the input arrives and the order of the reads; the rest is the input.
//
// Properties, for every input:
// - a field's value lies in -999..9999;
// - a failure is one of the fixed ones for its read;
// - once a read has met the end of the input, every later read fails at its
//   start, and the source is never asked again;
// - the answers do not depend on how the input is cut into pieces.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "console/reader.h"

namespace {

using console::Failure;

struct Pieces {
  std::string_view text;
  std::size_t piece;
  bool ended = false;

  std::size_t read(std::span<char> buffer) {
    if (ended) std::abort();  // asked again after the end
    auto const n = std::min({piece, buffer.size(), text.size()});
    std::memcpy(buffer.data(), text.data(), n);
    text.remove_prefix(n);
    ended = n == 0;
    return n;
  }
};

struct Answer {
  std::int32_t value = 0;
  bool failed = false;
  Failure failure{};
  bool operator==(Answer const&) const = default;
};

bool allowed(Failure const& f, bool field) {
  using Op = Failure::Operation;
  using Cause = Failure::Cause;
  if (field) {
    return f.layout == Failure::Layout::integer_field &&
           ((f.operation == Op::fmt) ||
            (f.operation == Op::read_start && f.cause == Cause::end_of_input));
  }
  return f.layout == Failure::Layout::pause && f.cause == Cause::end_of_input &&
         (f.operation == Op::list_in || f.operation == Op::read_start);
}

template <std::size_t BufferSize>
std::vector<Answer> read_all(std::string_view text, std::size_t piece, std::uint8_t order) {
  Pieces source{text, piece};
  console::Reader<Pieces, BufferSize> reader{source};
  std::vector<Answer> answers;
  bool ended = false;
  for (int i = 0; i < 12; ++i) {
    bool const field = ((order >> (i % 8)) & 1) == 0;
    Answer answer;
    if (field) {
      auto const read = reader.field();
      if (read.failure) {
        answer = {0, true, *read.failure};
      } else {
        answer.value = read.value;
        if (read.value < -999 || read.value > 9999) std::abort();
      }
    } else if (auto const failure = reader.pause()) {
      answer = {0, true, *failure};
    }
    if (answer.failed && !allowed(answer.failure, field)) std::abort();
    if (ended && !(answer.failed && answer.failure.operation == Failure::Operation::read_start))
      std::abort();
    if (answer.failed && answer.failure.cause == Failure::Cause::end_of_input) ended = true;
    answers.push_back(answer);
    if (answer.failed && answer.failure.cause == Failure::Cause::bad_character)
      break;  // the run would end
  }
  return answers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint8_t const order = data[0];
  std::string_view const text{reinterpret_cast<char const*>(data + 1), size - 1};

  auto const whole = read_all<64 * 1024>(text, text.size() + 1, order);
  if (read_all<64 * 1024>(text, 1, order) != whole) std::abort();
  if (read_all<3>(text, 1 + order % 7, order) != whole) std::abort();
  return 0;
}
