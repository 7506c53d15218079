// SPDX-License-Identifier: MIT
// The stepper protocol's portable half: the command line, the files, the
// plan and the lines printed (see protocol.h).
#include "protocol.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

// Takes its reason from errno, so it must be called before another library call can overwrite it.
static void fail(char const* what) {
  fprintf(stderr, "stepper: %s: %s\n", what, strerror(errno));
  exit(2);
}

// For malformed text, where errno says nothing: prints the text itself and ends with the same
// status 2.
static void bad(char const* what, char const* text) {
  fprintf(stderr, "stepper: %s: %s\n", what, text);
  exit(2);
}

char* read_stream(FILE* stream, size_t* size) {
  size_t capacity = 1 << 16, n = 0;
  char* data = malloc(capacity);
  for (;;) {
    // Doubling as soon as the buffer is full keeps the request to fread above 0 bytes; a request
    // for 0 would return 0 and pass for the end.
    if (n == capacity) data = realloc(data, capacity *= 2);
    size_t const got = fread(data + n, 1, capacity - n, stream);
    if (got == 0) break;
    n += got;
  }
  *size = n;
  // The caller owns the buffer. No terminating NUL is added, so it is only usable together with
  // its size.
  return data;
}

char* read_file(char const* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (!file) fail(path);
  char* const data = read_stream(file, size);
  if (ferror(file)) fail(path);
  fclose(file);
  return data;
}

// sscanf's count tells the two forms apart: "10,20,30,40" converts 4 and leaves handler 0, a fifth
// number fills it.
static struct symbols symbols_of(char const* text) {
  unsigned long long v[5] = {0};
  int const n = sscanf(text, "%llx,%llx,%llx,%llx,%llx", &v[0], &v[1], &v[2], &v[3], &v[4]);
  if (n < 4) bad("SYMBOLS is not main,write,end,fail[,handler]", text);
  return (struct symbols){v[0], v[1], v[2], v[3], n == 5 ? v[4] : 0};
}

// "2" gives {2, 0, -1, 0}; "2,15,+3" gives second 15 and steps 3; "2,2,@1f" gives hold 31 and
// leaves steps at -1.
static struct send send_of(char const* text) {
  static char const form[] = "SEND is not SIG[,SIG2,+STEPS|@HOLD]";
  struct send send = {0, 0, -1, 0};
  char* rest;
  send.first = (int)strtol(text, &rest, 10);
  if (rest == text || send.first <= 0) bad(form, text);
  if (*rest == '\0') return send;
  if (*rest != ',') bad(form, text);
  send.second = (int)strtol(rest + 1, &rest, 10);
  // rest[1] is read only after a comma, so a text ending at the second number is not read past its
  // NUL.
  char const how = rest[0] == ',' ? rest[1] : '\0';
  if (send.second <= 0 || (how != '+' && how != '@')) bad(form, text);
  char* end;
  if (how == '+')
    send.steps = strtol(rest + 2, &end, 10);
  else
    send.hold = strtoull(rest + 2, &end, 16);
  // Refuses missing digits and trailing text. A hold of 0 is refused because 0 already means none,
  // while +0 steps is accepted.
  if (end == rest + 2 || *end != '\0' || (how == '@' && send.hold == 0) ||
      (how == '+' && send.steps < 0))
    bad(form, text);
  return send;
}

static long* list_of(char const* path, size_t count, size_t* size) {
  FILE* file = fopen(path, "r");
  if (!file) fail(path);
  size_t capacity = 1024, n = 0;
  long* list = malloc(capacity * sizeof *list);
  for (long k; fscanf(file, "%ld", &k) == 1;) {
    // Each number indexes the plan: with a count of 5, 0 to 4 pass. Duplicates and any order are
    // kept as written.
    if (k < 0 || (size_t)k >= count) bad("an instant beyond the plan", path);
    if (n == capacity) list = realloc(list, (capacity *= 2) * sizeof *list);
    list[n++] = k;
  }
  // The loop ends at the end of the file or at the first text that is no number; only the former
  // sets feof.
  if (!feof(file)) bad("LIST is not one number a line", path);
  fclose(file);
  *size = n;
  return list;
}

