// SPDX-License-Identifier: MIT
// What huff and huffz never do to a user's files, whatever the names and
// options: an input is never replaced or removed by its own output, a source
// goes only once its output is in place, outputs keep their source's owner,
// a restore that cannot fit is refused before it starts, and standard output
// failing is a message, never an abort. Also the everyday habits of gzip
// that huffz follows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "cli_run.h"
#include "test_data.h"

namespace huff::testing {
namespace {

namespace fs = std::filesystem;

const std::string sample = "the quick brown fox jumps over the lazy dog, abracadabra\n";

run_result huffz(const std::vector<std::string>& args, const std::string& in_path = "/dev/null", int out_fd = -1) {
  return run_program(HUFFZ_BINARY, args, in_path, out_fd);
}

// A command line for /bin/sh, with $HUFFZ and $HUFF set to the programs;
// returns its exit status, 128 + a signal's number when one ended it.
int sh(const std::string& command) {
  setenv("HUFFZ", HUFFZ_BINARY, 1);
  setenv("HUFF", HUFF_BINARY, 1);
  const int ws = std::system(command.c_str());
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

// A path in single quotes, for the shell.
std::string quoted(const std::string& path) {
  std::string q(1, '\'');
  q.append(path).push_back('\'');
  return q;
}

std::string archive_of(const std::string& text) {
  temp_dir t;
  spit(t.path("in"), text);
  EXPECT_EQ(run_huff({"a", t.path("in"), t.path("arc")}).status, 0);
  return slurp(t.path("arc"));
}

struct stat status_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Every way the output can name the input, compressing and restoring, with
// and without -f and --rm: refused before anything is written, and the
// input is as it was.
TEST(Safety, AnOutputThatIsTheInputIsRefused) {
  struct way {
    const char* name;
    std::vector<std::string> args;  // "@" is the folder, with a '/' after it
    std::string input;              // the file that must stay as it is
    std::string shown;              // the output as the message names it
    bool on_stdin = false;          // the input comes on standard input
  };
  const std::vector<way> ways = {
      {"-o the input", {"-o", "@f", "@f"}, "f", "@f"},
      {"-o ./ the input", {"-o", "@./f", "@f"}, "f", "@./f"},
      {"-o a link to the input", {"-o", "@link-to-f", "@f"}, "f", "@link-to-f"},
      {"-o a hard link of the input", {"-o", "@hard-f", "@f"}, "f", "@hard-f"},
      {"-o the input on stdin", {"-o", "@f"}, "f", "@f", true},
      {"restore -o the archive", {"-d", "-o", "@x.huf", "@x.huf"}, "x.huf", "@x.huf"},
      {"restore -o ./ the archive", {"-d", "-o", "@./x.huf", "@x.huf"}, "x.huf", "@./x.huf"},
      {"restore onto a link to the archive", {"-d", "@x.huf"}, "x.huf", "@x"},
      {"restore onto a hard link of the archive", {"-d", "@z.huf"}, "z.huf", "@z"},
  };
  for (const way& w : ways) {
    for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{{}, {"-f"}, {"-f", "--rm"}}) {
      temp_dir t;
      const std::string at = t.dir() + "/";
      spit(t.path("f"), sample);
      spit(t.path("x.huf"), archive_of(sample));
      fs::create_symlink("f", t.path("link-to-f"));
      ASSERT_EQ(::link(t.path("f").c_str(), t.path("hard-f").c_str()), 0);
      fs::create_symlink("x.huf", t.path("x"));
      spit(t.path("z.huf"), archive_of(sample));
      ASSERT_EQ(::link(t.path("z.huf").c_str(), t.path("z").c_str()), 0);
      const std::vector<std::string> before = list_dir(t.dir());
      const std::string kept = slurp(t.path(w.input));

      std::vector<std::string> args = extra;
      for (const std::string& a : w.args) args.push_back(a[0] == '@' ? at + a.substr(1) : a);
      const std::string shown = at + w.shown.substr(1);
      const run_result r = huffz(args, w.on_stdin ? t.path("f") : "/dev/null");
      const std::string label = std::string(w.name) + (extra.empty() ? "" : " " + extra.back());
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_EQ(r.err, "huffz: " + shown + ": is the input file; not replaced\n") << label;
      EXPECT_EQ(slurp(t.path(w.input)), kept) << label;
      EXPECT_EQ(list_dir(t.dir()), before) << label;
    }
  }
  // huff likewise, after its first line, by any name of the input.
  struct huff_way {
    const char* command;
    const char* input;
    const char* output;
    const char* first_line;
  };
  for (const huff_way& w : std::vector<huff_way>{{"a", "f", "f", "starting...\n"},
                                                 {"a", "f", "./f", "starting...\n"},
                                                 {"a", "f", "link-to-f", "starting...\n"},
                                                 {"a", "f", "hard-f", "starting...\n"},
                                                 {"d", "x.huf", "x.huf", "fuck\n"},
                                                 {"d", "x.huf", "link-to-x", "fuck\n"}}) {
    temp_dir t;
    spit(t.path("f"), sample);
    spit(t.path("x.huf"), archive_of(sample));
    fs::create_symlink("f", t.path("link-to-f"));
    fs::create_symlink("x.huf", t.path("link-to-x"));
    ASSERT_EQ(::link(t.path("f").c_str(), t.path("hard-f").c_str()), 0);
    const std::vector<std::string> before = list_dir(t.dir());
    const std::string kept = slurp(t.path(w.input));
    const std::string label = std::string("huff ") + w.command + " " + w.input + " " + w.output;
    const run_result r = run_huff({w.command, t.path(w.input), t.path(w.output)});
    EXPECT_EQ(r.status, 1) << label;
    EXPECT_EQ(r.out, w.first_line) << label;
    EXPECT_EQ(r.err, "huff: " + t.path(w.output) + ": is the input file; not replaced\n") << label;
    EXPECT_EQ(slurp(t.path(w.input)), kept) << label;
    EXPECT_EQ(list_dir(t.dir()), before) << label;
  }
}

// Standard output open on one of the inputs ("1<> f", ">> f") is refused
// before a byte is read or written, for every way an output goes there:
// -c, -d -c, -o -, standard input to standard output, a file of several
// whose output comes before it, -l and --tree; and huff, whose lines would
// go into its input. Every file is as it was. (gzip -c f 1<> f and zstd
// write the archive over f and exit 0.) Another file appended to, and
// /dev/null, are written as ever.
TEST(Safety, StandardOutputThatIsAnInputIsRefused) {
  struct stdout_case {
    const char* name;
    std::vector<std::string> args;  // "@" is the folder, with a '/' after it
    std::string out;                // the file standard output is open on
    bool append;                    // ">>", else "1<>"
    std::string in;                 // the file on standard input; empty: /dev/null
    std::string shown;              // the input the message names
    bool huff = false;
  };
  const std::vector<stdout_case> cases = {
      {"-c", {"-c", "@f"}, "f", false, "", "@f"},
      {"-c, appending", {"-c", "@f"}, "f", true, "", "@f"},
      {"-c -f", {"-cf", "@f"}, "f", false, "", "@f"},
      {"-o -", {"-o", "-", "@f"}, "f", false, "", "@f"},
      {"-d -c", {"-dc", "@x.huf"}, "x.huf", false, "", "@x.huf"},
      {"-d -c, appending", {"-dc", "@x.huf"}, "x.huf", true, "", "@x.huf"},
      {"-d -c, the second of two", {"-dc", "@y.huf", "@x.huf"}, "x.huf", false, "", "@x.huf"},
      {"stdin to stdout", {}, "f", false, "f", "stdin"},
      {"stdin to stdout, restoring", {"-d"}, "x.huf", false, "x.huf", "stdin"},
      {"a file and stdin", {"@g", "-"}, "g", false, "f", "@g"},
      {"-l", {"-l", "@x.huf"}, "x.huf", false, "", "@x.huf"},
      {"--tree", {"--tree", "@f"}, "f", false, "", "@f"},
      {"huff a", {"a", "@f", "@out"}, "f", false, "", "@f", true},
      {"huff d", {"d", "@x.huf", "@out"}, "x.huf", true, "", "@x.huf", true},
  };
  const std::string arc = archive_of(sample);
  for (const stdout_case& c : cases) {
    temp_dir t;
    const std::string at = t.dir() + "/";
    spit(t.path("f"), sample);
    spit(t.path("g"), "another file");
    spit(t.path("x.huf"), arc);
    spit(t.path("y.huf"), archive_of("first"));
    const std::vector<std::string> before = list_dir(t.dir());
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a[0] == '@' ? at + a.substr(1) : a);
    const int out = ::open(t.path(c.out).c_str(), c.append ? O_WRONLY | O_APPEND : O_RDWR);
    ASSERT_GE(out, 0);
    const run_result r =
        run_program(c.huff ? HUFF_BINARY : HUFFZ_BINARY, args, c.in.empty() ? "/dev/null" : t.path(c.in), out);
    ::close(out);
    const std::string shown = c.shown[0] == '@' ? at + c.shown.substr(1) : c.shown;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, (c.huff ? "huff: " : "huffz: ") + shown + ": is also standard output; nothing written\n")
        << c.name;
    EXPECT_EQ(slurp(t.path("f")), sample) << c.name;
    EXPECT_EQ(slurp(t.path("g")), "another file") << c.name;
    EXPECT_EQ(slurp(t.path("x.huf")), arc) << c.name;
    EXPECT_EQ(slurp(t.path("y.huf")), archive_of("first")) << c.name;
    EXPECT_EQ(list_dir(t.dir()), before) << c.name;
  }
  // Another file appended to, and /dev/null: written.
  temp_dir t;
  spit(t.path("f"), sample);
  spit(t.path("log"), "old\n");
  int out = ::open(t.path("log").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(out, 0);
  EXPECT_EQ(run_program(HUFFZ_BINARY, {"-c", t.path("f")}, t.path("f"), out).status, 0);
  EXPECT_EQ(run_program(HUFFZ_BINARY, {}, t.path("f"), out).status, 0);
  ::close(out);
  EXPECT_EQ(slurp(t.path("log")), "old\n" + arc + arc);
  out = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(out, 0);
  EXPECT_EQ(run_program(HUFFZ_BINARY, {"-c", t.path("f")}, "/dev/null", out).status, 0);
  ::close(out);
}

// A destination that is a symbolic link, dangling or not, is an existing
// output to huffz: refused without -f, and with -f the link itself is
// replaced by the new file, its target untouched and never created. As
// gzip 1.12 does in every case; zstd 1.5.4 too, except that it follows a
// dangling link, with or without -f, and creates its target. (huff writes through
// links to files, as Destination.SymbolicLinksAreWrittenThrough shows.)
TEST(Safety, HuffzReplacesADestinationLinkOnlyWithForce) {
  const std::string arc = archive_of(sample);
  struct link_case {
    const char* name;
    std::vector<std::string> args;  // "@" is the folder, with a '/' after it
    std::string dest;               // the link, in the folder
    std::string expected;           // what -f puts in its place
  };
  const std::vector<link_case> cases = {
      {"compress", {"@f"}, "f.huf", arc},
      {"compress -o", {"-o", "@out", "@f"}, "out", arc},
      {"restore", {"-d", "@x.huf"}, "x", sample},
      {"restore -o", {"-d", "-o", "@out", "@x.huf"}, "out", sample},
  };
  for (const link_case& c : cases) {
    for (const bool dangling : {false, true}) {
      for (const bool force : {false, true}) {
        const std::string label =
            std::string(c.name) + (dangling ? ", dangling" : ", to a file") + (force ? ", -f" : "");
        temp_dir t;
        const std::string at = t.dir() + "/";
        spit(t.path("f"), sample);
        spit(t.path("x.huf"), arc);
        if (!dangling) spit(t.path("victim"), "keep me");
        fs::create_symlink("victim", t.path(c.dest));
        std::vector<std::string> args = force ? std::vector<std::string>{"-f"} : std::vector<std::string>{};
        for (const std::string& a : c.args) args.push_back(a[0] == '@' ? at + a.substr(1) : a);
        const run_result r = huffz(args);
        if (force) {
          EXPECT_EQ(r.status, 0) << label << ": " << r.err;
          EXPECT_FALSE(fs::is_symlink(t.path(c.dest))) << label;
          EXPECT_EQ(slurp(t.path(c.dest)), c.expected) << label;
        } else {
          EXPECT_EQ(r.status, 1) << label;
          EXPECT_EQ(r.err, "huffz: " + t.path(c.dest) + ": already exists; use -f to replace it\n") << label;
          EXPECT_TRUE(fs::is_symlink(t.path(c.dest))) << label;
        }
        EXPECT_EQ(exists(t.path("victim")), !dangling) << label;
        if (!dangling) {
          EXPECT_EQ(slurp(t.path("victim")), "keep me") << label;
        }
        EXPECT_EQ(list_dir(t.dir()).size(), dangling ? 3u : 4u) << label;
      }
    }
  }
  // A link to a device is written through, with or without -f, and stays.
  // (zstd alike; gzip replaces it.)
  temp_dir t;
  spit(t.path("f"), sample);
  fs::create_symlink("/dev/null", t.path("f.huf"));
  EXPECT_EQ(huffz({t.path("f")}).status, 0);
  EXPECT_EQ(huffz({"-f", t.path("f")}).status, 0);
  EXPECT_EQ(fs::read_symlink(t.path("f.huf")), "/dev/null");
}

// A destination that is one of the descriptors the program was started
// with (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written through that
// descriptor as it stands: appended to with >>, streamed into a pipe, never
// renamed over, and nothing new appears in the folder. huff's fixed lines
// then go to standard error, so that the stream is exactly the data. Beside
// each case, what gzip 1.12 and zstd 1.5.4 do (gzip names no output: -c).
TEST(Safety, DescriptorDestinationsAreWrittenInPlace) {
  struct fd_case {
    const char* name;
    std::string command;  // for sh; in the test's folder, with f, x.huf and log
    int status;
    std::string log;  // what log holds after, with "@A" for the archive and "@F" for f
    std::string err;  // standard error, when it matters
  };
  const std::string lines_a = "starting...\ncompressing...\n";
  const std::vector<fd_case> cases = {
      // zstd -f -o /dev/stdout >> log: log unchanged; as root /dev/stdout
      // itself is replaced by a file of the archive.
      {"huff a >> log", "\"$HUFF\" a f /dev/stdout >> log 2> err", 0, "old\n@A", lines_a},
      {"huffz -o >> log", "\"$HUFFZ\" -o /dev/stdout f >> log 2> err", 0, "old\n@A", ""},
      {"huffz -f -o >> log", "\"$HUFFZ\" -f -o /dev/stdout f >> log 2> err", 0, "old\n@A", ""},
      {"huff d >> log", "\"$HUFF\" d x.huf /dev/stdout >> log 2> /dev/null", 0, "old\n@F", ""},
      {"huffz -d -o >> log", "\"$HUFFZ\" -d -o /dev/stdout x.huf >> log 2> err", 0, "old\n@F", ""},
      // A pipe: zstd -o /dev/stdout streams too; zstd -d -o /dev/stdout
      // 2>/dev/null gives nothing.
      {"huff a | cat", "\"$HUFF\" a f /dev/stdout 2> err | cat >> log", 0, "old\n@A", lines_a},
      {"huff d | cat", "\"$HUFF\" d x.huf /dev/stdout 2> /dev/null | cat >> log", 0, "old\n@F", ""},
      {"huff d, lines to stderr", "\"$HUFF\" d x.huf /dev/stdout 2> err | cat >> log", 0, "old\n@F", ""},
      // /dev/fd/3 and /proc/self/fd/3, even of a file no longer in the
      // folder: zstd -f writes it; without -f it is an existing file.
      {"huff a /dev/fd/3", "exec 3>> log; \"$HUFF\" a f /dev/fd/3 > err", 0, "old\n@A", lines_a},
      {"huff a fd 3, unlinked",
       "exec 3> gone; rm gone; \"$HUFF\" a f /proc/self/fd/3 > err; cat /proc/self/fd/3 >> log", 0, "old\n@A", lines_a},
      {"huffz -o fd 3, unlinked",
       "exec 3> gone; rm gone; \"$HUFFZ\" -o /proc/self/fd/3 f 2> err; cat /proc/self/fd/3 >> log", 0, "old\n@A", ""},
      // A descriptor open for reading only is not written, nor its file
      // replaced.
      {"huff a fd 3, read only", "\"$HUFF\" a f /proc/self/fd/3 3< log > /dev/null 2> err", 1, "old\n",
       "huff: /proc/self/fd/3: Bad file descriptor\n"},
      {"huffz -f -o fd 3, read only", "\"$HUFFZ\" -f -o /proc/self/fd/3 f 3< log 2> err", 1, "old\n",
       "huffz: /proc/self/fd/3: Bad file descriptor\n"},
      // Nor is a link that names it replaced, as /dev/stdin does (zstd
      // -f -o /dev/stdin, as root, replaces /dev/stdin with a file).
      {"huffz -f -o a link to fd 0",
       "ln -s /proc/self/fd/0 to-stdin && \"$HUFFZ\" -f -o to-stdin f < log 2> err; "
       "s=$?; test -L to-stdin && rm to-stdin && exit $s",
       1, "old\n", "huffz: to-stdin: Bad file descriptor\n"},
      // The input by its descriptor: refused before a byte is written, by
      // zstd too; gzip -c f >> f appends the archive to f.
      {"huff a >> f", "\"$HUFF\" a f /dev/stdout >> f 2> err", 1, "old\n",
       "starting...\nhuff: /dev/stdout: is the input file; not replaced\n"},
      {"huffz -o >> f", "\"$HUFFZ\" -f -o /dev/stdout f >> f 2> err", 1, "old\n",
       "huffz: /dev/stdout: is the input file; not replaced\n"},
      {"huff d >> x.huf", "\"$HUFF\" d x.huf /dev/stdout >> x.huf 2> err", 1, "old\n",
       "fuck\nhuff: /dev/stdout: is the input file; not replaced\n"},
      // With --rm the source stays: nothing was put in its place. zstd
      // --rm -f -o /dev/stdout > g removed f and left g empty.
      {"huffz --rm -o > log", "\"$HUFFZ\" --rm -o /dev/stdout f > log 2> err", 0, "@A", ""},
  };
  const std::string arc = archive_of(sample);
  for (const fd_case& c : cases) {
    temp_dir t;
    spit(t.path("f"), sample);
    spit(t.path("x.huf"), arc);
    spit(t.path("log"), "old\n");
    spit(t.path("err"), "");
    EXPECT_EQ(sh("cd " + quoted(t.dir()) + " && " + c.command), c.status) << c.name;
    std::string expected;
    for (std::size_t i = 0; i < c.log.size(); ++i) {
      if (c.log.compare(i, 2, "@A") == 0 || c.log.compare(i, 2, "@F") == 0) {
        expected += c.log[i + 1] == 'A' ? arc : sample;
        ++i;
      } else {
        expected += c.log[i];
      }
    }
    EXPECT_EQ(slurp(t.path("log")), expected) << c.name;
    if (!c.err.empty()) {
      EXPECT_EQ(slurp(t.path("err")), c.err) << c.name;
    }
    EXPECT_EQ(slurp(t.path("f")), sample) << c.name;
    EXPECT_EQ(slurp(t.path("x.huf")), arc) << c.name;
    EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"err", "f", "log", "x.huf"})) << c.name;
  }
  // The "k=" lines go to standard error with the others, and are skipped
  // when it is /dev/null (above).
  temp_dir t;
  spit(t.path("x.huf"), archive_of("ab"));
  const std::string err = quoted(t.path("err"));
  EXPECT_EQ(sh("\"$HUFF\" d " + quoted(t.path("x.huf")) + " /dev/stdout 2> " + err + " | cat > /dev/null"), 0);
  EXPECT_EQ(slurp(t.path("err")), "fuck\nfuck fuck\nk=0\nk=1\n");
}

