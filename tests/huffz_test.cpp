// SPDX-License-Identifier: MIT
// The huffz program: its options, outputs, messages and exit status, run as
// a user runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "cli_run.h"
#include "huff/codec.h"
#include "test_data.h"

namespace huff::testing {
namespace {

// Runs huffz with these arguments and `input` on standard input; standard
// output and error are captured. `out_fd`, when set, is standard output
// instead.
run_result run_huffz(const std::vector<std::string>& args, const std::string& input = "", int out_fd = -1) {
  temp_dir capture;
  const std::string in_path = capture.path("stdin");
  spit(in_path, input);
  return run_program(HUFFZ_BINARY, args, in_path, out_fd);
}

// A shell command line, with HUFFZ standing for the program; the exit
// status of the pipeline (its last command).
int run_shell(const std::string& command) {
  // Builds the command by replacing each occurrence of HUFFZ with the binary's path and copying
  // every other character unchanged. For example, "HUFFZ | HUFFZ -d" gets the path twice, and the
  // quotes the caller wrote stay as they are.
  std::string c;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (command.compare(i, 5, "HUFFZ") == 0) {
      c += HUFFZ_BINARY;
      // Skips the rest of the five-letter word: four characters here and one more by the loop's
      // increment.
      i += 4;
    } else {
      c += command[i];
    }
  }
  // std::system runs the line through the shell, so the pipes, redirections and cd in the tests'
  // commands work. Its result is a wait status, not an exit code.
  const int ws = std::system(c.c_str());
  // A run ended by a signal gives -1. No test expects that, so such a run fails instead of passing
  // as status 0.
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

// Copies the bytes one for one into a string so they compare directly with what slurp and
// run_result hold.
std::string text(const bytes& b) { return std::string(b.begin(), b.end()); }

// Every command-line error message in these tests ends with this line. Help, version and run-time
// failures do not.
const std::string try_help = "Try 'huffz --help' for more information.\n";

// One run: its arguments and standard input, and the exact status, standard output and standard
// error expected. The name labels failures.
struct case_row {
  const char* name;
  std::vector<std::string> args;
  std::string input;  // on standard input
  int status;
  std::string out;
  std::string err;
};

// All three outputs are compared exactly, so an extra message or a missing trailing newline fails
// the case.
void check(const case_row& c) {
  const run_result r = run_huffz(c.args, c.input);
  EXPECT_EQ(r.status, c.status) << c.name;
  EXPECT_EQ(r.out, c.out) << c.name;
  EXPECT_EQ(r.err, c.err) << c.name;
}

// Every golden input gives the archive `huff a` writes, beside the source,
// and restores from it.
TEST(Huffz, GoldenInputsGiveTheArchivesOfHuff) {
  // One folder serves every golden entry. x and x.huf are removed first because huffz refuses to
  // replace an existing x.huf without -f.
  temp_dir t;
  for (const golden& g : golden_table()) {
    std::filesystem::remove_all(t.path("x"));
    std::filesystem::remove_all(t.path("x.huf"));
    spit(t.path("x"), text(g.input));
    // Without options huffz compresses x into x.huf beside it, keeps x and prints nothing.
    run_result r = run_huffz({t.path("x")});
    EXPECT_EQ(r.status, 0) << g.name;
    EXPECT_EQ(r.out + r.err, "") << g.name;
    EXPECT_EQ(slurp(t.path("x.huf")), text(g.archive)) << g.name;
    EXPECT_EQ(slurp(t.path("x")), text(g.input)) << g.name << ": the source is kept";
    // huff a must write the same bytes, so the golden archive matches both programs.
    ASSERT_EQ(run_huff({"a", t.path("x"), t.path("by-huff")}).status, 0);
    EXPECT_EQ(slurp(t.path("by-huff")), text(g.archive)) << g.name;
    // -f is needed here because x was kept and would otherwise block the restore.
    r = run_huffz({"-d", "-f", t.path("x.huf")});
    EXPECT_EQ(r.status, 0) << g.name;
    EXPECT_EQ(slurp(t.path("x")), text(g.input)) << g.name;
  }
}

// The corpus in one command: every archive as `huff a` writes it.
TEST(Huffz, CorpusArchivesEqualThoseOfHuff) {
  const auto files = corpus_files();
  // With no corpus files found, the test is skipped instead of passing on nothing.
  if (files.empty()) GTEST_SKIP() << "no corpus";
  temp_dir t;
  // -q comes first and all files go into a single run. Each copy is named by its index, so its
  // archive lands as i.huf in the temporary folder and the corpus itself is never written.
  std::vector<std::string> args = {"-q"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string copy = t.path(std::to_string(i));
    std::filesystem::copy_file(files[i], copy);
    args.push_back(copy);
  }
  const run_result r = run_huffz(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  for (std::size_t i = 0; i < files.size(); ++i) {
    // by-huff is overwritten each round and compared with the archive huffz wrote for the same
    // file.
    ASSERT_EQ(run_huff({"a", files[i].string(), t.path("by-huff")}).status, 0);
    EXPECT_TRUE(same_file_contents(t.path(std::to_string(i) + ".huf"), t.path("by-huff"))) << files[i];
  }
}

TEST(Huffz, CommandLineErrorsAndInformation) {
  // Long options may be shortened to any start that only one option has. --vers works; --t and --s
  // list every option they could mean. --std=yes is first resolved to --stdout and only then
  // rejected for its value.
  const std::vector<case_row> cases = {
      {"version", {"-V"}, "", 0, std::string("huffz ") + HUFF_VERSION_STRING + "\n", ""},
      {"long version", {"--version"}, "", 0, std::string("huffz ") + HUFF_VERSION_STRING + "\n", ""},
      {"unknown short option", {"-dx"}, "", 1, "", "huffz: unknown option -x\n" + try_help},
      {"unknown long option", {"--bestest"}, "", 1, "", "huffz: unknown option --bestest\n" + try_help},
      {"value on a flag", {"--stdout=yes"}, "", 1, "", "huffz: option --stdout takes no value\n" + try_help},
      {"threads not a number", {"-T", "two"}, "", 1, "", "huffz: invalid number of threads 'two'\n" + try_help},
      {"threads negative", {"--threads=-1"}, "", 1, "", "huffz: invalid number of threads '-1'\n" + try_help},
      {"threads missing", {"-T"}, "", 1, "", "huffz: option -T needs a value\n" + try_help},
      {"output missing", {"-o"}, "", 1, "", "huffz: option -o needs a value\n" + try_help},
      {"-o with two inputs",
       {"-o", "x", "a", "b"},
       "",
       1,
       "",
       "huffz: -o names one output, but 2 inputs are given\n" + try_help},
      {"-c joining archives",
       {"-c", "a", "b"},
       "",
       1,
       "",
       "huffz: -c with several files would join archives that cannot be restored\n" + try_help},
      {"test and list", {"-tl", "a"}, "", 1, "", "huffz: -t, -l and --tree cannot be combined\n" + try_help},
      {"stdin twice", {"-", "-"}, "", 1, "", "huffz: standard input given twice\n" + try_help},
      {"ambiguous start",
       {"--t", "a"},
       "",
       1,
       "",
       "huffz: option --t is ambiguous: --to-stdout, --test, --tree, --threads\n" + try_help},
      {"ambiguous start, with a value",
       {"--s=x", "a"},
       "",
       1,
       "",
       "huffz: option --s is ambiguous: --stdout, --suffix\n" + try_help},
      {"shortened flag with a value", {"--std=yes"}, "", 1, "", "huffz: option --stdout takes no value\n" + try_help},
      {"no name", {"--=x"}, "", 1, "", "huffz: unknown option --=x\n" + try_help},
      {"shortened version", {"--vers"}, "", 0, std::string("huffz ") + HUFF_VERSION_STRING + "\n", ""},
  };
  for (const case_row& c : cases) check(c);
  // Help goes to standard output with status 0. Only its first line is fixed here, and --help must
  // print exactly the same text.
  const run_result help = run_huffz({"-h"});
  EXPECT_EQ(help.status, 0);
  // rfind from position 0 tests that the output starts with the usage line.
  EXPECT_EQ(help.out.rfind("usage: huffz [OPTION]... [FILE]...\n", 0), 0u);
  EXPECT_EQ(run_huffz({"--help"}).out, help.out);
}

// Joined short options, values attached or apart, options after names,
// and "--" before a name that looks like an option: the same restore.
TEST(Huffz, OptionFormsGzipAndZstdUsersType) {
  temp_dir t;
  // The source is named -d, so the leading "--" is what makes huffz read it as a file. The archive
  // it writes is -d.huf.
  spit(t.path("-d"), "abracadabra");
  ASSERT_EQ(run_huffz({"-q", "--", t.path("-d")}).status, 0);
  const std::string arc = t.path("-d.huf");
  // Every form restores to standard output. -o - means the same as -c, and -T takes its value
  // joined, apart or after =, with 0 accepted.
  const std::vector<std::vector<std::string>> forms = {
      {"-dc", arc},
      {"-d", "-c", arc},
      {arc, "-cd"},
      {"--decompress", "--stdout", arc},
      {"-dcT2", arc},
      {"-dcT", "2", arc},
      {"-dc", "--threads=2", arc},
      {"-dc", "--threads", "0", arc},
      {"-kfdc", arc},
      {"-dco-", arc},
      {"-d", "-o", "-", arc},
      {"-d", "--output=-", arc},
      {"-dc", "--", arc},
      // Long options shortened to a start that is theirs alone.
      {"--decomp", "--std", arc},
      {"--uncomp", "--to", arc},
      {"--dec", "--out=-", "--thr=2", arc},
  };
  // args[0] labels failures. Each form must give exactly the original bytes with nothing on
  // standard error.
  for (const auto& args : forms) {
    const run_result r = run_huffz(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, "abracadabra") << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }
  // None of these forms removes the source, since none asks for --rm.
  EXPECT_TRUE(exists(t.path("-d")));
}

// Of -c (--stdout, --to-stdout) and -o (--output), in every spelling and
// form, the last one given counts: the output goes to standard output or
// to the file, never both. (zstd alike with -c, --stdout and -o, its only
// spellings; gzip has no -o.)
TEST(Huffz, TheLastOfStdoutAndOutputCounts) {
  temp_dir t;
  spit(t.path("a"), "abracadabra");
  // golden_table()[2] is what compressing abracadabra gives, so it is what a compresses to here.
  const std::string arc = text(golden_table()[2].archive);
  const std::string o = t.path("o");
  // Five ways of asking for standard output, including -co-, where -o - also means standard
  // output. They are crossed with five ways of naming the file and with both orders: 50 runs in
  // all.
  const std::vector<std::string> to_stdout = {"-c", "--stdout", "--to-stdout", "-kc", "-co-"};
  const std::vector<std::vector<std::string>> to_file = {
      {"-o", o}, {"-o" + o}, {"--output=" + o}, {"--output", o}, {"-ko" + o}};
  for (const std::string& c : to_stdout) {
    for (const std::vector<std::string>& file : to_file) {
      // file_last puts the -o form after the standard-output form. Otherwise the -o form comes
      // first and standard output wins.
      for (const bool file_last : {false, true}) {
        std::vector<std::string> args;
        if (file_last) args.push_back(c);
        args.insert(args.end(), file.begin(), file.end());
        if (!file_last) args.push_back(c);
        args.push_back(t.path("a"));
        const std::string label = file_last ? c + " then " + file[0] : file[0] + " then " + c;
        // o is removed before each run so exists(o) shows only what this run made, and no run
        // meets the refusal to replace an existing output.
        std::filesystem::remove(o);
        const run_result r = run_huffz(args);
        EXPECT_EQ(r.status, 0) << label;
        EXPECT_EQ(r.out, file_last ? "" : arc) << label;
        EXPECT_EQ(exists(o), file_last) << label;
        if (file_last) {
          EXPECT_EQ(slurp(o), arc) << label;
        }
      }
    }
  }
}

TEST(Huffz, ExistingOutputsAreReplacedOnlyWithForce) {
  temp_dir t;
  spit(t.path("a"), "abracadabra");
  // An existing a.huf that none of the refused cases may change.
  spit(t.path("a.huf"), "precious");
  const std::vector<case_row> cases = {
      {"archive exists",
       {t.path("a")},
       "",
       1,
       "",
       "huffz: " + t.path("a.huf") + ": already exists; use -f to replace it\n"},
      {"-o exists",
       {"-o", t.path("a.huf"), t.path("a")},
       "",
       1,
       "",
       "huffz: " + t.path("a.huf") + ": already exists; use -f to replace it\n"},
      {"already an archive",
       {t.path("a.huf")},
       "",
       1,
       "",
       "huffz: " + t.path("a.huf") + ": already has the .huf suffix; unchanged\n"},
  };
  for (const case_row& c : cases) check(c);
  EXPECT_EQ(slurp(t.path("a.huf")), "precious");
  // The refused runs leave no temporary file or partial output behind.
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"a", "a.huf"}));