// what says which of the two orders is filled in; the other stays zero.
struct order {
  enum { order_none, order_help, order_trace, order_run } what;
  struct trace_order trace;
  struct run_order run;
};

static struct order read_order(int argc, char** argv) {
  struct order order;
  // Zero is order_none, so a command line that matches no branch below falls through to the usage.
  memset(&order, 0, sizeof order);
  if (argc >= 9 && strcmp(argv[1], "trace") == 0) {
    struct trace_order* t = &order.trace;
    t->plan = argv[2];
    t->input = read_file(argv[3], &t->input_size);
    t->kind = argv[4];
    t->out = argv[5];
    t->err = argv[6];
    t->symbols = symbols_of(argv[7]);
    t->all = strcmp(argv[8], "all") == 0;
    // "all" shifts the program by one word. argv ends with NULL, so "all" with nothing after it
    // leaves program[0] NULL and orders nothing.
    t->program = argv + 8 + t->all;
    if (t->program[0]) order.what = order_trace;
  } else if (argc >= 10 && strcmp(argv[1], "run") == 0) {
    struct run_order* r = &order.run;
    size_t plan_size;
    char* plan = read_file(argv[2], &plan_size);
    // At 16 bytes a record, 48 bytes are 3 instants and 50 are refused.
    if (plan_size % sizeof *r->plan != 0) bad("a plan of whole instants", argv[2]);
    r->plan = (struct instant const*)plan;
    r->count = plan_size / sizeof *r->plan;
    r->normal = read_file(argv[3], &r->normal_size);
    r->input = read_file(argv[4], &r->input_size);
    r->kind = argv[5];
    // Must follow the plan's reading, since r->count bounds the numbers.
    r->list = list_of(argv[6], r->count, &r->list_size);
    r->send = send_of(argv[7]);
    r->symbols = symbols_of(argv[8]);
    r->program = argv + 9;
    order.what = order_run;
  }
  int const help = argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0);
  if (help) order.what = order_help;
  if (order.what == order_none || help)
    fprintf(help ? stdout : stderr,
            "usage: stepper trace PLAN INPUT KIND OUT ERR SYMBOLS [all] PROGRAM [ARGS...]\n"
            "       stepper run PLAN NORMAL INPUT KIND LIST SEND SYMBOLS PROGRAM [ARGS...]\n"
            "Steps PROGRAM from main to its end and writes its PLAN (trace), or sends a\n"
            "signal before each instant of LIST (run). tests/faults/protocol.h says what\n"
            "each word is; python3 -m tests.faults.instructions runs it.\n");
  return order;
}

int dispatch(int argc, char** argv, int (*trace)(struct trace_order const*),
             int (*run)(struct run_order const*)) {
  struct order const order = read_order(argc, argv);
  switch (order.what) {
    case order_trace: return trace(&order.trace);
    case order_run: return run(&order.run);
    case order_help: return 0;
    default: return 2;
  }
}

static void print_hex(char const* data, size_t size) {
  if (size == 0) fputs("-", stdout);
  // Without the cast a negative char would be sign-extended and print as ffffff80 rather than 80.
  for (size_t i = 0; i < size; ++i) printf("%02x", (unsigned char)data[i]);
}

// Occurrences of each offset so far: open addressing, never shrinks. An
// offset of 0 (the image's first byte) is never code.
static uint64_t* seen_keys;
// Runs parallel to seen_keys: a count belongs to the key at the same index, and key 0 marks a free
// slot.
static uint32_t* seen_counts;
static size_t seen_capacity = 1 << 16, seen_size;

// Returns the key's slot, or the free one where it belongs. The mask needs a power-of-two
// capacity, and the probe ends only because occurrence keeps free slots.
static size_t slot(uint64_t key) {
  size_t j = (size_t)((key * 0x9e3779b97f4a7c15u) >> 20) & (seen_capacity - 1);
  while (seen_keys[j] && seen_keys[j] != key) j = (j + 1) & (seen_capacity - 1);
  return j;
}