// Devices and FIFOs that are not descriptors of the program are opened and
// written, never replaced: /dev/null, and a FIFO with a reader (zstd -o
// alike).
TEST(Safety, DevicesAndFifosAreWrittenNotReplaced) {
  temp_dir t;
  spit(t.path("f"), sample);
  const std::string arc = archive_of(sample);
  ASSERT_EQ(::mkfifo(t.path("p").c_str(), 0600), 0);
  const std::string f = quoted(t.path("f")), p = quoted(t.path("p")), got = quoted(t.path("got"));
  for (const std::string& command : {"\"$HUFF\" a " + f + " " + p + " > /dev/null", "\"$HUFFZ\" -o " + p + " " + f}) {
    EXPECT_EQ(sh("cat " + p + " > " + got + " & " + command + "; s=$?; wait; exit $s"), 0) << command;
    EXPECT_EQ(slurp(t.path("got")), arc) << command;
    EXPECT_TRUE(fs::is_fifo(t.path("p"))) << command;
  }
  EXPECT_EQ(run_huff({"a", t.path("f"), "/dev/null"}).status, 0);
  EXPECT_EQ(huffz({"-o", "/dev/null", t.path("f")}).status, 0);
  EXPECT_EQ(huffz({"-f", "-o", "/dev/null", t.path("f")}).status, 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"f", "got", "p"}));
}