  // With -f the existing a.huf is replaced by the real archive of a.
  check({"forced", {"-f", t.path("a")}, "", 0, "", ""});
  EXPECT_EQ(slurp(t.path("a.huf")), text(golden_table()[2].archive));
  // Restoring onto the existing source: refused, then forced.
  spit(t.path("a"), "old");
  check({"restore exists",
         {"-d", t.path("a.huf")},
         "",
         1,
         "",
         "huffz: " + t.path("a") + ": already exists; use -f to replace it\n"});
  EXPECT_EQ(slurp(t.path("a")), "old");
  // -df joins -d and -f in one argument.
  check({"restore forced", {"-df", t.path("a.huf")}, "", 0, "", ""});
  EXPECT_EQ(slurp(t.path("a")), "abracadabra");
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"a", "a.huf"}));
}

TEST(Huffz, RestoreNamesTheOutputByTheSuffix) {
  temp_dir t;
  const std::string arc = text(golden_table()[2].archive);
  spit(t.path("x.huf"), arc);
  spit(t.path("y"), arc);
  // A file named only .huf has the suffix but would restore to an empty name. It is refused with
  // the same message as a name without the suffix.
  spit(t.path(".huf"), arc);
  const std::vector<case_row> cases = {
      {"suffix", {"-d", t.path("x.huf")}, "", 0, "", ""},
      {"no suffix",
       {"-d", t.path("y")},
       "",
       1,
       "",
       "huffz: " + t.path("y") + ": unknown suffix, expected .huf; name the output with -o or use -c\n"},
      {"suffix alone",
       {"-d", t.path(".huf")},
       "",
       1,
       "",
       "huffz: " + t.path(".huf") + ": unknown suffix, expected .huf; name the output with -o or use -c\n"},
      {"no suffix, -c", {"-dc", t.path("y")}, "", 0, "abracadabra", ""},
      {"no suffix, -o", {"-d", "-o", t.path("y.out"), t.path("y")}, "", 0, "", ""},
      {"standard input", {"-d"}, arc, 0, "abracadabra", ""},
      {"standard input as -", {"-d", "-"}, arc, 0, "abracadabra", ""},
  };
  for (const case_row& c : cases) check(c);
  EXPECT_EQ(slurp(t.path("x")), "abracadabra");
  EXPECT_EQ(slurp(t.path("y.out")), "abracadabra");
  // Only x and y.out were made; the refused restores created nothing.
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{".huf", "x", "x.huf", "y", "y.out"}));
}

