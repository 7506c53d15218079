// SPDX-License-Identifier: MIT
#pragma once
// The run-time failure report: four lines on standard error about the read
// that could not deliver its answer.
//
//   fmt: read unexpected character
//   apparent state: unit 5 (unnamed)
//   last format: (I4)
//   lately reading sequential formatted external IO

#include <array>
#include <cstddef>
#include <string_view>

#include "console/reader.h"

namespace console {

class FailureReport {
 public:
  explicit FailureReport(Failure const& failure);
  std::string_view text() const { return {text_.data(), size_}; }

 private:
  std::array<char, 192> text_{};  // room for the longest report, as report.cpp checks
  std::size_t size_ = 0;
};

}  // namespace console