// A file system of its own for a test, on `dir`: a tmpfs, or ext4 in an
// image on a loop device (a disk file system, as most outputs go to).
// Mounting needs root and a system that allows it; why_not() says what
// failed otherwise.
class test_fs {
 public:
  enum kind { tmpfs, ext4 };
  test_fs(const temp_dir& t, kind k, const char* size) : dir_(t.path(k == tmpfs ? "tmpfs" : "ext4")) {
    fs::create_directory(dir_);
    if (geteuid() != 0) {
      why_not_ = "needs root to mount a file system";
    } else if (k == tmpfs) {
      if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
        why_not_ = "cannot mount a tmpfs here";
    } else {
      const std::string image = quoted(t.path("ext4.img"));
      if (sh("truncate -s " + std::string(size) + " " + image + " && mkfs.ext4 -q -F " + image +
             " > /dev/null 2>&1 && mount -o loop " + image + " " + quoted(std::as_const(dir_)) + " 2> /dev/null") != 0)
        why_not_ = "cannot make and mount an ext4 image on a loop device here (mkfs.ext4, mount -o loop)";
    }
    mounted_ = why_not_.empty();
  }
  ~test_fs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  test_fs(const test_fs&) = delete;
  test_fs& operator=(const test_fs&) = delete;
  const std::string& why_not() const { return why_not_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string why_not_;
  bool mounted_ = false;
};

// SIGKILL, which no handler sees, part way through an output: nothing is
// left in the folder, on tmpfs and on a disk file system alike, because
// the file being written has no name until it is complete; an existing
// file of the output's name is untouched. (gzip 1.12 and zstd 1.5.4 both
// leave a partial f.gz or f.zst.)
TEST(Safety, SigkillLeavesNoFile) {
  std::vector<std::string> skipped;
  for (const test_fs::kind k : {test_fs::tmpfs, test_fs::ext4}) {
    temp_dir t;
    const test_fs where(t, k, "512M");
    if (!where.why_not().empty()) {
      skipped.push_back(where.why_not());
      continue;
    }
    // Large enough that the output takes a while to write.
    ASSERT_EQ(sh("head -c 60000000 /dev/urandom | base64 > " + quoted(where.path("in"))), 0);
    ASSERT_EQ(run_huff({"a", where.path("in"), where.path("in.huf")}).status, 0);
    struct kill_case {
      const char* name;
      const char* program;
      std::vector<std::string> args;
      std::string complete;  // the file that holds what a finished output does
    };
    const std::vector<kill_case> cases = {
        {"huff a", HUFF_BINARY, {"a", where.path("in"), where.path("out")}, where.path("in.huf")},
        {"huff d", HUFF_BINARY, {"d", where.path("in.huf"), where.path("out")}, where.path("in")},
        {"huffz", HUFFZ_BINARY, {"-T1", "-f", "-o", where.path("out"), where.path("in")}, where.path("in.huf")},
        {"huffz -d", HUFFZ_BINARY, {"-T1", "-df", "-o", where.path("out"), where.path("in.huf")}, where.path("in")},
    };
    for (const kill_case& c : cases) {
      for (const bool replacing : {false, true}) {
        const std::string label = std::string(c.name) + (k == test_fs::tmpfs ? " on tmpfs" : " on ext4") +
                                  (replacing ? ", replacing a file" : "");
        // Killed once part of the output is written; a run that ends before
        // it is seen so is taken again.
        bool killed = false;
        for (int attempt = 0; attempt < 3 && !killed; ++attempt) {
          fs::remove(where.path("out"));
          if (replacing) spit(where.path("out"), "keep me");
          const pid_t pid = start_program(c.program, c.args, {});
          for (int i = 0; i < 60000 && !killed; ++i) {
            std::uint64_t size = 0;
            if (temporary_file_open(pid, where.dir(), &size) && size > 0) killed = ::kill(pid, SIGKILL) == 0;
            if (!killed) usleep(500);
          }
          EXPECT_EQ(wait_child(pid, 60).status, killed ? 128 + SIGKILL : 0) << label;
        }
        ASSERT_TRUE(killed) << label << ": never seen writing its output";
        // Nothing but what was there, or -- killed in the instant after the
        // output was renamed into place -- the finished output: never a
        // temporary file, nor part of an output.
        std::vector<std::string> left = {"in", "in.huf"};
        if (k == test_fs::ext4) left.push_back("lost+found");
        if (exists(where.path("out"))) {
          left.push_back("out");
          if (slurp(where.path("out")) != "keep me" || !replacing) {
            EXPECT_TRUE(same_file_contents(where.path("out"), c.complete)) << label;
          }
        } else {
          EXPECT_FALSE(replacing) << label << ": the file replaced is gone";
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(list_dir(where.dir()), left) << label;
        fs::remove(where.path("out"));
      }
    }
  }
  if (skipped.size() == 2) GTEST_SKIP() << skipped[0] << "; " << skipped[1];
  if (!skipped.empty()) std::cout << "[  SKIPPED ] one file system: " << skipped[0] << "\n";
}

// --rm removes the source only once the output's data and its name are on
// the disk: the output is renamed into place, synced, and its folder
// synced, then the source is unlinked. Without --rm nothing is synced.
// (gzip syncs only with --synchronous; zstd --rm does not sync.)
TEST(Safety, RmSyncsTheOutputBeforeTheSourceGoes) {
  if (sh("strace -o /dev/null true 2> /dev/null") != 0) GTEST_SKIP() << "needs strace, able to trace here";
  temp_dir t;
  const std::string trace = t.path("trace");
  struct rm_case {
    std::string args;
    std::string source, output;
    bool synced;
  };
  const std::vector<rm_case> cases = {
      {"--rm f", "f", "f.huf", true},
      {"-d --rm f.huf", "f.huf", "f", true},
      {"--rm -o g f", "f", "g", true},
      {"-k f", "f", "f.huf", false},
  };
  for (const rm_case& c : cases) {
    spit(t.path("f"), sample);
    fs::remove(t.path("f.huf"));
    if (c.source == "f.huf") {
      spit(t.path("f.huf"), archive_of(sample));
      fs::remove(t.path("f"));
    }
    // LeakSanitizer, in sanitizer builds, cannot work under a tracer.
    ASSERT_EQ(sh("cd " + quoted(t.dir()) + " && LSAN_OPTIONS=detect_leaks=0 strace -f -o " + quoted(trace) +
                 " -e trace=fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat \"$HUFFZ\" " + c.args),
              0)
        << c.args;
    // The calls in order, each cut to its name and the file it names, if any.
    std::vector<std::string> calls;
    const std::string traced = slurp(trace);
    for (std::size_t from = 0, nl; from < traced.size(); from = nl + 1) {
      nl = traced.find('\n', from);
      if (nl == std::string::npos) nl = traced.size();
      const std::string line = traced.substr(from, nl - from);
      for (const char* call : {"fsync(", "fdatasync(", "rename", "unlink"}) {
        const std::size_t at = line.find(call);
        if (at == std::string::npos || line.find("= 0") == std::string::npos) continue;
        std::string what = call[0] == 'r' ? "rename" : call[0] == 'u' ? "unlink" : "sync";
        const std::size_t last_quote = line.rfind('"');
        if (what != "sync" && last_quote != std::string::npos) {
          const std::size_t open = line.rfind('"', last_quote - 1);
          what.push_back(' ');
          what.append(line, open + 1, last_quote - open - 1);
        }
        calls.push_back(what);
        break;
      }
    }
    std::vector<std::string> expected = {"rename " + c.output};
    if (c.synced) expected = {"rename " + c.output, "sync", "sync", "unlink " + c.source};
    EXPECT_EQ(calls, expected) << c.args;
  }
}

// A socket is written only through a descriptor the program was started
// with: as standard output (/dev/stdout) it gets exactly the data; one
// named in a folder cannot be opened (ENXIO) and stays as it is, with
// nothing written in its place. (zstd 1.5.4 -o opens neither, ENXIO, and
// then ends by SIGSEGV; gzip -c writes standard output whatever it is.)
TEST(Safety, ASocketIsWrittenOnlyThroughAnInheritedDescriptor) {
  temp_dir t;
  spit(t.path("f"), sample);
  const std::string arc = archive_of(sample);
  spit(t.path("x.huf"), arc);
  struct socket_case {
    const char* program;
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<socket_case> cases = {
      {HUFF_BINARY, {"a", t.path("f"), "/dev/stdout"}, arc},
      {HUFF_BINARY, {"d", t.path("x.huf"), "/dev/stdout"}, sample},
      {HUFFZ_BINARY, {"-o", "/dev/stdout", t.path("f")}, arc},
  };
  for (const socket_case& c : cases) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    child_setup setup;
    setup.out = pair[0];
    const pid_t pid = start_program(c.program, c.args, setup);
    ::close(pair[0]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(pair[1], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(pair[1]);
    EXPECT_EQ(wait_child(pid, 60).status, 0) << c.args[0];
    EXPECT_EQ(got, c.expected) << c.args[0];
  }
  const std::string named = t.path("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(named.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, named.c_str(), named.size() + 1);
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const run_result a = run_huff({"a", t.path("f"), named});
  EXPECT_EQ(a.status, 1);
  EXPECT_EQ(a.err, "huff: " + named + ": No such device or address\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-o", named, t.path("f")}, std::vector<std::string>{"-f", "-o", named, t.path("f")}}) {
    const run_result z = huffz(args);
    EXPECT_EQ(z.status, 1) << args[0];
    EXPECT_EQ(z.err, "huffz: " + named + ": No such device or address\n") << args[0];
  }
  EXPECT_TRUE(fs::is_socket(named));
  ::close(s);
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"f", "socket", "x.huf"}));
}