// Standard input to standard output through real pipes, small and past
// what is kept in memory before the second pass.
TEST(Huffz, PipesRoundTrip) {
  temp_dir t;
  // 17u << 20 is 17 MiB of sample text.
  const bytes big = text_sample(17u << 20, 3);
  spit(t.path("small"), "abracadabra");
  spit(t.path("big"), text(big));
  for (const char* name : {"small", "big"}) {
    const std::string in = t.path(name), out = t.path("out");
    // cat before and after makes both ends of each huffz a pipe rather than a file. The status
    // checked is that of the final cat, so the content comparison below is what catches a failed
    // huffz.
    EXPECT_EQ(run_shell("cat '" + in + "' | HUFFZ | HUFFZ -d | cat > '" + out + "'"), 0) << name;
    EXPECT_TRUE(same_file_contents(out, in)) << name;
    // -c with a named file writes the archive into a pipe. It must equal what huff a writes to a
    // file.
    EXPECT_EQ(run_shell("HUFFZ -c '" + in + "' | cat > '" + t.path("arc") + "'"), 0) << name;
    ASSERT_EQ(run_huff({"a", in, t.path("by-huff")}).status, 0);
    EXPECT_TRUE(same_file_contents(t.path("arc"), t.path("by-huff"))) << name;
    // - names standard input explicitly, with -c writing to standard output.
    EXPECT_EQ(run_shell("cat '" + t.path("arc") + "' | HUFFZ -dc - > '" + out + "'"), 0) << name;
    EXPECT_TRUE(same_file_contents(out, in)) << name;
  }
  // The piped runs leave nothing in the folder beyond the files the test named.
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"arc", "big", "by-huff", "out", "small"}));
}

