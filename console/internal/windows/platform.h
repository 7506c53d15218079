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
// on a thread of its own, after it has stopped the main thread
// (SuspendThread, then GetThreadContext, which returns once the thread has
// stopped, and orders what the handler reads after what the main thread
// wrote). The other way too: what the handler writes before ResumeThread
// (the deferred signal, what it has shown) the main thread reads after it
// runs on, as ResumeThread orders it. The flags kept in volatile
// sig_atomic_t rely on those two orderings alone. A count is an atomic
// besides, and one that takes no lock: the main thread it stops may hold
// that lock.
struct SharedCount : std::atomic<std::size_t> {
  static constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
  static_assert(is_always_lock_free,
                "the Ctrl-C handler reads the output counts while the main thread is stopped");
};
}  // namespace console::system