// --rm removes the name the source was read by, once its output is in
// place, and never the output.
TEST(Safety, RmRemovesOnlyTheSourceAfterItsOutputIsInPlace) {
  temp_dir t;
  spit(t.path("f"), sample);
  fs::create_symlink("f", t.path("l"));
  // Forced through a link: the link goes, the file it led to stays.
  EXPECT_EQ(huffz({"-f", "--rm", t.path("l")}).status, 0);
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"f", "l.huf"}));
  EXPECT_EQ(huffz({"--rm", "-d", "-o", t.path("g"), t.path("l.huf")}).status, 0);
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"f", "g"}));
  EXPECT_EQ(slurp(t.path("g")), sample);
}

// Inputs whose output would leave something unexpected behind are refused
// without -f, as gzip refuses them: a symbolic link (its target is not what
// the user named), and with --rm a file with other hard links (removing
// the name would not remove the data).
TEST(Safety, LinkedInputsNeedForce) {
  temp_dir t;
  const std::string arc = archive_of(sample);
  spit(t.path("f"), sample);
  fs::create_symlink("f", t.path("l"));
  ASSERT_EQ(::link(t.path("f").c_str(), t.path("h").c_str()), 0);
  spit(t.path("a.huf"), arc);
  fs::create_symlink("a.huf", t.path("b.huf"));
  struct row {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<row> refused = {
      {{t.path("l")}, t.path("l") + ": is a symbolic link; unchanged, use -f to follow it"},
      {{"-d", t.path("b.huf")}, t.path("b.huf") + ": is a symbolic link; unchanged, use -f to follow it"},
      {{"--rm", t.path("h")}, t.path("h") + ": has other links; unchanged, use -f to remove this one"},
  };
  for (const row& r : refused) {
    const run_result got = huffz(r.args);
    EXPECT_EQ(got.status, 1) << r.err;
    EXPECT_EQ(got.err, "huffz: " + r.err + "\n");
  }
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"a.huf", "b.huf", "f", "h", "l"}));
  // To standard output, or without --rm, nothing unexpected is left.
  EXPECT_EQ(huffz({"-c", t.path("l")}).out, arc);
  EXPECT_EQ(huffz({"-dc", t.path("b.huf")}).out, sample);
  EXPECT_EQ(huffz({t.path("h")}).status, 0);
  EXPECT_EQ(slurp(t.path("h.huf")), arc);
}