TEST(Huffz, TestChecksArchivesAndWritesNothing) {
  temp_dir t;
  const std::string good = text(golden_table()[2].archive);
  spit(t.path("good.huf"), good);
  // cut.huf lacks only the final byte of the good archive.
  spit(t.path("cut.huf"), good.substr(0, good.size() - 1));
  std::string bad_table = good;
  bad_table[6] = '2';  // a's code "1" becomes "2"
  spit(t.path("table.huf"), bad_table);
  std::string padding = good;
  // Overwrites the last byte so that the reported fault is the padding bits, with everything
  // before it intact.
  padding.back() = '\xA3';
  spit(t.path("padding.huf"), padding);
  // One extra byte after a complete archive.
  spit(t.path("trailing.huf"), good + "x");
  // A zero-length file. The cases below show it is reported apart from a header that is merely
  // damaged.
  spit(t.path("empty.huf"), "");
  // What "structure OK" checked, and what it cannot: said once, after the
  // files.
  const std::string note =
      "huffz: structure OK: header, code table, and data that decodes to the declared length and ends where it "
      "should; the format has no checksum, so a damaged data byte can still restore wrongly unnoticed\n";
  // The note is printed once, after all files, and only with -v when at least one file passed. A
  // bad file alone gets no note, and one bad file makes the status 1 even when another passes.
  const std::vector<case_row> cases = {
      {"good", {"-t", t.path("good.huf")}, "", 0, "", ""},
      {"good, verbose", {"-tv", t.path("good.huf")}, "", 0, "", t.path("good.huf") + ": structure OK\n" + note},
      {"empty", {"-t", t.path("empty.huf")}, "", 1, "", "huffz: " + t.path("empty.huf") + ": archive is empty\n"},
      {"empty from stdin", {"-t"}, "", 1, "", "huffz: stdin: archive is empty\n"},
      {"empty, restored",
       {"-dc", t.path("empty.huf")},
       "",
       1,
       "",
       "huffz: " + t.path("empty.huf") + ": archive is empty\n"},
      {"empty, listed", {"-l"}, "", 1, "", "huffz: stdin: archive is empty\n"},
      {"not empty: one space", {"-t"}, " ", 1, "", "huffz: stdin: archive header is damaged\n"},
      {"good from stdin", {"-t"}, good, 0, "", ""},
      {"truncated", {"-t", t.path("cut.huf")}, "", 1, "", "huffz: " + t.path("cut.huf") + ": archive is truncated\n"},
      {"truncated from stdin", {"-t"}, good.substr(0, 9), 1, "", "huffz: stdin: archive is truncated\n"},
      {"damaged table",
       {"-t", t.path("table.huf")},
       "",
       1,
       "",
       "huffz: " + t.path("table.huf") + ": code table holds a character other than 0 and 1\n"},
      {"padding",
       {"-t", t.path("padding.huf")},
       "",
       1,
       "",
       "huffz: " + t.path("padding.huf") + ": archive is damaged: padding bits are not zero\n"},
      {"trailing bytes",
       {"-t", t.path("trailing.huf")},
       "",
       1,
       "",
       "huffz: " + t.path("trailing.huf") + ": archive is damaged: bytes after the end of the data\n"},
      {"good and bad",
       {"-tv", t.path("cut.huf"), t.path("good.huf")},
       "",
       1,
       "",
       "huffz: " + t.path("cut.huf") + ": archive is truncated\n" + t.path("good.huf") + ": structure OK\n" + note},
      {"bad only, verbose: no note",
       {"-tv", t.path("cut.huf")},
       "",
       1,
       "",
       "huffz: " + t.path("cut.huf") + ": archive is truncated\n"},
      {"-d -t is a test",
       {"-dt", t.path("cut.huf")},
       "",
       1,
       "",
       "huffz: " + t.path("cut.huf") + ": archive is truncated\n"},
  };
  for (const case_row& c : cases) check(c);
  // Testing creates nothing: no restored file and no temporary file.
  EXPECT_EQ(list_dir(t.dir()),
            (std::vector<std::string>{"cut.huf", "empty.huf", "good.huf", "padding.huf", "table.huf", "trailing.huf"}));
  // --help says so too.
  EXPECT_NE(run_huffz({"--help"}).out.find("The format has no checksum"), std::string::npos);
}

