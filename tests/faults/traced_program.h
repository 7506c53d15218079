// SPDX-License-Identifier: MIT
// What the tracer and the stepper share about the traced program: its
// standard output as a pipe, a regular file or a pseudo-terminal, a scratch
// file for its standard error, its streams put in place before it starts,
// and where its own code lies once it runs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/types.h>

static void die(char const* what) {
  perror(what);
  exit(2);
}

// A file of its own, already unlinked: what is written to it stays until it is read.
static int scratch_file(void) {
  char name[] = "/tmp/kal-faults-XXXXXX";
  int const fd = mkstemp(name);
  if (fd < 0) die("mkstemp");
  unlink(name);
  return fd;
}

// Standard output of KIND, "pipe", "file" or "pty": the end the program
// writes to, and the end from which what it wrote is read.
static void open_output(char const* kind, int* read_end, int* write_end) {
  if (strcmp(kind, "pipe") == 0) {
    int ends[2];
    if (pipe(ends) != 0) die("pipe");
    *read_end = ends[0];
    *write_end = ends[1];
  } else if (strcmp(kind, "file") == 0) {
    *write_end = scratch_file();
    *read_end = dup(*write_end);
  } else {
    *read_end = posix_openpt(O_RDWR | O_NOCTTY);
    if (*read_end < 0 || grantpt(*read_end) != 0 || unlockpt(*read_end) != 0) die("posix_openpt");
    *write_end = open(ptsname(*read_end), O_RDWR | O_NOCTTY);
    if (*write_end < 0) die("ptsname");
    struct termios raw;
    tcgetattr(*write_end, &raw);
    cfmakeraw(&raw);  // the bytes as the program wrote them
    tcsetattr(*write_end, TCSANOW, &raw);
  }
}

// In the child, before it becomes the program: the three streams in place,
// nothing else open, no core file, and SIGINT at its default whoever started us.
static void take_streams(int in, int out, int err) {
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  for (int fd = 3; fd < 64; ++fd) close(fd);
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  signal(SIGINT, SIG_DFL);
}

// Readies the read end of standard output of KIND (or of the scratch file,
// as "file") for reading what the program wrote, from the start to the end.
static void rewind_output(int read_end, char const* kind) {
  if (strcmp(kind, "file") == 0) lseek(read_end, 0, SEEK_SET);
  if (strcmp(kind, "pty") == 0) fcntl(read_end, F_SETFL, O_NONBLOCK);
}

// What the program wrote, through that read end, which it closes: to its
// end, or to the EIO of a pty whose other side is gone.
static char* drain_output(int read_end, char const* kind, size_t* size) {
  rewind_output(read_end, kind);
  FILE* const stream = fdopen(read_end, "rb");
  if (!stream) die("fdopen");
  char* const data = read_stream(stream, size);
  fclose(stream);
  return data;
}

// Copies what the program wrote, through that read end, to PATH.
static void keep_output(int read_end, char const* kind, char const* path) {
  size_t size = 0;
  char* const data = drain_output(read_end, kind, &size);
  FILE* const out = fopen(path, "wb");
  if (!out || fwrite(data, 1, size, out) != size || fclose(out) != 0) die(path);
  free(data);
}

// Where the program's file is mapped: its load address (the first mapping)
// and its code (the executable one).
struct mappings {
  unsigned long base, code_start, code_end;
};

static struct mappings mappings_of(pid_t pid) {
  char path[64], line[512], self[4096];
  snprintf(path, sizeof path, "/proc/%d/exe", pid);
  ssize_t const n = readlink(path, self, sizeof self - 1);
  if (n <= 0) die("readlink");
  self[n] = '\0';
  snprintf(path, sizeof path, "/proc/%d/maps", pid);
  FILE* maps = fopen(path, "r");
  if (!maps) die(path);
  struct mappings found = {0, 0, 0};
  while (fgets(line, sizeof line, maps)) {
    unsigned long from, to;
    char perms[8];
    int name_at = 0;
    if (sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &from, &to, perms, &name_at) != 3) continue;
    char* name = line + name_at;
    name[strcspn(name, "\n")] = '\0';
    if (strcmp(name, self) != 0) continue;
    if (found.base == 0) found.base = from;
    if (perms[2] == 'x') {
      found.code_start = from;
      found.code_end = to;
    }
  }
  fclose(maps);
  if (found.base == 0 || found.code_end == 0) die("the program's mappings");
  return found;
}