// Standard output failing, in every mode that writes there: a message and
// exit status 1, never an abort. A reader that left ends the program by
// SIGPIPE, as for any program that writes to a pipe.
TEST(Safety, StandardOutputFailures) {
  temp_dir t;
  spit(t.path("f"), sample);
  spit(t.path("a.huf"), archive_of(sample));
  spit(t.path("b.huf"), archive_of("abracadabra"));
  const std::string f = quoted(t.path("f")), a = quoted(t.path("a.huf")), b = quoted(t.path("b.huf"));
  const std::string err = t.path("err"), to_err = " 2> " + quoted(err);
  const std::vector<std::string> commands = {
      "\"$HUFFZ\" -l " + a + " " + b,  "\"$HUFFZ\" -lv " + a,    "\"$HUFFZ\" -c " + f,
      "\"$HUFFZ\" -dc " + a + " " + b, "\"$HUFFZ\" --tree " + f, "\"$HUFFZ\" < " + f,
  };
  struct failure {
    const char* redirect;
    std::string message;
  };
  const std::vector<failure> failures = {
      {" > /dev/full", "huffz: stdout: No space left on device\n"},
      {" >&-", "huffz: stdout: Bad file descriptor\n"},
  };
  for (const std::string& c : commands) {
    for (const failure& x : failures) {
      EXPECT_EQ(sh(c + x.redirect + to_err), 1) << c << x.redirect;
      EXPECT_EQ(slurp(err), x.message) << c << x.redirect;
    }
    // The reader gone before the first write.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const std::string gone = to_err + " >&" + std::to_string(fds[1]);
    EXPECT_EQ(sh(c + gone), 128 + SIGPIPE) << c;
    EXPECT_EQ(slurp(err), "") << c;
    // With SIGPIPE ignored, the reader leaving is a failed write like another.
    EXPECT_EQ(sh("trap '' PIPE; " + c + gone), 1) << c;
    EXPECT_EQ(slurp(err), "huffz: stdout: Broken pipe\n") << c;
    ::close(fds[1]);
  }
  // Testing writes nothing there: it does not fail for it.
  EXPECT_EQ(sh("\"$HUFFZ\" -t " + a + " >&-" + to_err), 0);
  EXPECT_EQ(sh("\"$HUFFZ\" -t " + a + " > /dev/full" + to_err), 0);
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"a.huf", "b.huf", "err", "f"}));
}