TEST(Huffz, ListGivesTheFiguresOfEachArchive) {
  temp_dir t;
  const auto& g = golden_table();
  // Entries 0, 2 and 7 are the archives of empty input, of abracadabra and of a four-byte input
  // with four values, as the figures below show.
  spit(t.path("empty.huf"), text(g[0].archive));
  spit(t.path("abra.huf"), text(g[2].archive));
  spit(t.path("0123.huf"), text(g[7].archive));
  const std::string heading = "    compressed   uncompressed   ratio  values  name\n";
  // The ratio is uncompressed over compressed. For example 31 / 11 = 2.818, 21 / 4 = 5.250, and
  // the total 56 / 15 = 3.733. An empty input has no ratio and shows -, and the total row leaves
  // values blank.
  check({"three archives",
         {"-l", t.path("empty.huf"), t.path("abra.huf"), t.path("0123.huf")},
         "",
         0,
         heading + "             4              0       -       0  " + t.path("empty.huf") + "\n" +
             "            31             11   2.818       5  " + t.path("abra.huf") + "\n" +
             "            21              4   5.250       4  " + t.path("0123.huf") + "\n" +
             "            56             15   3.733          (3 archives)\n",
         ""});
  // 13 / 16 = 0.8125, printed with three decimals as 0.812.
  check({"from stdin",
         {"-l"},
         text(g[3].archive),
         0,
         heading + "            13             16   0.812       2  stdin\n",
         ""});
  check({"not an archive", {"-l"}, "hello", 1, "", "huffz: stdin: not a huff archive\n"});
  // With -v: the code, the lengths and how close the code comes to the
  // entropy: 22.44 bits for abracadabra's counts 5 2 2 1 1, against 23.
  check({"verbose",
         {"-lv", t.path("abra.huf")},
         "",
         0,
         heading + "            31             11   2.818       5  " + t.path("abra.huf") + "\n" +
             "    value             count length  code\n"
             "    'a'                   5      1  1\n"
             "    'b'                   2      2  01\n"
             "    'c'                   1      4  0010\n"
             "    'd'                   1      4  0011\n"
             "    'r'                   2      3  000\n"
             "    length  codes\n"
             "         1      1\n"
             "         2      1\n"
             "         3      1\n"
             "         4      2\n"
             "    order-0 entropy 2.0404 bits per byte, 22.4 bits in all\n"
             "    code            2.0909 bits per byte, 23.0 bits in all: 2.48% above the entropy\n",
         ""});
}

