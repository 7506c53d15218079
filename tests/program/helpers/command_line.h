// SPDX-License-Identifier: MIT
// The command line that CreateProcess is handed for a program and its words,
// for the Windows helpers in C and in C++ alike.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// WORDS, ended by a null pointer, each in double quotes and a quote inside
// one after a backslash, as the C runtime reads them back (no word here
// ends in a backslash). The caller frees it.
char* command_line(char const* const* words);

#ifdef __cplusplus
}
#endif
