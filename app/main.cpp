// SPDX-License-Identifier: MIT
#include "app/dialogue.h"
#include "console/process.h"

// Arguments are accepted and change nothing.
int main() {
  console::start();
  console::StandardInput input;
  console::StandardOutput output;
  console::Reader reader{input};
  if (auto const failure = app::converse(reader, output)) console::fail(*failure);
  console::end(0);
}