TEST(Huffz, SeveralFilesGoOnPastAFailure) {
  temp_dir t;
  spit(t.path("a"), "abracadabra");
  spit(t.path("b"), "aaaa");
  std::filesystem::create_directory(t.path("dir"));
  // The missing name and the folder each get a message, in argument order, and the status is 1.
  // Yet a and b around them are still compressed.
  check({"one missing, one a folder",
         {t.path("a"), t.path("missing"), t.path("dir"), t.path("b")},
         "",
         1,
         "",
         "huffz: " + t.path("missing") + ": No such file or directory\n" + "huffz: " + t.path("dir") +
             ": Is a directory\n"});
  // golden_table()[1] is the archive of aaaa.
  EXPECT_EQ(slurp(t.path("a.huf")), text(golden_table()[2].archive));
  EXPECT_EQ(slurp(t.path("b.huf")), text(golden_table()[1].archive));
  // Both archives are restored in one run, replacing the kept sources with -f.
  check({"restore all", {"-df", t.path("a.huf"), t.path("b.huf")}, "", 0, "", ""});
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"a", "a.huf", "b", "b.huf", "dir"}));
}

TEST(Huffz, RmRemovesTheSourceOnlyAfterAWrite) {
  temp_dir t;
  spit(t.path("a"), "abracadabra");
  // /dev/full accepts the open but fails the write, so the source must survive.
  check({"write fails",
         {"--rm", "-o", "/dev/full", t.path("a")},
         "",
         1,
         "",
         "huffz: /dev/full: No space left on device\n"});
  // With -c the archive goes to standard output and --rm leaves the source in place.
  check({"to stdout", {"--rm", "-c", t.path("a")}, "", 0, text(golden_table()[2].archive), ""});
  // A device as the output also keeps the source.
  check({"to a device", {"--rm", "-o", "/dev/null", t.path("a")}, "", 0, "", ""});
  // -k given after --rm wins: a.huf is written and a is kept, as the listing shows.
  check({"-k after --rm", {"--rm", "-k", t.path("a")}, "", 0, "", ""});
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"a", "a.huf"}));
  // -f is needed to replace a.huf; this time the source is removed.
  check({"compressed", {"--rm", "-f", t.path("a")}, "", 0, "", ""});
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"a.huf"}));
  // Restoring with --rm removes the archive once a is written.
  check({"restored", {"-d", "--rm", t.path("a.huf")}, "", 0, "", ""});
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"a"}));
  // A short archive that huffz reports as truncated.
  spit(t.path("cut.huf"), "11 5a");
  check({"damaged archive",
         {"-d", "--rm", t.path("cut.huf")},
         "",
         1,
         "",
         "huffz: " + t.path("cut.huf") + ": archive is truncated\n"});
  // The failed restore keeps the archive and leaves no partial output named cut.
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"a", "cut.huf"}));
}

TEST(Huffz, OutputsTakeTheSourcesModeAndTime) {
  temp_dir t;
  spit(t.path("a"), "abracadabra");
  ASSERT_EQ(chmod(t.path("a").c_str(), 0604), 0);
  // Access and modification times. Only the modification time is checked, down to its nanoseconds.
  const timespec times[2] = {{1000000000, 0}, {1234567890, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, t.path("a").c_str(), times, 0), 0);
  ASSERT_EQ(run_huffz({t.path("a")}).status, 0);
  // b is restored from a.huf, so its mode and time reach it through the archive from a.
  ASSERT_EQ(run_huffz({"-d", "-o", t.path("b"), t.path("a.huf")}).status, 0);
  for (const char* name : {"a.huf", "b"}) {
    struct stat st {};
    ASSERT_EQ(stat(t.path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u) << name;
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890) << name;
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789) << name;
  }
}

