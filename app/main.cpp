// SPDX-License-Identifier: MIT
#include "app/dialogue.h"
#include "console/process.h"

namespace {

// The reader's 64 KiB buffer lies in zero pages that only a read touches. On
// the stack, stack-clash protection would probe every page of it at start.
console::StandardInput input;
console::Reader<console::StandardInput> reader{input};

}  // namespace

// Arguments are accepted and change nothing.
int main() {
  console::start();
  console::StandardOutput output;
  if (auto const failure = app::converse(reader, output)) console::fail(*failure);
  // Like any utility that ends before its input does, kal leaves the rest of
  // a file to whoever reads it next.
  console::StandardInput::unread(reader.unread());
  console::end(0);
}
