// SPDX-License-Identifier: MIT
// Coverage builds only: a run that ends through _exit or abort writes out its
// counts first, as one that ends through exit does by itself.
extern "C" {
void __gcov_dump();
[[noreturn]] void __real__exit(int status);
[[noreturn]] void __real_abort();

[[noreturn]] void __wrap__exit(int status) {
  __gcov_dump();
  __real__exit(status);
}

[[noreturn]] void __wrap_abort() {
  __gcov_dump();
  __real_abort();
}
}