TEST(Huffz, TreeIsADotGraph) {
  temp_dir t;
  spit(t.path("abra"), "abracadabra");
  spit(t.path("abra.huf"), text(golden_table()[2].archive));
  // The graph is labelled with the input's name. Nodes are numbered depth first with the 0 branch
  // before the 1 branch: n0 holds all 11 bytes, n1 the 6 that are not a, and n2 the 4 that are
  // neither a nor b.
  const std::string head = "digraph huff {\n  label=\"" + t.path("abra") +
                           "\";\n  node [shape=circle, fontname=\"monospace\"];\n  edge [fontname=\"monospace\"];\n";
  // Counts on the nodes; a = 1, b = 01, r = 000, c = 0010, d = 0011.
  check({"file",
         {"--tree", t.path("abra")},
         "",
         0,
         head + "  n0 [label=\"11\"];\n"
                "  n0 -> n1 [label=\"0\"];\n"
                "  n1 [label=\"6\"];\n"
                "  n1 -> n2 [label=\"0\"];\n"
                "  n2 [label=\"4\"];\n"
                "  n2 -> n3 [label=\"0\"];\n"
                "  n3 [shape=box, label=\"'r'\\n2\"];\n"
                "  n2 -> n4 [label=\"1\"];\n"
                "  n4 [label=\"2\"];\n"
                "  n4 -> n5 [label=\"0\"];\n"
                "  n5 [shape=box, label=\"'c'\\n1\"];\n"
                "  n4 -> n6 [label=\"1\"];\n"
                "  n6 [shape=box, label=\"'d'\\n1\"];\n"
                "  n1 -> n7 [label=\"1\"];\n"
                "  n7 [shape=box, label=\"'b'\\n2\"];\n"
                "  n0 -> n8 [label=\"1\"];\n"
                "  n8 [shape=box, label=\"'a'\\n5\"];\n"
                "}\n",
         ""});
  // An archive gives the codes; bytes that are not printable are escaped,
  // and so is what DOT gives a meaning to. The counts " 2, \n \\ \xff 1
  // give " = 1, \n = 01, \\ = 000, \xff = 001.
  const std::string odd = "\"\"\\\n\xff";
  // Restored from an archive, the tree has no counts: inner labels are empty and leaves show their
  // code. Leaf labels are escaped twice, once inside the quoted value and once for DOT, which is
  // why the C++ literal doubles each backslash again.
  check({"archive from stdin",
         {"--tree", "-d"},
         text(compress_buffer(to_bytes(odd))),
         0,
         "digraph huff {\n  label=\"stdin\";\n  node [shape=circle, fontname=\"monospace\"];\n"
         "  edge [fontname=\"monospace\"];\n"
         "  n0 [label=\"\"];\n"
         "  n0 -> n1 [label=\"0\"];\n"
         "  n1 [label=\"\"];\n"
         "  n1 -> n2 [label=\"0\"];\n"
         "  n2 [label=\"\"];\n"
         "  n2 -> n3 [label=\"0\"];\n"
         "  n3 [shape=box, label=\"'\\\\\\\\'\\n000\"];\n"
         "  n2 -> n4 [label=\"1\"];\n"
         "  n4 [shape=box, label=\"'\\\\xff'\\n001\"];\n"
         "  n1 -> n5 [label=\"1\"];\n"
         "  n5 [shape=box, label=\"'\\\\n'\\n01\"];\n"
         "  n0 -> n6 [label=\"1\"];\n"
         "  n6 [shape=box, label=\"'\\\"'\\n1\"];\n"
         "}\n",
         ""});
  // A .huf name makes --tree read the file as an archive without -d. a's leaf then shows its code
  // 1, where the source's tree showed its count 5.
  const run_result by_suffix = run_huffz({"--tree", t.path("abra.huf")});
  EXPECT_EQ(by_suffix.status, 0);
  EXPECT_NE(by_suffix.out.find("  n8 [shape=box, label=\"'a'\\n1\"];\n"), std::string::npos) << by_suffix.out;
  // A single value gives one leaf and no edges.
  check({"one value",
         {"--tree"},
         "xxx",
         0,
         "digraph huff {\n  label=\"stdin\";\n  node [shape=circle, fontname=\"monospace\"];\n"
         "  edge [fontname=\"monospace\"];\n  n0 [shape=box, label=\"'x'\\n3\"];\n}\n",
         ""});
}

