// SPDX-License-Identifier: MIT
#include "console/report.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace console {
namespace {

// Indexed by the enumerators, in their order.
constexpr std::array<std::string_view, 3> operation_texts = {"fmt", "read start", "list in"};
constexpr std::array<std::string_view, 2> cause_texts = {"read unexpected character",
                                                         "end of file"};
constexpr std::array<std::string_view, 2> layout_texts = {"(I4)", "list io"};
// Pins the last enumerator of each kind to the last index of its table, so a new enumerator put
// before it stops the build until the table is looked at.
static_assert(static_cast<int>(Failure::Operation::list_in) == 2 &&
              static_cast<int>(Failure::Cause::end_of_input) == 1 &&
              static_cast<int>(Failure::Layout::pause) == 1);

template <std::size_t N, class Enum>
constexpr std::string_view text_of(std::array<std::string_view, N> const& texts, Enum value) {
  // There is no bounds check, so the value must be one of the named enumerators.
  return texts[static_cast<std::size_t>(value)];
}

// Every read is of standard input, which the report calls unit 5.
constexpr std::string_view state_line = "apparent state: unit 5 (unnamed)\n";
constexpr std::string_view last_format = "last format: ";
constexpr std::string_view lately_line = "lately reading sequential formatted external IO\n";

template <std::size_t N>
constexpr std::size_t longest(std::array<std::string_view, N> const& texts) {
  std::size_t size = 0;
  for (auto const text : texts) size = std::max(size, text.size());
  return size;
}
// The terms follow the order of the appends in the constructor: 2 is the ": " and each 1 a
// newline. It comes to 10 + 2 + 25 + 1 + 33 + 13 + 7 + 1 + 48 = 140 characters.
constexpr std::size_t longest_report = longest(operation_texts) + 2 + longest(cause_texts) + 1 +
                                       state_line.size() + last_format.size() +
                                       longest(layout_texts) + 1 + lately_line.size();

}  // namespace

FailureReport::FailureReport(Failure const& failure) {
  static_assert(longest_report <= std::tuple_size_v<decltype(text_)>);
  // Copies without checking the room left; the assertion above covers that, as long as each part
  // appended below is also counted in longest_report. No terminating null is written, since text()
  // goes by size_.
  auto append = [this](std::string_view part) {
    std::memcpy(text_.data() + size_, part.data(), part.size());
    size_ += part.size();
  };
  append(text_of(operation_texts, failure.operation));
  append(": ");
  append(text_of(cause_texts, failure.cause));
  append("\n");
  append(state_line);
  append(last_format);
  append(text_of(layout_texts, failure.layout));
  append("\n");
  append(lately_line);
}

}  // namespace console