// As root: an output takes its source's owner and group, so the owner can
// still read it.
TEST(Safety, OutputsKeepTheSourcesOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only a privileged process may give a file to another owner";
  temp_dir t;
  const uid_t owner = 4321;
  const gid_t group = 8765;
  spit(t.path("f"), sample);
  ASSERT_EQ(::chown(t.path("f").c_str(), owner, group), 0);
  ASSERT_EQ(::chmod(t.path("f").c_str(), 0640), 0);
  ASSERT_EQ(huffz({"--rm", t.path("f")}).status, 0);
  struct stat st = status_of(t.path("f.huf"));
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(huffz({"-d", t.path("f.huf")}).status, 0);
  st = status_of(t.path("f"));
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(slurp(t.path("f")), sample);
}

// A file system of 1 MiB on `dir` while the object lives, when this process
// may mount one.
class small_tmpfs {
 public:
  explicit small_tmpfs(const std::string& dir) : dir_(dir) {
    fs::create_directory(dir);
    mounted_ = geteuid() == 0 && ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~small_tmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// An archive of one byte value restores any length from no data: a 19-byte
// archive may declare a petabyte. A restore that its destination cannot
// hold is refused before a byte is written, and leaves nothing behind.
TEST(Safety, ARestoreThatCannotFitIsRefused) {
  temp_dir t;
  small_tmpfs small(t.path("small"));
  const std::string dest_dir = small.mounted() ? t.path("small") : t.dir();
  std::uint64_t declared = 999999999999999;
  if (!small.mounted()) {
    // More than the whole file system holds.
    struct statvfs vs {};
    ASSERT_EQ(::statvfs(t.dir().c_str(), &vs), 0);
    declared = std::max<std::uint64_t>(declared, 2 * static_cast<std::uint64_t>(vs.f_blocks) * vs.f_frsize);
  }
  spit(t.path("b.huf"), std::to_string(declared) + std::string(" 1a\0\0", 5));
  const std::string out = dest_dir + "/b";
  const std::vector<run_result> runs = {huffz({"-d", "-o", out, t.path("b.huf")}),
                                        run_huff({"d", t.path("b.huf"), out})};
  const std::vector<std::string> programs = {"huffz: ", "huff: "};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].status, 1) << programs[i];
    if (small.mounted()) {
      EXPECT_EQ(runs[i].err, programs[i] + out + ": No space left on device\n");
    } else {
      // Past what a file may be on some file systems, past their room on
      // others.
      EXPECT_TRUE(runs[i].err == programs[i] + out + ": No space left on device\n" ||
                  runs[i].err == programs[i] + out + ": File too large\n")
          << runs[i].err;
    }
  }
  if (small.mounted()) {
    EXPECT_TRUE(list_dir(dest_dir).empty());
  }
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"b.huf", "small"}));

  // A limit of one's own: --max-size.
  spit(t.path("a.huf"), archive_of("abracadabra"));
  const run_result r = huffz({"-dc", "--max-size=10", t.path("a.huf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "huffz: " + t.path("a.huf") + ": archive declares 11 bytes, more than the limit of 10\n");
  EXPECT_EQ(huffz({"-dc", "--max-size=11", t.path("a.huf")}).out, "abracadabra");
  EXPECT_EQ(huffz({"-dc", "--max-size", "1K", t.path("a.huf")}).out, "abracadabra");
  const run_result bad = huffz({"--max-size=1X"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "huffz: invalid size '1X'\nTry 'huffz --help' for more information.\n");
}

// A signal that ends huffz part way through an output removes the
// temporary file, whichever thread it reaches, and ends huffz by that
// signal; an existing file of the output's name is untouched.
TEST(Safety, AnEndingSignalLeavesNoTemporaryFile) {
  temp_dir t;
  const bytes big = text_sample(4u << 20, 7);
  spit(t.path("big"), std::string(big.begin(), big.end()));
  const std::string arc = archive_of(slurp(t.path("big")));
  spit(t.path("half.huf"), arc.substr(0, arc.size() / 2));
  spit(t.path("out"), "keep me");
  // The rest of the archive never comes: huffz waits for it with its
  // temporary file open.
  const std::string status = t.path("status");
  EXPECT_EQ(sh("(cat " + quoted(t.path("half.huf")) + "; sleep 3) | \"$HUFFZ\" -T2 -df -o " + quoted(t.path("out")) +
               " & sleep 1; kill -TERM $!; wait $!; echo $? > " + quoted(status)),
            0);
  EXPECT_EQ(slurp(status), std::to_string(128 + SIGTERM) + "\n");
  EXPECT_EQ(slurp(t.path("out")), "keep me");
  EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"big", "half.huf", "out", "status"}));
}

