// SPDX-License-Identifier: MIT
// What both steppers, Linux's and Windows', keep of a run: a file read whole,
// bytes printed as hex, and how many times each address has run. Portable C;
// whoever includes it has a die() of its own.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void die(char const* what);

static char* slurp(char const* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (!file) die(path);
  size_t capacity = 1 << 16, n = 0;
  char* data = malloc(capacity);
  for (;;) {
    if (n == capacity) data = realloc(data, capacity *= 2);
    size_t const got = fread(data + n, 1, capacity - n, file);
    if (got == 0) break;
    n += got;
  }
  fclose(file);
  *size = n;
  return data;
}

static void print_hex(char const* data, size_t size) {
  if (size == 0) fputs("-", stdout);
  for (size_t i = 0; i < size; ++i) printf("%02x", (unsigned char)data[i]);
}

// The rest of a run's line, after its instant and its ending: " OUTLEN SAME
// ERRHEX [OUTHEX]", SAME 1 when the output is the front of the normal run's
// (OUTHEX then left out). Frees both outputs.
static void print_outputs(char* out, size_t out_size, char const* normal, size_t normal_size,
                          char* err, size_t err_size) {
  int const same = out_size <= normal_size && memcmp(out, normal, out_size) == 0;
  printf(" %zu %d ", out_size, same);
  print_hex(err, err_size);
  if (!same) {
    putchar(' ');
    print_hex(out, out_size);
  }
  putchar('\n');
  fflush(stdout);
  free(out);
  free(err);
}

// Occurrences of each address so far: open addressing, never shrinks.
static uintptr_t* seen_keys;
static uint32_t* seen_counts;
static size_t seen_capacity = 1 << 16, seen_size;

static uint32_t occurrence(uintptr_t address) {
  if (!seen_keys || 2 * (seen_size + 1) > seen_capacity) {
    uintptr_t* old_keys = seen_keys;
    uint32_t* old_counts = seen_counts;
    size_t const old_capacity = old_keys ? seen_capacity : 0;
    if (old_keys) seen_capacity *= 2;
    seen_keys = calloc(seen_capacity, sizeof *seen_keys);
    seen_counts = calloc(seen_capacity, sizeof *seen_counts);
    seen_size = 0;
    for (size_t i = 0; i < old_capacity; ++i) {
      if (!old_keys[i]) continue;
      size_t j = (old_keys[i] * 0x9e3779b97f4a7c15u >> 20) & (seen_capacity - 1);
      while (seen_keys[j]) j = (j + 1) & (seen_capacity - 1);
      seen_keys[j] = old_keys[i];
      seen_counts[j] = old_counts[i];
      ++seen_size;
    }
    free(old_keys);
    free(old_counts);
  }
  size_t j = (address * 0x9e3779b97f4a7c15u >> 20) & (seen_capacity - 1);
  while (seen_keys[j] && seen_keys[j] != address) j = (j + 1) & (seen_capacity - 1);
  if (!seen_keys[j]) {
    seen_keys[j] = address;
    ++seen_size;
  }
  return seen_counts[j]++;
}
