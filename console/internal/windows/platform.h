// SPDX-License-Identifier: MIT
#pragma once
#include <string_view>

namespace console::system {
// As Windows' text mode writes it, to a console, a file or a pipe alike.
inline constexpr std::string_view line_end = "\r\n";
}  // namespace console::system