// gzip's levels are accepted and give the one archive there is; -S names
// another suffix; the last of -c and -o counts.
TEST(Safety, GzipOptionsGiveTheSameArchive) {
  temp_dir t;
  spit(t.path("f"), sample);
  const std::string arc = archive_of(sample);
  for (const char* level : {"-1", "-6", "-9", "--fast", "--best"}) {
    const run_result r = huffz({level, "-c", t.path("f")});
    EXPECT_EQ(r.status, 0) << level;
    EXPECT_EQ(r.out, arc) << level;
  }
  EXPECT_EQ(huffz({"-9", "-S", ".hz", t.path("f")}).status, 0);
  EXPECT_EQ(slurp(t.path("f.hz")), arc);
  EXPECT_EQ(huffz({"-d", "--suffix=.hz", "-o", t.path("g"), t.path("f.hz")}).status, 0);
  EXPECT_EQ(slurp(t.path("g")), sample);
  const run_result bad = huffz({"-S", "a/b", t.path("f")});
  EXPECT_EQ(bad.err, "huffz: invalid suffix 'a/b'\nTry 'huffz --help' for more information.\n");
  // -o then -c: standard output; -c then -o: the file.
  EXPECT_EQ(huffz({"-o", t.path("o"), "-c", t.path("f")}).out, arc);
  EXPECT_FALSE(exists(t.path("o")));
  EXPECT_EQ(huffz({"-c", "-o", t.path("o"), t.path("f")}).out, "");
  EXPECT_EQ(slurp(t.path("o")), arc);
}

