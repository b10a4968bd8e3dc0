// SPDX-License-Identifier: MIT
// The command line of huffz, read the way gzip and zstd read theirs: short
// options may be joined (-dc, -kf, -T2), long ones take a value after '=' or
// as the next argument, options and names may come in any order, and "--"
// ends the options.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace huffcli {

enum class mode { compress, decompress, test, list, tree };

struct command_line {
  mode what = mode::compress;
  bool archives_in = false;             // -d: the inputs are archives (--tree too)
  bool to_stdout = false;               // -c; the last of -c and -o wins
  std::optional<std::string> output;    // -o
  bool remove_source = false;           // --rm; -k cancels it
  bool force = false;                   // -f
  int verbosity = 1;                    // 0 with -q, 2 with -v
  unsigned threads = 0;                 // -T; 0: one per core
  bool recursive = false;               // -r
  std::string suffix = ".huf";          // -S
  std::uint64_t max_size = UINT64_MAX;  // --max-size: the longest restore
  bool sparse = true;                   // restored files get holes; --no-sparse
  bool help = false;
  bool version = false;
  std::vector<std::string> files;  // none: standard input
};

// A command line that cannot be carried out; what() says why.
class usage_error : public std::runtime_error {
 public:
  explicit usage_error(const std::string& why) : std::runtime_error(why) {}
};

// Reads argv[1] .. argv[argc - 1]. Throws usage_error.
command_line parse_command_line(int argc, const char* const* argv);

// What a test found when it says "structure OK", and what it cannot find:
// -tv ends with it.
extern const char* const no_checksum_note;

// The text --help prints.
std::string huffz_help();

}  // namespace huffcli
