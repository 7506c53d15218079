// SPDX-License-Identifier: MIT
#pragma once
#include <string_view>

namespace console::system {
inline constexpr std::string_view line_end = "\n";
}  // namespace console::system
