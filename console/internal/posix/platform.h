// SPDX-License-Identifier: MIT
#pragma once
#include <atomic>
#include <csignal>
#include <cstddef>
#include <limits>
#include <string_view>

namespace console::system {
inline constexpr std::string_view line_end = "\n";

// A count that the main flow and a signal handler share. A POSIX handler runs
// on the thread it interrupted, and there C++ promises a volatile sig_atomic_t
// whatever the machine's atomics do (armel's are lock-free as it runs, but
// cannot be shown so as it compiles, and one that took a lock could leave a
// handler waiting for ever). A signal fence orders only through atomic
// objects: for the plain bytes a count covers it is a compiler barrier,
// which on the one thread that both run on is all the order they need.
class SharedCount {
 public:
  static constexpr std::size_t max = std::numeric_limits<std::sig_atomic_t>::max();

  std::size_t load() const {
    auto const value = static_cast<std::size_t>(value_);
    std::atomic_signal_fence(std::memory_order_acquire);
    return value;
  }
  void store(std::size_t value) {
    std::atomic_signal_fence(std::memory_order_release);
    value_ = static_cast<std::sig_atomic_t>(value);
  }

 private:
  volatile std::sig_atomic_t value_ = 0;
};
}  // namespace console::system
