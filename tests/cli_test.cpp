#include <gtest/gtest.h>

#include "cli_run.h"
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

TEST(Cli, CompressAndRestoreWithTheirProgressLines) {
  temp_dir t;
  spit(t.path("in"), "abracadabra");
  run_result r = run_huff({"a", t.path("in"), t.path("arc"), "ignored", "extra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "starting...\ncompressing...\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(t.path("arc")), std::string(testing::golden_table()[2].archive.begin(),
                                               testing::golden_table()[2].archive.end()));
  r = run_huff({"d", t.path("arc"), t.path("out")});
  EXPECT_EQ(r.status, 0);
  std::string expected = "fuck\nfuck fuck\n";
  for (int k = 0; k < 11; ++k) expected += "k=" + std::to_string(k) + "\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(t.path("out")), "abracadabra");
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"arc", "in", "out"}));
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

TEST(Cli, EmptyFile) {
  temp_dir t;
  spit(t.path("in"), "");
  EXPECT_EQ(run_huff({"a", t.path("in"), t.path("arc")}).status, 0);
  EXPECT_EQ(slurp(t.path("arc")), std::string("0 0\0", 4));
  const run_result r = run_huff({"d", t.path("arc"), t.path("out")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "fuck\nfuck fuck\n");
  EXPECT_TRUE(exists(t.path("out")));
  EXPECT_EQ(slurp(t.path("out")), "");
}

TEST(Cli, MissingInputs) {
  temp_dir t;
  run_result r = run_huff({"a", t.path("missing"), t.path("arc")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "starting...\n");
  EXPECT_EQ(r.err, t.path("missing") + ": No such file or directory\n");
  EXPECT_FALSE(exists(t.path("arc")));

  r = run_huff({"d", t.path("missing"), t.path("out")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "fuck\n");
  EXPECT_EQ(r.err, "AAA!!!111adinadin: No such file or directory\n");
  EXPECT_FALSE(exists(t.path("out")));
}

TEST(Cli, DamagedArchiveLeavesTheOutputUntouched) {
  temp_dir t;
  spit(t.path("arc"), "11 5a\x01" "1b\x02" "01c\x04" "0010d\x04" "0011r\x03" "000\xA2\x53");
  spit(t.path("out"), "keep me");
  const run_result r = run_huff({"d", t.path("arc"), t.path("out")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, t.path("arc") + ": archive is truncated\n");
  EXPECT_EQ(slurp(t.path("out")), "keep me");
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"arc", "out"}));
}

}  // namespace
}  // namespace huff::testing