static uint32_t occurrence(uint64_t offset) {
  // Keeps the table at most half full: 65536 slots double once 32768 keys are held. The first call
  // only allocates.
  if (!seen_keys || 2 * (seen_size + 1) > seen_capacity) {
    uint64_t* old_keys = seen_keys;
    uint32_t* old_counts = seen_counts;
    size_t const old_capacity = old_keys ? seen_capacity : 0;
    if (old_keys) seen_capacity *= 2;
    seen_keys = calloc(seen_capacity, sizeof *seen_keys);
    seen_counts = calloc(seen_capacity, sizeof *seen_counts);
    for (size_t i = 0; i < old_capacity; ++i) {
      if (!old_keys[i]) continue;
      // The mask has changed with the capacity, so each key is placed afresh, not copied to its
      // old index.
      size_t const j = slot(old_keys[i]);
      seen_keys[j] = old_keys[i];
      seen_counts[j] = old_counts[i];
    }
    free(old_keys);
    free(old_counts);
  }
  size_t const j = slot(offset);
  if (!seen_keys[j]) {
    seen_keys[j] = offset;
    ++seen_size;
  }
  // Returns the count before this run: 0 the first time, then 1, 2.
  return seen_counts[j]++;
}

void trace_begin(struct trace_state* state, struct trace_order const* order) {
  memset(state, 0, sizeof *state);
  state->symbols = order->symbols;
  state->plan = fopen(order->plan, "wb");
  if (!state->plan) fail(order->plan);
  // -1 means not seen yet, as 0 is a valid instant.
  state->ending = -1;
  state->hand_from = -1;
}

void trace_returns(struct trace_state* state, uint64_t offset, uint64_t stack) {
  // The offset alone is not enough: the same return address can be reached at another stack depth.
  if (state->hand_from < 0 || offset != state->hand_return || stack != state->hand_stack) return;
  printf("hand %ld %ld ", state->hand_from, state->instants);
  print_hex(state->hand, state->hand_size);
  putchar('\n');
  free(state->hand);
  state->hand_from = -1;
}

// Takes ownership of line, which must come from malloc: trace_returns frees it. One hand-over is
// kept at a time.
void trace_hand(struct trace_state* state, char* line, size_t size, uint64_t return_offset,
                uint64_t stack) {
  state->hand = line;
  state->hand_size = size;
  state->hand_from = state->instants;
  state->hand_return = return_offset;
  state->hand_stack = stack;
}

// The ending is noted before the count goes up, so it is this instruction's own number if counted;
// later hits leave it alone.
void trace_instruction(struct trace_state* state, uint64_t offset, int counted) {
  if ((offset == state->symbols.end || offset == state->symbols.fail) && state->ending < 0)
    state->ending = state->instants;
  if (counted) {
    struct instant const i = {offset, occurrence(offset), 0};
    if (fwrite(&i, sizeof i, 1, state->plan) != 1) fail("writing the plan");
    ++state->instants;
  }
}

void trace_install(struct trace_state const* state, int signal_number) {
  printf("install %d %ld\n", signal_number, state->instants);
}

void trace_end(struct trace_state* state, char const* end) {
  // Buffered records may be written only here, so a full disk can first show at the close.
  if (fclose(state->plan) != 0) fail("writing the plan");
  printf("instants %ld\nending %ld\n%s\n", state->instants, state->ending, end);
}

void print_run(long instant, char const* end, char* out, size_t out_size, char const* normal,
               size_t normal_size, char* err, size_t err_size) {
  // The size is compared first, so memcmp stays within normal. "ab" against "abc" is the same, and
  // so is empty output.
  int const same = out_size <= normal_size && memcmp(out, normal, out_size) == 0;
  printf("%ld %s %zu %d ", instant, end, out_size, same);
  print_hex(err, err_size);
  if (!same) {
    putchar(' ');
    print_hex(out, out_size);
  }
  putchar('\n');
  // Each line is pushed out at once, so finished results survive if a later run ends the stepper.
  fflush(stdout);
  free(out);
  free(err);
}
