// SPDX-License-Identifier: MIT
/* The I/O floor: the bytes, flushes and reads of kal's worked example
 * (25 / 12 / 2015, then Return), with stdio and nothing else. Every
 * whole-run figure of kal is measured as a ratio to this program. */
#include <stdio.h>
#include <string.h>

/* Reads one line, however long, through a small buffer. */
static int read_line(void) {
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, stdin) != NULL)
    if (strchr(buffer, '\n') != NULL) return 1;
  return 0;
}

int main(void) {
  fputs("                          Enter the day   ( R 1-31 ) >", stdout);
  fflush(stdout);
  read_line();
  fputs(
      " \n"
      "\n"
      "      Jan   Feb   Mar   Apr   May   Jun   Jul   Aug   Sep   Oct   Nov   Dec\n"
      "       1     2     3     4     5     6     7     8     9     10    11    12\n"
      "\n"
      "                          Enter the month ( R 1-12 ) >",
      stdout);
  fflush(stdout);
  read_line();
  fputs(
      " \n"
      "                          Enter the year  ( R 1760-2100 ) >",
      stdout);
  fflush(stdout);
  read_line();
  fputs(
      "                                   CHRISTMAS DAY   \n"
      " \n"
      "\n"
      "\n"
      "                                 the 25-Dec-2015\n"
      "\n"
      "                               Occurs on a     Friday\n"
      "\n"
      "\n"
      "\n"
      " KAL Complete - press return to continue\n",
      stdout);
  read_line();
  return 0;
}
