// SPDX-License-Identifier: MIT
#pragma once
#include <atomic>
#include <cstddef>
#include <limits>
#include <string_view>

namespace console::system {
// As Windows' text mode writes it, to a console, a file or a pipe alike.
inline constexpr std::string_view line_end = "\r\n";

// A count that the main flow and the Ctrl-C handler share. That handler runs
// on a thread of its own, so only an atomic will do, and only one that takes
// no lock: the main thread it stops may hold that lock.
struct SharedCount : std::atomic<std::size_t> {
  static constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
  static_assert(is_always_lock_free,
                "the Ctrl-C handler reads the output counts while the main thread is stopped");
};
}  // namespace console::system
