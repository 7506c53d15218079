// SPDX-License-Identifier: MIT
#include "console/report.h"

#include <gtest/gtest.h>

namespace {

using console::Failure;

// The first line of a report joins the operation and the cause, and the third depends on the
// layout: "(I4)" for an integer field, "list io" for a pause. The second and fourth lines are the
// same in each case.
TEST(FailureReport, FourLinesForEachFailure) {
  struct Case {
    Failure failure;
    char const* text;
  };
  // The bad character appears only with fmt and the integer field, while the end of the input
  // appears with all three operations. The same read_start failure is listed under both layouts,
  // so that only the third line differs.
  Case const cases[] = {
      {{Failure::Operation::fmt, Failure::Cause::bad_character, Failure::Layout::integer_field},
       "fmt: read unexpected character\n"
       "apparent state: unit 5 (unnamed)\n"
       "last format: (I4)\n"
       "lately reading sequential formatted external IO\n"},
      {{Failure::Operation::fmt, Failure::Cause::end_of_input, Failure::Layout::integer_field},
       "fmt: end of file\n"
       "apparent state: unit 5 (unnamed)\n"
       "last format: (I4)\n"
       "lately reading sequential formatted external IO\n"},
      {{Failure::Operation::read_start, Failure::Cause::end_of_input,
        Failure::Layout::integer_field},
       "read start: end of file\n"
       "apparent state: unit 5 (unnamed)\n"
       "last format: (I4)\n"
       "lately reading sequential formatted external IO\n"},
      {{Failure::Operation::list_in, Failure::Cause::end_of_input, Failure::Layout::pause},
       "list in: end of file\n"
       "apparent state: unit 5 (unnamed)\n"
       "last format: list io\n"
       "lately reading sequential formatted external IO\n"},
      {{Failure::Operation::read_start, Failure::Cause::end_of_input, Failure::Layout::pause},
       "read start: end of file\n"
       "apparent state: unit 5 (unnamed)\n"
       "last format: list io\n"
       "lately reading sequential formatted external IO\n"},
  };
  // The temporary report lives until the comparison is done.
  for (auto const& c : cases) EXPECT_EQ(console::FailureReport{c.failure}.text(), c.text);
}

}  // namespace
