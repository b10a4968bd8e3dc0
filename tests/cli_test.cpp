// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "child_process.h"
#include "cli_run.h"
#include "huff/codec.h"
#include "test_data.h"

namespace huff::testing {
namespace {

const std::string usage = "usage: huff a <input> <archive>\n       huff d <archive> <output>\n";

struct command_case {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* out;
  std::string err;
};

TEST(Cli, CommandWords) {
  const std::vector<command_case> cases = {
      {"no arguments", {}, 1, "", usage},
      {"upper case A", {"A", "x", "y"}, 1, "Wrong comand", usage},
      {"upper case D", {"D", "x", "y"}, 1, "Wrong comand", usage},
      {"ab", {"ab", "x", "y"}, 1, "Wrong comand", usage},
      {"a and space", {"a ", "x", "y"}, 1, "Wrong comand", usage},
      {"empty word", {"", "x", "y"}, 1, "Wrong comand", usage},
      {"unknown word alone", {"x"}, 1, "Wrong comand", usage},
      {"a without paths", {"a"}, 1, "", usage},
      {"a without archive", {"a", "x"}, 1, "", usage},
      {"d without output", {"d", "x"}, 1, "", usage},
  };
  for (const command_case& c : cases) {
    const run_result r = run_huff(c.args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

// With both streams in one file ("> log 2>&1"), or one pipe, a line break
// keeps "Wrong comand" apart from the usage; apart, the words stand alone
// (above).
TEST(Cli, WrongCommandAndUsageInOneFile) {
  temp_dir t;
  const int log = ::open(t.path("log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(log, 0);
  child_setup setup;
  setup.out = setup.err = log;
  EXPECT_EQ(wait_child(start_huff({"x", "y", "z"}, setup), 60).status, 1);
  ::close(log);
  EXPECT_EQ(slurp(t.path("log")), "Wrong comand\n" + usage);
}

// Every golden case through the command line: the archive to the byte, the
// restored file, every progress line, nothing on standard error and nothing
// left in the folder but the three files.
TEST(Cli, GoldenCasesCompressAndRestoreWithTheirProgressLines) {
  for (const golden& g : golden_table()) {
    temp_dir t;
    spit(t.path("in"), std::string(g.input.begin(), g.input.end()));
    // Arguments after the paths are ignored.
    run_result r = run_huff({"a", t.path("in"), t.path("arc"), "ignored", "extra"});
    EXPECT_EQ(r.status, 0) << g.name;
    EXPECT_EQ(r.out, "starting...\ncompressing...\n") << g.name;
    EXPECT_EQ(r.err, "") << g.name;
    EXPECT_EQ(slurp(t.path("arc")), std::string(g.archive.begin(), g.archive.end())) << g.name;
    r = run_huff({"d", t.path("arc"), t.path("out")});
    std::string expected = "fuck\nfuck fuck\n";
    for (std::size_t k = 0; k < g.input.size(); ++k) expected += "k=" + std::to_string(k) + "\n";
    EXPECT_EQ(r.status, 0) << g.name;
    EXPECT_EQ(r.out, expected) << g.name;
    EXPECT_EQ(r.err, "") << g.name;
    EXPECT_TRUE(exists(t.path("out"))) << g.name;
    EXPECT_EQ(slurp(t.path("out")), std::string(g.input.begin(), g.input.end())) << g.name;
    EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"arc", "in", "out"})) << g.name;
  }
}

// The program and the library give the same archive and the same restore,
// on inputs large enough for the program's second thread.
TEST(Cli, TheProgramAndTheLibraryAgree) {
  bytes mixed = text_sample(900001, 12);
  rng r{13};
  for (std::size_t i = 0; i < mixed.size(); i += 5) mixed[i] = static_cast<std::uint8_t>(r.next() >> 56);
  for (const bytes& in : {text_sample(2000003, 11), mixed, fibonacci_sample(22, 14)}) {
    temp_dir t;
    spit(t.path("in"), std::string(in.begin(), in.end()));
    ASSERT_EQ(run_huff({"a", t.path("in"), t.path("arc")}).status, 0);
    const bytes arc = compress_buffer(in.data(), in.size());
    EXPECT_EQ(slurp(t.path("arc")), std::string(arc.begin(), arc.end()));
    ASSERT_EQ(run_huff({"d", t.path("arc"), t.path("out")}).status, 0);
    const bytes restored = decompress_buffer(arc.data(), arc.size());
    EXPECT_EQ(slurp(t.path("out")), std::string(restored.begin(), restored.end()));
    EXPECT_EQ(restored, in);
  }
}

TEST(Cli, ProgressLinesCountPastDigitBoundaries) {
  temp_dir t;
  std::string in;
  for (int i = 0; i < 12345; ++i) in += static_cast<char>('a' + i % 7);
  spit(t.path("in"), in);
  ASSERT_EQ(run_huff({"a", t.path("in"), t.path("arc")}).status, 0);
  const run_result r = run_huff({"d", t.path("arc"), t.path("out")});
  std::string expected = "fuck\nfuck fuck\n";
  for (int k = 0; k < 12345; ++k) expected += "k=" + std::to_string(k) + "\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(slurp(t.path("out")), in);
}

// A run on a small file does only what the file needs: huff a and huff d
// start no thread and read no file of the system's (such as the count of
// processors online).
TEST(Cli, ASmallFileStartsNoThreadAndReadsNoSystemFile) {
  if (std::system("strace -o /dev/null true 2> /dev/null") != 0) GTEST_SKIP() << "needs strace, able to trace here";
  temp_dir t;
  const bytes in = text_sample(1000, 9);
  spit(t.path("in"), std::string(in.begin(), in.end()));
  for (const std::string args : {"a in arc", "d arc out"}) {
    // LeakSanitizer, in sanitizer builds, cannot work under a tracer.
    const std::string command = "cd '" + t.dir() + "' && LSAN_OPTIONS=detect_leaks=0 strace -f -o trace " +
                                "-e trace=open,openat,clone,clone3,vfork,fork '" + HUFF_BINARY + "' " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << args;
    const std::string traced = slurp(t.path("trace"));
    EXPECT_EQ(traced.find("\"/sys/"), std::string::npos) << args << ":\n" << traced;
    EXPECT_EQ(traced.find("clone"), std::string::npos) << args << ":\n" << traced;
  }
  EXPECT_EQ(slurp(t.path("out")), std::string(in.begin(), in.end()));
}

// Room set aside for the output before it is written is never more than
// the output takes: an archive and a restored file take the blocks their
// sizes need.
TEST(Cli, OutputsTakeNoMoreRoomThanTheirSize) {
  temp_dir t;
  const bytes in = text_sample(300000, 5);
  spit(t.path("in"), std::string(in.begin(), in.end()));
  ASSERT_EQ(run_huff({"a", t.path("in"), t.path("arc")}).status, 0);
  ASSERT_EQ(run_huff({"d", t.path("arc"), t.path("out")}).status, 0);
  for (const char* name : {"arc", "out"}) {
    struct stat st {};
    ASSERT_EQ(::stat(t.path(name).c_str(), &st), 0);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    EXPECT_LE(static_cast<std::uint64_t>(st.st_blocks) * 512, (size + 65535) / 65536 * 65536) << name;
  }
  EXPECT_EQ(slurp(t.path("out")), std::string(in.begin(), in.end()));
}

TEST(Cli, MissingInputs) {
  temp_dir t;
  run_result r = run_huff({"a", t.path("missing"), t.path("arc")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "starting...\n");
  EXPECT_EQ(r.err, "huff: " + t.path("missing") + ": No such file or directory\n");
  EXPECT_FALSE(exists(t.path("arc")));

  r = run_huff({"d", t.path("missing"), t.path("out")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "fuck\n");
  EXPECT_EQ(r.err, "AAA!!!111adinadin: No such file or directory\n");
  EXPECT_FALSE(exists(t.path("out")));

  // An existing destination stays as it was.
  spit(t.path("arc"), "precious");
  r = run_huff({"a", t.path("missing"), t.path("arc")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(slurp(t.path("arc")), "precious");
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"arc"}));
}

TEST(Cli, DamagedArchiveLeavesTheOutputUntouched) {
  temp_dir t;
  spit(t.path("arc"),
       "11 5a\x01"
       "1b\x02"
       "01c\x04"
       "0010d\x04"
       "0011r\x03"
       "000\xA2\x53");
  spit(t.path("out"), "keep me");
  const run_result r = run_huff({"d", t.path("arc"), t.path("out")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "huff: " + t.path("arc") + ": archive is truncated\n");
  EXPECT_EQ(slurp(t.path("out")), "keep me");
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"arc", "out"}));
}

}  // namespace
}  // namespace huff::testing

namespace huff::testing {
namespace {

// Failures while writing: exit 1, one line naming the destination, nothing
// left behind, and an existing destination untouched.
TEST(Cli, DestinationsThatCannotBeWritten) {
  temp_dir t;
  spit(t.path("in"), "some input to compress");
  ASSERT_EQ(run_huff({"a", t.path("in"), t.path("arc")}).status, 0);
  std::filesystem::create_directory(t.path("folder"));
  struct dest_case {
    const char* name;
    std::string dest;
    std::string err;
    const char* out;  // of "a": a destination that cannot be created stops it before "compressing..."
  };
  const std::vector<dest_case> cases = {
      {"missing folder", t.path("no/such/file"), "huff: " + t.path("no/such/file") + ": No such file or directory\n",
       "starting...\n"},
      {"a folder", t.path("folder"), "huff: " + t.path("folder") + ": Is a directory\n", "starting...\n"},
      {"full device", "/dev/full", "huff: /dev/full: No space left on device\n", "starting...\ncompressing...\n"},
  };
  for (const dest_case& c : cases) {
    run_result r = run_huff({"a", t.path("in"), c.dest});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    r = run_huff({"d", t.path("arc"), c.dest});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"arc", "folder", "in"}));
  EXPECT_TRUE(list_dir(t.path("folder")).empty());
}

TEST(Cli, DevNullAsDestinationIsWrittenNotReplaced) {
  temp_dir t;
  struct stat before {};
  ASSERT_EQ(stat("/dev/null", &before), 0);
  spit(t.path("in"), "abracadabra");
  chmod(t.path("in").c_str(), 0600);
  run_result r = run_huff({"a", t.path("in"), "/dev/null"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(run_huff({"a", t.path("in"), t.path("arc")}).status, 0);
  r = run_huff({"d", t.path("arc"), "/dev/null"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  struct stat st {};
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_mode, before.st_mode) << "the mode of a device is never changed";
}

TEST(Cli, ASymlinkedDestinationIsWrittenThrough) {
  temp_dir t;
  spit(t.path("in"), "abracadabra");
  spit(t.path("target"), "old");
  std::filesystem::create_symlink(t.path("target"), t.path("link"));
  ASSERT_EQ(run_huff({"a", t.path("in"), t.path("link")}).status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(t.path("link")));
  EXPECT_EQ(slurp(t.path("target")).substr(0, 4), "11 5");
}

// Archives other writers make (tables in other orders, headers with white
// space, signs and zeros) restore with the exact progress lines too.
TEST(Cli, ArchivesWrittenAnotherWayRestoreWithExactOutput) {
  temp_dir t;
  for (const golden& g : archives_written_another_way()) {
    spit(t.path("arc"), std::string(g.archive.begin(), g.archive.end()));
    const run_result r = run_huff({"d", t.path("arc"), t.path("out")});
    std::string expected = "fuck\nfuck fuck\n";
    for (std::size_t k = 0; k < g.input.size(); ++k) expected += "k=" + std::to_string(k) + "\n";
    EXPECT_EQ(r.status, 0) << g.name;
    EXPECT_EQ(r.out, expected) << g.name;
    EXPECT_EQ(r.err, "") << g.name;
    EXPECT_EQ(slurp(t.path("out")), std::string(g.input.begin(), g.input.end())) << g.name;
  }
}

// A damaged archive: one line naming the archive, no output file, an
// existing one untouched; the same for every cut of a small archive.
TEST(Cli, TruncatedArchivesFailWithoutOutput) {
  temp_dir t;
  const bytes& arc = golden_table()[2].archive;
  for (std::size_t n = 0; n < arc.size(); ++n) {
    spit(t.path("arc"), std::string(arc.begin(), arc.begin() + static_cast<long>(n)));
    const run_result r = run_huff({"d", t.path("arc"), t.path("out")});
    EXPECT_EQ(r.status, 1) << n;
    EXPECT_EQ(r.err.rfind("huff: " + t.path("arc") + ": ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(exists(t.path("out"))) << n;
  }
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"arc"}));
}

}  // namespace
}  // namespace huff::testing
