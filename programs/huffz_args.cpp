// SPDX-License-Identifier: MIT
#include "huffz_args.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "huff/codec.h"
#include "huffz_io.h"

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

// What the options change as they are read.
struct parse_state {
  command_line& c;
  bool chosen = false;  // -t, -l or --tree given
};

void set_mode(parse_state& s, mode m) {
  if (s.chosen && s.c.what != m) throw usage_error("-t, -l and --tree cannot be combined");
  s.c.what = m;
  s.chosen = true;
}

// One option: its spellings, whether it takes a value, what it does, and its
// lines in --help. The parser and the help read this table only.
struct option_spec {
  std::string_view shorts;  // its one-letter spellings, each one an option
  std::string_view longs;   // its long spellings, without "--", separated by '|'
  bool takes_value;
  void (*apply)(parse_state&, const std::string& value);
  const char* label;  // the left column of --help
  const char* help;   // its lines there, separated by '\n'
};

// -c, --stdout and -o each undo the others: the last one given counts.
constexpr option_spec options[] = {
    {"d", "decompress|uncompress", false, [](parse_state& s, const std::string&) { s.c.archives_in = true; },
     "-d, --decompress", "restore: FILE.huf into FILE"},
    {"c", "stdout|to-stdout", false,
     [](parse_state& s, const std::string&) {
       s.c.to_stdout = true;
       s.c.output.reset();
     },
     "-c, --stdout", "write to standard output; sources are kept"},
    {"o", "output", true,
     [](parse_state& s, const std::string& v) {
       s.c.output = v;
       s.c.to_stdout = false;
     },
     "-o FILE", "write the output to FILE (one input only); the last of\n-c and -o counts"},
    {"t", "test", false, [](parse_state& s, const std::string&) { set_mode(s, mode::test); }, "-t, --test",
     "check each archive's structure, writing nothing: its\nheader, its code table, and that its data decodes to\n"
     "the length declared and ends where it should (no\nchecksum: see below)"},
    {"l", "list", false, [](parse_state& s, const std::string&) { set_mode(s, mode::list); }, "-l, --list",
     "list each archive's size, restored size, ratio and number\nof byte values; with -v also its code and entropy"},
    {"", "tree", false, [](parse_state& s, const std::string&) { set_mode(s, mode::tree); }, "    --tree",
     "write the code tree as a Graphviz DOT graph: of an\narchive with -d or a name ending in .huf, else of the\n"
     "file as it would be coded"},
    {"k", "keep", false, [](parse_state& s, const std::string&) { s.c.remove_source = false; }, "-k, --keep",
     "keep the sources (the default)"},
    {"", "rm", false, [](parse_state& s, const std::string&) { s.c.remove_source = true; }, "    --rm",
     "remove each source once its output is written and synced\nto the disk"},
    {"f", "force", false, [](parse_state& s, const std::string&) { s.c.force = true; }, "-f, --force",
     "replace existing outputs and links; write an archive to a\nterminal; read symbolic links, and remove sources "
     "with\nother links"},
    {"r", "recursive", false, [](parse_state& s, const std::string&) { s.c.recursive = true; }, "-r, --recursive",
     "compress or restore the files in each FOLDER and below"},
    {"S", "suffix", true, [](parse_state& s, const std::string& v) { s.c.suffix = parse_suffix(v); },
     "-S, --suffix=SUF", "archives end in SUF instead of .huf"},
    {"", "max-size", true, [](parse_state& s, const std::string& v) { s.c.max_size = parse_size(v); },
     "    --max-size=SIZE",
     "refuse archives that restore to more than SIZE bytes\n(with K, M, G or T after it: KiB, MiB, GiB, TiB)"},
    {"", "no-sparse", false, [](parse_state& s, const std::string&) { s.c.sparse = false; }, "    --no-sparse",
     "write every zero byte of a restored file; by default whole\nblocks of zeros are holes that take no room"},
    // Levels, as gzip's: one code per file, so every level gives the same
    // archive.
    {"123456789", "fast|best", false, [](parse_state&, const std::string&) {}, "-1 .. -9, --fast, --best",
     "accepted as gzip takes them; every level gives the same\narchive, one code for each file"},
    {"q", "quiet", false, [](parse_state& s, const std::string&) { s.c.verbosity = 0; }, "-q, --quiet",
     "no progress line"},
    {"v", "verbose", false, [](parse_state& s, const std::string&) { s.c.verbosity = 2; }, "-v, --verbose",
     "a line for each file; details with -l"},
    {"T", "threads", true, [](parse_state& s, const std::string& v) { s.c.threads = parse_threads(v); },
     "-T, --threads=N", "use N threads (0, the default: one per core)"},
    {"h", "help", false, [](parse_state& s, const std::string&) { s.c.help = true; }, "-h, --help",
     "show this help and exit"},
    {"V", "version", false, [](parse_state& s, const std::string&) { s.c.version = true; }, "-V, --version",
     "show the version and exit"},
};

// Each long spelling of each option, without "--", in the table's order.
template <class Fn>
void for_each_long(Fn fn) {
  for (const option_spec& o : options) {
    for (std::string_view rest = o.longs; !rest.empty();) {
      const std::size_t bar = rest.find('|');
      fn(o, rest.substr(0, bar));
      rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    }
  }
}

