// SPDX-License-Identifier: MIT
#include "huffz_args.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "huff/codec.h"

namespace huffcli {

namespace {

unsigned parse_threads(const std::string& text) {
  // Digits only: no sign, no spaces, nothing after them.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    throw usage_error("invalid number of threads '" + text + "'");
  errno = 0;
  const unsigned long n = std::strtoul(text.c_str(), nullptr, 10);
  if (errno == ERANGE || n > huff::max_threads) throw usage_error("invalid number of threads '" + text + "'");
  return static_cast<unsigned>(n);
}

// A size in bytes: digits, then K, M, G or T for powers of 1024 (with "iB"
// or "B" after them if wished).
std::uint64_t parse_size(const std::string& text) {
  const std::size_t digits = text.find_first_not_of("0123456789");
  const usage_error bad("invalid size '" + text + "'");
  if (digits == 0 || text.empty()) throw bad;
  std::string unit = digits == std::string::npos ? "" : text.substr(digits);
  int shift = 0;
  if (!unit.empty()) {
    const std::string units = "KMGT";
    const std::size_t u = units.find(unit[0]);
    const std::string rest = unit.substr(1);
    if (u == std::string::npos || (!rest.empty() && rest != "iB" && rest != "B")) throw bad;
    shift = 10 * static_cast<int>(u + 1);
  }
  errno = 0;
  const unsigned long long n = std::strtoull(text.substr(0, digits).c_str(), nullptr, 10);
  if (errno == ERANGE || (shift > 0 && n > (UINT64_MAX >> shift))) throw bad;
  return static_cast<std::uint64_t>(n) << shift;
}

std::string parse_suffix(const std::string& text) {
  if (text.empty() || text.find('/') != std::string::npos) throw usage_error("invalid suffix '" + text + "'");
  return text;
}

void set_mode(command_line& c, mode m, bool& chosen) {
  if (chosen && c.what != m) throw usage_error("-t, -l and --tree cannot be combined");
  c.what = m;
  chosen = true;
}

}  // namespace

command_line parse_command_line(int argc, const char* const* argv) {
  command_line c;
  bool chosen = false;  // -t, -l or --tree given
  bool options_end = false;
  // The value of an option that takes one: the rest of a short cluster, the
  // part after '=', or the next argument.
  int i = 1;
  auto next_value = [&](const std::string& name) -> std::string {
    if (i + 1 >= argc) throw usage_error("option " + name + " needs a value");
    return argv[++i];
  };
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_end || arg == "-" || arg.size() < 2 || arg[0] != '-') {
      c.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    if (arg.substr(0, 2) == "--") {
      const std::size_t eq = arg.find('=');
      const std::string name(arg.substr(0, eq));
      const std::optional<std::string> attached =
          eq == std::string_view::npos ? std::nullopt : std::optional<std::string>(arg.substr(eq + 1));
      const auto no_value = [&] {
        if (attached) throw usage_error("option " + name + " takes no value");
      };
      if (name == "--decompress" || name == "--uncompress") {
        no_value();
        c.archives_in = true;
      } else if (name == "--stdout" || name == "--to-stdout") {
        no_value();
        c.to_stdout = true;
        c.output.reset();
      } else if (name == "--output") {
        c.output = attached ? *attached : next_value(name);
        c.to_stdout = false;
      } else if (name == "--fast" || name == "--best") {
        no_value();
      } else if (name == "--recursive") {
        no_value();
        c.recursive = true;
      } else if (name == "--suffix") {
        c.suffix = parse_suffix(attached ? *attached : next_value(name));
      } else if (name == "--max-size") {
        c.max_size = parse_size(attached ? *attached : next_value(name));
      } else if (name == "--test") {
        no_value();
        set_mode(c, mode::test, chosen);
      } else if (name == "--list") {
        no_value();
        set_mode(c, mode::list, chosen);
      } else if (name == "--tree") {
        no_value();
        set_mode(c, mode::tree, chosen);
      } else if (name == "--keep") {
        no_value();
        c.remove_source = false;
      } else if (name == "--rm") {
        no_value();
        c.remove_source = true;
      } else if (name == "--force") {
        no_value();
        c.force = true;
      } else if (name == "--quiet") {
        no_value();
        c.verbosity = 0;
      } else if (name == "--verbose") {
        no_value();
        c.verbosity = 2;
      } else if (name == "--threads") {
        c.threads = parse_threads(attached ? *attached : next_value(name));
      } else if (name == "--help") {
        no_value();
        c.help = true;
      } else if (name == "--version") {
        no_value();
        c.version = true;
      } else {
        throw usage_error("unknown option " + name);
      }
      continue;
    }
    // A cluster of short options; -o, -S and -T take the rest of it, or the
    // next argument, as their value.
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const char o = arg[k];
      const auto value = [&] {
        const std::string name = std::string("-") + o;
        if (k + 1 < arg.size()) {
          const std::string rest(arg.substr(k + 1));
          k = arg.size();
          return rest;
        }
        return next_value(name);
      };
      switch (o) {
        case 'd':
          c.archives_in = true;
          break;
        case 'c':
          c.to_stdout = true;
          c.output.reset();
          break;
        case 'o':
          c.output = value();
          c.to_stdout = false;
          break;
        case 'r':
          c.recursive = true;
          break;
        case 'S':
          c.suffix = parse_suffix(value());
          break;
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
          // Levels, as gzip's: one code per file, so every level gives the
          // same archive.
          break;
        case 't':
          set_mode(c, mode::test, chosen);
          break;
        case 'l':
          set_mode(c, mode::list, chosen);
          break;
        case 'k':
          c.remove_source = false;
          break;
        case 'f':
          c.force = true;
          break;
        case 'q':
          c.verbosity = 0;
          break;
        case 'v':
          c.verbosity = 2;
          break;
        case 'T':
          c.threads = parse_threads(value());
          break;
        case 'h':
          c.help = true;
          break;
        case 'V':
          c.version = true;
          break;
        default:
          throw usage_error(std::string("unknown option -") + o);
      }
    }
  }
  if (!chosen && c.archives_in) c.what = mode::decompress;
  return c;
}

