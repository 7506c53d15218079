// SPDX-License-Identifier: MIT
/* Runs programs for the whole-run benchmark.
 *
 *   runner time RUNS INPUT PROGRAM BASELINE
 *       runs the two alternately, run for run, and prints each one's median
 *       wall time and the median of the paired ratios;
 *   runner peak INPUT PROGRAM
 *       runs the program once and prints its peak resident memory (VmHWM),
 *       read at its exit.
 *
 * Standard input comes from INPUT, standard output and standard error go to
 * /dev/null. PROGRAM and BASELINE may carry arguments after blanks ("wc -l").
 *
 * The peak is read through ptrace at the program's exit because wait4's
 * ru_maxrss also counts the memory of the spawning process before exec. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <sys/ptrace.h>
#include <sys/wait.h>

extern char** environ;

static void split(char const* program, char* command, size_t size, char* argv[16]) {
  snprintf(command, size, "%s", program);
  int argc = 0;
  for (char* word = strtok(command, " "); word != NULL && argc < 15; word = strtok(NULL, " "))
    argv[argc++] = word;
  argv[argc] = NULL;
}

static double run_once(char const* program, char const* input) {
  char command[4096];
  char* argv[16];
  split(program, command, sizeof command, argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, NULL, argv, environ) != 0) {
    perror(argv[0]);
    exit(2);
  }
  int status;
  waitpid(pid, &status, 0);
  clock_gettime(CLOCK_MONOTONIC, &end);
  posix_spawn_file_actions_destroy(&actions);
  return (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
}

static int by_value(void const* a, void const* b) {
  double const x = *(double const*)a, y = *(double const*)b;
  return (x > y) - (x < y);
}

static double median(double* values, int n) {
  qsort(values, (size_t)n, sizeof *values, by_value);
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

static int time_pairs(int runs, char const* input, char const* program, char const* baseline) {
  double* times[2] = {calloc((size_t)runs, sizeof(double)), calloc((size_t)runs, sizeof(double))};
  double* ratios = calloc((size_t)runs, sizeof(double));
  char const* programs[2] = {program, baseline};
  for (int i = 0; i < runs; ++i) {
    /* Alternate which goes first, so that neither always runs on a warm cache. */
    int const first = i % 2;
    times[first][i] = run_once(programs[first], input);
    times[1 - first][i] = run_once(programs[1 - first], input);
    ratios[i] = times[0][i] / times[1][i];
  }
  printf("runs %d\n", runs);
  printf("wall_ms %.4f %.4f\n", median(times[0], runs) * 1e3, median(times[1], runs) * 1e3);
  printf("wall_median_of_paired_ratios %.4f\n", median(ratios, runs));
  return 0;
}

static long vm_hwm_kb(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* status = fopen(path, "r");
  if (status == NULL) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, status) != NULL)
    if (sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  fclose(status);
  return kb;
}

static int peak(char const* input, char const* program) {
  char command[4096];
  char* argv[16];
  split(program, command, sizeof command, argv);
  pid_t const pid = fork();
  if (pid == 0) {
    int const in = open(input, O_RDONLY), out = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    ptrace(PTRACE_TRACEME, 0, NULL, NULL);
    raise(SIGSTOP);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status;
  waitpid(pid, &status, 0); /* the SIGSTOP before exec */
  ptrace(PTRACE_SETOPTIONS, pid, NULL, (void*)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC));
  ptrace(PTRACE_CONT, pid, NULL, NULL);
  long kb = -1;
  for (;;) {
    if (waitpid(pid, &status, 0) < 0 || WIFEXITED(status) || WIFSIGNALED(status)) break;
    int deliver = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      kb = vm_hwm_kb(pid);
    } else if (status >> 8 != (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
      deliver = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, pid, NULL, (void*)(long)deliver);
  }
  printf("peak_kb %ld\n", kb);
  return kb < 0;
}

int main(int argc, char** argv) {
  if (argc == 6 && strcmp(argv[1], "time") == 0 && atoi(argv[2]) > 0)
    return time_pairs(atoi(argv[2]), argv[3], argv[4], argv[5]);
  if (argc == 4 && strcmp(argv[1], "peak") == 0) return peak(argv[2], argv[3]);
  fprintf(stderr, "usage: %s time RUNS INPUT PROGRAM BASELINE\n       %s peak INPUT PROGRAM\n",
          argv[0], argv[0]);
  return 2;
}