// The long option `name` (without "--") stands for, spelled in full, as
// getopt reads them: its full spelling, or the start of one option's
// spellings only (--decomp, --std). Throws usage_error for a name that
// starts spellings of several options, listing them, and for none.
std::pair<const option_spec*, std::string> find_long(std::string_view name) {
  const option_spec* exact = nullptr;
  std::vector<std::pair<const option_spec*, std::string_view>> starts;
  for_each_long([&](const option_spec& o, std::string_view spelling) {
    if (spelling == name) exact = &o;
    if (!name.empty() && spelling.substr(0, name.size()) == name) starts.emplace_back(&o, spelling);
  });
  if (exact != nullptr) return {exact, std::string(name)};
  if (starts.empty()) throw usage_error("unknown option --" + std::string(name));
  const bool one = std::all_of(starts.begin(), starts.end(), [&](const auto& m) { return m.first == starts[0].first; });
  if (one) return {starts[0].first, std::string(starts[0].second)};
  std::string which;
  for (const auto& m : starts) which += (which.empty() ? "--" : ", --") + std::string(m.second);
  throw usage_error("option --" + std::string(name) + " is ambiguous: " + which);
}

const option_spec* find_short(char letter) {
  for (const option_spec& o : options)
    if (o.shorts.find(letter) != std::string_view::npos) return &o;
  return nullptr;
}

}  // namespace

command_line parse_command_line(int argc, const char* const* argv) {
  command_line c;
  parse_state state{c};
  bool options_end = false;
  int i = 1;
  // The value of an option that takes one and has none attached: the next
  // argument.
  const auto next_value = [&](const std::string& name) -> std::string {
    if (i + 1 >= argc) throw usage_error("option " + name + " needs a value");
    return argv[++i];
  };
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_end || arg == "-" || arg.size() < 2 || arg[0] != '-') {
      c.files.emplace_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg.substr(0, 2) == "--") {
      // --name, --name=value, or --name and its value in the next argument.
      const std::size_t eq = arg.find('=');
      if (eq == 2) throw usage_error("unknown option " + std::string(arg));
      const auto [o, spelling] = find_long(arg.substr(2, eq == std::string_view::npos ? eq : eq - 2));
      const std::string name = "--" + spelling;
      if (eq != std::string_view::npos && !o->takes_value) throw usage_error("option " + name + " takes no value");
      std::string value;
      if (o->takes_value) value = eq != std::string_view::npos ? std::string(arg.substr(eq + 1)) : next_value(name);
      o->apply(state, value);
    } else {
      // A cluster of short options; one that takes a value takes the rest
      // of the cluster, or the next argument.
      for (std::size_t k = 1; k < arg.size(); ++k) {
        const option_spec* o = find_short(arg[k]);
        if (o == nullptr) throw usage_error(std::string("unknown option -") + arg[k]);
        std::string value;
        if (o->takes_value) {
          value = k + 1 < arg.size() ? std::string(arg.substr(k + 1)) : next_value(std::string("-") + arg[k]);
          k = arg.size();
        }
        o->apply(state, value);
      }
    }
  }
  if (!state.chosen && c.archives_in) c.what = mode::decompress;
  return c;
}

const char* const no_checksum_note =
    "structure OK: header, code table, and data that decodes to the declared length and ends where it should; "
    "the format has no checksum, so a damaged data byte can still restore wrongly unnoticed";

std::string huffz_help() {
  // The help of each option starts in this column.
  constexpr std::size_t column = 21;
  std::string text =
      "usage: huffz [OPTION]... [FILE]...\n"
      "Compress each FILE into FILE.huf, or restore it with -d, in the huff archive\n"
      "format. With no FILE, or when FILE is -, read standard input and write\n"
      "standard output.\n"
      "\n";
  for (const option_spec& o : options) {
    std::string line = std::string("  ") + o.label;
    if (line.size() + 2 > column) {
      text += line + "\n";
      line.clear();
    }
    for (std::string_view rest = o.help; !rest.empty();) {
      const std::size_t nl = rest.find('\n');
      line.resize(column, ' ');
      text += line;
      text += rest.substr(0, nl);
      text += '\n';
      line.clear();
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
  }
  text +=
      "\n"
      "Standard input that is not a regular file is read twice: what does not fit\n"
      "in " +
      std::to_string(spooled_input::default_memory_limit >> 20) +
      " MiB of memory is kept in an unnamed file in $TMPDIR (else /tmp), which\n"
      "may grow until that file system would have less than " +
      std::to_string(spooled_input::default_free_percent) +
      "% of its size free.\n"
      "Set TMPDIR to take the room elsewhere.\n"
      "\n"
      "The format has no checksum: -t, and every restore, find a damaged header,\n"
      "code table, length or end, but a damaged data byte often still decodes, to\n"
      "wrong bytes. Keep a checksum beside an archive that matters.\n"
      "\n"
      "Long options may be shortened to any start that is theirs alone (--decomp).\n"
      "\n"
      "The exit status is 0 when every file succeeded, 1 otherwise.\n";
  return text;
}

}  // namespace huffcli
