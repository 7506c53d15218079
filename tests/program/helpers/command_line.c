// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <stdlib.h>
#include <string.h>

char* command_line(char const* const* words) {
  // Room for the worst case: 1 for the terminator, then per word every character escaped, two
  // quotes and a space; a"b reserves 9 and fills 6.
  size_t size = 1;
  for (char const* const* w = words; *w; ++w) size += 2 * strlen(*w) + 3;
  char* const line = malloc(size);
  if (!line) abort();
  char* at = line;
  for (char const* const* w = words; *w; ++w) {
    if (w != words) *at++ = ' ';
    *at++ = '"';
    for (char const* c = *w; *c; ++c) {
      if (*c == '"') *at++ = '\\';
      *at++ = *c;
    }
    *at++ = '"';
  }
  *at = '\0';
  return line;
}