const char* huffz_help() {
  return "usage: huffz [OPTION]... [FILE]...\n"
         "Compress each FILE into FILE.huf, or restore it with -d, in the huff archive\n"
         "format. With no FILE, or when FILE is -, read standard input and write\n"
         "standard output.\n"
         "\n"
         "  -d, --decompress   restore: FILE.huf into FILE\n"
         "  -c, --stdout       write to standard output; sources are kept\n"
         "  -o FILE            write the output to FILE (one input only); the last of\n"
         "                     -c and -o counts\n"
         "  -t, --test         check archives; write nothing\n"
         "  -l, --list         list each archive's size, restored size, ratio and number\n"
         "                     of byte values; with -v also its code and entropy\n"
         "      --tree         write the code tree as a Graphviz DOT graph: of an\n"
         "                     archive with -d or a name ending in .huf, else of the\n"
         "                     file as it would be coded\n"
         "  -k, --keep         keep the sources (the default)\n"
         "      --rm           remove each source once its output is written\n"
         "  -f, --force        replace existing outputs; write an archive to a terminal;\n"
         "                     read symbolic links, and remove sources with other links\n"
         "  -r, --recursive    compress or restore the files in each FOLDER and below\n"
         "  -S, --suffix=SUF   archives end in SUF instead of .huf\n"
         "      --max-size=SIZE\n"
         "                     refuse archives that restore to more than SIZE bytes\n"
         "                     (with K, M, G or T after it: KiB, MiB, GiB, TiB)\n"
         "  -1 .. -9, --fast, --best\n"
         "                     accepted as gzip takes them; every level gives the same\n"
         "                     archive, one code for each file\n"
         "  -q, --quiet        no progress line\n"
         "  -v, --verbose      a line for each file; details with -l\n"
         "  -T, --threads=N    use N threads (0, the default: one per core)\n"
         "  -h, --help         show this help and exit\n"
         "  -V, --version      show the version and exit\n"
         "\n"
         "The exit status is 0 when every file succeeded, 1 otherwise.\n";
}

}  // namespace huffcli