// -r: every file below a folder, skipping archives when compressing and
// other files when restoring.
TEST(Safety, RecursiveBothWays) {
  temp_dir t;
  const std::string top = t.path("top");
  fs::create_directories(top + "/a/b");
  spit(top + "/one", "first file");
  spit(top + "/a/two", "second file");
  spit(top + "/a/b/three", "third file");
  spit(top + "/a/b/old.huf", archive_of("older"));
  ASSERT_EQ(huffz({"-r", "--rm", top}).status, 0);
  EXPECT_EQ(list_dir(top), (std::vector<std::string>{"a", "one.huf"}));
  EXPECT_EQ(list_dir(top + "/a"), (std::vector<std::string>{"b", "two.huf"}));
  EXPECT_EQ(list_dir(top + "/a/b"), (std::vector<std::string>{"old.huf", "three.huf"}));
  EXPECT_EQ(slurp(top + "/a/two.huf"), archive_of("second file"));
  spit(top + "/a/notes", "not an archive");
  ASSERT_EQ(huffz({"-dr", "--rm", top}).status, 0);
  EXPECT_EQ(list_dir(top), (std::vector<std::string>{"a", "one"}));
  EXPECT_EQ(list_dir(top + "/a"), (std::vector<std::string>{"b", "notes", "two"}));
  EXPECT_EQ(list_dir(top + "/a/b"), (std::vector<std::string>{"old", "three"}));
  EXPECT_EQ(slurp(top + "/a/b/three"), "third file");
  EXPECT_EQ(slurp(top + "/a/b/old"), "older");
  // Without -r a folder is not an input.
  const run_result r = huffz({top});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "huffz: " + top + ": Is a directory\n");
}

// Standard input that is a regular file is read twice where it lies: no
// temporary copy, so no room for one is needed. From a pipe it is, and
// running out of it says so.
TEST(Safety, StandardInputAndTemporaryRoom) {
  temp_dir t;
  const bytes big = text_sample(17u << 20, 5);
  spit(t.path("big"), std::string(big.begin(), big.end()));
  ASSERT_EQ(run_huff({"a", t.path("big"), t.path("by-huff")}).status, 0);
  const std::string q = quoted(t.path("big")), err = quoted(t.path("err")), arc = quoted(t.path("arc"));
  EXPECT_EQ(sh("TMPDIR=/nonexistent \"$HUFFZ\" < " + q + " > " + arc + " 2> " + err), 0);
  EXPECT_EQ(slurp(t.path("err")), "");
  EXPECT_EQ(slurp(t.path("arc")), slurp(t.path("by-huff")));
  EXPECT_EQ(sh("cat " + q + " | TMPDIR=/nonexistent \"$HUFFZ\" > /dev/null 2> " + err), 1);
  EXPECT_EQ(slurp(t.path("err")),
            "huffz: stdin: needed temporary room in /nonexistent (it is read twice); 0 bytes written there: "
            "No such file or directory\n");
  // Standard input as a file read from part way: from there on.
  EXPECT_EQ(sh("(dd bs=10 count=1 status=none > /dev/null; \"$HUFFZ\") < " + q + " > " + arc + " 2> " + err), 0);
  spit(t.path("rest"), std::string(big.begin() + 10, big.end()));
  ASSERT_EQ(run_huff({"a", t.path("rest"), t.path("by-huff")}).status, 0);
  EXPECT_EQ(slurp(t.path("arc")), slurp(t.path("by-huff")));
}

// An endless input as well as a long one: the room taken in $TMPDIR stops
// short of the last 5% of its file system, with a message, and nothing is
// left of it. (gzip and zstd stream, taking no room: neither reads twice.)
TEST(Safety, TheRoomTakenForStandardInputIsBounded) {
  temp_dir t;
  small_tmpfs small(t.path("small"));
  if (!small.mounted()) GTEST_SKIP() << "needs root and permission to mount a tmpfs";
  const bytes big = text_sample(17u << 20, 5);
  spit(t.path("big"), std::string(big.begin(), big.end()));
  const std::string err = quoted(t.path("err"));
  for (const std::string& source : {"cat " + quoted(t.path("big")) + " |", std::string("< /dev/zero")}) {
    EXPECT_EQ(sh(source + " TMPDIR=" + quoted(t.path("small")) + " \"$HUFFZ\" > /dev/null 2> " + err), 1) << source;
    const std::string said = slurp(t.path("err"));
    const std::string start = "huffz: stdin: needed temporary room in " + t.path("small") + " (it is read twice); ";
    EXPECT_EQ(said.substr(0, start.size()), start) << said;
    const std::string why = " bytes written there: its file system would keep less than 5% of its size free\n";
    const std::size_t end = said.find(why);
    ASSERT_NE(end, std::string::npos) << said;
    // Most of the file system's megabyte, but not its last 5%.
    const auto written = std::stoul(said.substr(start.size(), end - start.size()));
    EXPECT_GT(written, 700000u) << said;
    EXPECT_LE(written, (1u << 20) / 100 * 95) << said;
    EXPECT_TRUE(list_dir(t.path("small")).empty());
  }
}

}  // namespace
}  // namespace huff::testing
