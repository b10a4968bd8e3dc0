// SPDX-License-Identifier: MIT
// huff a <input> <archive>   compress
// huff d <archive> <output>  restore
#include <unistd.h>

#include <cstring>

#include "cli.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    huffcli::print_usage();
    return huffcli::exit_failure;
  }
  const bool a = std::strcmp(argv[1], "a") == 0;
  const bool d = !a && std::strcmp(argv[1], "d") == 0;
  if (!a && !d) {
    static const char wrong[] = "Wrong comand";
    (void)!write(STDOUT_FILENO, wrong, sizeof wrong - 1);
    huffcli::print_usage();
    return huffcli::exit_failure;
  }
  // Checked after the command, so a wrong command is reported even when operands are missing; both
  // operands are needed.
  if (argc < 4) {
    huffcli::print_usage();
    return huffcli::exit_failure;
  }
  return a ? huffcli::compress(argv[2], argv[3]) : huffcli::decompress(argv[2], argv[3]);
}
