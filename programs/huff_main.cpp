// SPDX-License-Identifier: MIT
// huff a <input> <archive>   compress
// huff d <archive> <output>  restore
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "fd_io.h"
#include "huff_command.h"
#include "messages.h"
#include "standard_output.h"
#include "startup.h"

namespace {

// Standard output and standard error end in the same place: one terminal,
// or one file or pipe ("> log 2>&1").
bool one_destination() {
  struct stat out {
  }, err{};
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
  if (isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1) return out.st_rdev == err.st_rdev;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
  huffcli::start_program("huff");
  if (argc < 2) {
    huffcli::print_usage();
    return huffcli::exit_failure;
  }
  const bool a = std::strcmp(argv[1], "a") == 0;
  const bool d = !a && std::strcmp(argv[1], "d") == 0;
  if (!a && !d) {
    static const char wrong[] = "Wrong comand";
    const huffcli::piece text{reinterpret_cast<const std::uint8_t*>(wrong), sizeof wrong - 1};
    (void)huffcli::write_all(STDOUT_FILENO, {&text, 1});
    // Where both streams end up together the usage starts on a line of its
    // own.
    if (one_destination()) huffcli::print_plain("");
    huffcli::print_usage();
    return huffcli::exit_failure;
  }
  if (argc < 4) {
    huffcli::print_usage();
    return huffcli::exit_failure;
  }
  int status = a ? huffcli::compress(argv[2], argv[3]) : huffcli::decompress(argv[2], argv[3]);
  // The file is complete, but the lines that say so did not all get out.
  if (status == huffcli::exit_ok && huffcli::standard_output_error() != 0) {
    huffcli::print_error("standard output", huffcli::standard_output_error());
    status = huffcli::exit_failure;
  }
  return status;
}
