#include "console/report.h"

namespace console {
namespace {

constexpr std::string_view operation_text(Failure::Operation operation) {
  switch (operation) {
    case Failure::Operation::fmt: return "fmt";
    case Failure::Operation::read_start: return "read start";
    case Failure::Operation::list_in: return "list in";
  }
  return "";
}

constexpr std::string_view cause_text(Failure::Cause cause) {
  switch (cause) {
    case Failure::Cause::bad_character: return "read unexpected character";
    case Failure::Cause::end_of_input: return "end of file";
  }
  return "";
}

constexpr std::string_view layout_text(Failure::Layout layout) {
  switch (layout) {
    case Failure::Layout::integer_field: return "(I4)";
    case Failure::Layout::pause: return "list io";
  }
  return "";
}

// Every read is of standard input, which the report calls unit 5.
constexpr std::string_view state_line = "apparent state: unit 5 (unnamed)\n";
constexpr std::string_view lately_line = "lately reading sequential formatted external IO\n";

}  // namespace

FailureReport::FailureReport(Failure const& failure) {
  auto append = [this](std::string_view part) {
    for (char const c : part)
      if (size_ < text_.size()) text_[size_++] = c;
  };
  append(operation_text(failure.operation));
  append(": ");
  append(cause_text(failure.cause));
  append("\n");
  append(state_line);
  append("last format: ");
  append(layout_text(failure.layout));
  append("\n");
  append(lately_line);
}

}  // namespace console