// Blocks this file system gives a file: 512-byte units.
std::uint64_t blocks_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // st_blocks counts 512-byte units whatever the file system's block size, so this returns bytes
  // allocated, not a count of blocks.
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Restored files skip whole blocks of zeros, leaving holes, and are byte
// for byte the same: huffz -d (unless --no-sparse) and huff d into a new
// file; never through a descriptor (-c, -o /dev/stdout).
TEST(Huffz, RestoresOfZerosAreSparse) {
  temp_dir t;
  {
    // Does this file system keep holes at all?
    const int fd = ::open(t.path("probe").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Extending to 1 MiB without writing allocates nothing on a file system that keeps holes. Any
    // allocated block means there are no holes, and the test is skipped.
    ASSERT_EQ(::ftruncate(fd, 1 << 20), 0);
    ::close(fd);
    if (blocks_of(t.path("probe")) > 0) GTEST_SKIP() << "no holes on this file system";
    std::filesystem::remove(t.path("probe"));
  }
  // 64 MiB as a 64-bit count, used both as the declared length and as the expected size.
  constexpr std::uint64_t mib64 = std::uint64_t{64} << 20;
  // 64 MiB of zeros: one byte value, no code bits.
  spit(t.path("z.huf"), std::to_string(mib64) + std::string(" 1\0\0\0", 5));
  struct sparse_case {
    const char* name;
    std::string command;  // for sh, in the test's folder
    bool holes;
  };
  // The replacing case checks that a file overwritten with -df gets holes too, not just a new one.
  const std::vector<sparse_case> cases = {
      {"huffz -d", "HUFFZ -d -o out z.huf", true},
      {"huffz -d, replacing", "echo old > out && HUFFZ -df -o out z.huf", true},
      {"huffz --no-sparse", "HUFFZ -d --no-sparse -o out z.huf", false},
      {"huffz -dc", "HUFFZ -dc z.huf > out", false},
      {"huffz -o /dev/stdout", "HUFFZ -d -o /dev/stdout z.huf > out", false},
      {"huff d", "HUFF d z.huf out > /dev/null", true},
  };
  for (const sparse_case& c : cases) {
    std::filesystem::remove(t.path("out"));
    // Runs in the test's folder so the relative names out and z.huf resolve there.
    std::string command = "cd '" + t.dir() + "' && " + c.command;
    // Replaces only the four letters HUFF, keeping the space, with huff's path. HUFFZ commands
    // fail this prefix test because their fifth character is Z, and run_shell replaces those.
    if (c.command.rfind("HUFF ", 0) == 0) command.replace(command.find("HUFF "), 4, HUFF_BINARY);
    ASSERT_EQ(run_shell(command), 0) << c.name;
    // The size is 64 MiB in every case; only the allocation differs.
    ASSERT_EQ(std::filesystem::file_size(t.path("out")), mib64) << c.name;
    if (c.holes) {
      // With holes, under 1 MiB is allocated for 64 MiB of content; without holes, at least the
      // full 64 MiB.
      EXPECT_LT(blocks_of(t.path("out")), std::uint64_t{1} << 20) << c.name;
    } else {
      EXPECT_GE(blocks_of(t.path("out")), mib64) << c.name;
    }
    const std::string got = slurp(t.path("out"));
    // Reading back must give 64 MiB of zero bytes whether or not holes were left.
    EXPECT_EQ(std::count(got.begin(), got.end(), '\0'), static_cast<long>(mib64)) << c.name;
  }
  // Zeros among other bytes, in runs that start and end inside blocks, and
  // at the end of the file, in whole blocks and not: the same bytes back.
  const bytes mixed = text_sample(5000, 4);
  for (const std::size_t tail : {std::size_t{0}, std::size_t{100}, std::size_t{65536}, std::size_t{65537}}) {
    // 300000 zeros lie between two text samples, followed by a tail of zeros of each size in turn.
    std::string in = text(mixed) + std::string(300000, '\0') + text(mixed) + std::string(tail, '\0');
    spit(t.path("m"), in);
    // -f replaces the m.huf from the previous round, and -q keeps the run quiet.
    ASSERT_EQ(run_huffz({"-qf", t.path("m")}).status, 0);
    // The source is removed so the restore creates m anew instead of refusing an existing file.
    std::filesystem::remove(t.path("m"));
    ASSERT_EQ(run_huffz({"-d", t.path("m.huf")}).status, 0);
    EXPECT_TRUE(slurp(t.path("m")) == in) << tail;
    // Fewer bytes allocated than the file's size shows at least one hole was made.
    EXPECT_LT(blocks_of(t.path("m")), in.size()) << tail;
    // huff d must give the same bytes back.
    ASSERT_EQ(run_huff({"d", t.path("m.huf"), t.path("by-huff")}).status, 0);
    EXPECT_TRUE(slurp(t.path("by-huff")) == in) << tail;
  }
}

// An archive is not written to a terminal, nor read from one, unless -f.
TEST(Huffz, TerminalsNeedForce) {
  // A pseudo-terminal pair. Its other side, opened below, becomes standard output of huffz.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
  const int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(tty, 0);
  // Compressing to a terminal is refused. The name in the message is stdin, the source being read.
  run_result r = run_huffz({}, "abracadabra", tty);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "huffz: stdin: archive not written to a terminal; use -f to force\n");
  r = run_huffz({"-f"}, "abracadabra", tty);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  r = run_huffz({"-d"}, "abracadabra", tty);  // restored bytes may go there
  EXPECT_EQ(r.status, 1);
  // The error concerns the input, not the terminal, so the terminal itself did not stop the
  // restore.
  EXPECT_EQ(r.err, "huffz: stdin: not a huff archive\n");
  close(tty);
  close(master);
}

}  // namespace
}  // namespace huff::testing
