// SPDX-License-Identifier: MIT
// What the program does when its surroundings fail it: inputs that change or
// cannot be read twice, folders where files belong, destinations that fill
// up or refuse writes, and signals in the middle of a run. In every case the
// command ends with a message and status 1 (or by the signal), no temporary
// file is left behind and an existing destination keeps its contents.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <stdexcept>

#include "child_process.h"
#include "cli_run.h"
#include "compress.h"
#include "decompress.h"
#include "test_data.h"

namespace huff::testing {
namespace {

constexpr int time_limit = 60;  // seconds any one child may take

std::string text(std::size_t n, std::uint64_t seed = 1) {
  const bytes b = text_sample(n, seed);
  return std::string(b.begin(), b.end());
}

std::string archive_of(const std::string& s) {
  const bytes arc = compress_buffer(to_bytes(s));
  return std::string(arc.begin(), arc.end());
}

struct pipe_fds {
  int read = -1, write = -1;
  pipe_fds() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read = fds[0];
    write = fds[1];
  }
  ~pipe_fds() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

// A command's end and what it said on standard error.
using outcome = child_run;
outcome run(const std::vector<std::string>& args, const temp_dir& /*capture*/, child_setup setup = {}) {
  return run_child(args, std::move(setup), time_limit);
}

// A file system of `size` mounted on `dir` for the test, when the test runs
// as root and may mount.
class small_fs {
 public:
  small_fs(const std::string& dir, const char* size) : dir_(dir) {
    ::mkdir(dir.c_str(), 0755);
    mounted_ = geteuid() == 0 && ::mount("tmpfs", dir.c_str(), "tmpfs", 0, size) == 0;
  }
  ~small_fs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool make_read_only() { return ::mount("tmpfs", dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

TEST(Reliability, InputsThatCannotBeReadTwiceAreRefused) {
  temp_dir t, capture;
  const std::string fifo = t.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  pipe_fds piped;
  ASSERT_EQ(::write(piped.write, "abc", 3), 3);
  piped.close_write();

  struct input_case {
    const char* name;
    std::string path;
    int in;
  };
  // No one writes to the FIFO: opening it must not wait for a writer. The
  // endless /dev/zero must not be read to its end.
  const std::vector<input_case> cases = {
      {"FIFO without a writer", fifo, -1},
      {"standard input from a pipe", "/dev/stdin", piped.read},
      {"character device", "/dev/zero", -1},
  };
  for (const input_case& c : cases) {
    child_setup setup;
    setup.in = c.in;
    const outcome r = run({"a", c.path, t.path("arc")}, capture, setup);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "huff: " + c.path + ": not a regular file (the input is read twice)\n") << c.name;
    EXPECT_EQ(list_dir(t.dir()), std::vector<std::string>{"fifo"}) << c.name;
  }
}

TEST(Reliability, AnArchiveIsReadOnceSoAPipeWillDo) {
  temp_dir t, capture;
  const std::string in = text(20000);
  const std::string arc = archive_of(in);
  pipe_fds piped;
  // The whole archive fits in the pipe.
  ASSERT_EQ(::write(piped.write, arc.data(), arc.size()), static_cast<ssize_t>(arc.size()));
  piped.close_write();
  child_setup setup;
  setup.in = piped.read;
  const outcome r = run({"d", "/dev/stdin", t.path("out")}, capture, setup);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(t.path("out")), in);
}

TEST(Reliability, FoldersAreNeitherInputsNorDestinations) {
  temp_dir t, capture;
  spit(t.path("in"), "some text");
  spit(t.path("arc"), archive_of("some text"));
  ::mkdir(t.path("folder").c_str(), 0755);
  const std::string folder = t.path("folder");
  struct folder_case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<folder_case> cases = {
      {{"a", folder, t.path("new")}, "huff: " + folder + ": Is a directory\n"},
      {{"a", t.path("in"), folder}, "huff: " + folder + ": Is a directory\n"},
      {{"d", folder, t.path("new")}, "AAA!!!111adinadin: Is a directory\n"},
      {{"d", t.path("arc"), folder}, "huff: " + folder + ": Is a directory\n"},
      {{"a", t.path("in"), t.path("missing/arc")}, "huff: " + t.path("missing/arc") + ": No such file or directory\n"},
      {{"d", t.path("arc"), t.path("missing/out")}, "huff: " + t.path("missing/out") + ": No such file or directory\n"},
  };
  for (const folder_case& c : cases) {
    const outcome r = run(c.args, capture);
    EXPECT_EQ(r.status, 1) << c.args[1] << " " << c.args[2];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"arc", "folder", "in"}));
    EXPECT_TRUE(list_dir(folder).empty());
  }
}

TEST(Reliability, InputChangedBetweenTheTwoReadings) {
  if (!tracing_works()) GTEST_SKIP() << "cannot trace child processes here";
  const std::string original = "abracadabra";
  struct change_case {
    const char* name;
    std::string changed;
    bool refused;  // otherwise the archive is of the changed input
  };
  const std::vector<change_case> cases = {
      {"longer", original + "a", true},
      {"shorter", original.substr(1), true},
      {"emptied", "", true},
      {"a byte value not counted", "abracadabrz", true},
      // Same length, only counted byte values: a valid archive of what the
      // second reading saw.
      {"same byte values, other order", "aaaaabbrrcd", false},
  };
  for (const change_case& c : cases) {
    temp_dir t, capture;
    spit(t.path("in"), original);
    spit(t.path("arc"), "an older archive");
    const std::string err_path = capture.path("stderr");
    child_setup setup;
    setup.traced = true;
    setup.err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = start_huff({"a", t.path("in"), t.path("arc")}, setup);
    ::close(setup.err);
    // "compressing...\n" comes between the two readings of the input.
    const bool stopped = stop_at_output(pid, "compressing...\n");
    EXPECT_TRUE(stopped) << c.name;
    if (stopped) {
      spit(t.path("in"), c.changed);
      resume_child(pid);
    }
    const int status = wait_child(pid, time_limit).status;
    if (c.refused) {
      EXPECT_EQ(status, 1) << c.name;
      EXPECT_EQ(slurp(err_path), "huff: " + t.path("in") + ": input changed while it was being compressed\n") << c.name;
      EXPECT_EQ(slurp(t.path("arc")), "an older archive") << c.name;
    } else {
      EXPECT_EQ(status, 0) << c.name;
      const std::string arc = slurp(t.path("arc"));
      EXPECT_EQ(decompress_buffer(to_bytes(arc)), to_bytes(c.changed)) << c.name;
    }
    EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"arc", "in"})) << c.name;
  }
}

TEST(Reliability, WriteErrorsLeaveNoFileBehind) {
  temp_dir t, capture;
  const std::string in = text(1 << 20);
  spit(t.path("in"), in);
  spit(t.path("arc"), archive_of(in));
  for (const char* command : {"a", "d"}) {
    const std::string from = t.path(command[0] == 'a' ? "in" : "arc");
    const outcome r = run({command, from, "/dev/full"}, capture);
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.err, "huff: /dev/full: No space left on device\n") << command;
  }
  // Past the file size limit a write fails like any other, instead of the
  // signal ending the program with its temporary file.
  for (const char* command : {"a", "d"}) {
    const std::string from = t.path(command[0] == 'a' ? "in" : "arc");
    spit(t.path("dest"), "keep me");
    child_setup setup;
    setup.before_exec = [] {
      const rlimit limit{100000, 100000};
      setrlimit(RLIMIT_FSIZE, &limit);
    };
    const outcome r = run({command, from, t.path("dest")}, capture, setup);
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.err, "huff: " + t.path("dest") + ": File too large\n") << command;
    EXPECT_EQ(slurp(t.path("dest")), "keep me") << command;
    EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"arc", "dest", "in"})) << command;
  }
}

TEST(Reliability, AFullFileSystem) {
  temp_dir t, capture;
  small_fs fs(t.path("small"), "size=256k");
  if (!fs.mounted()) GTEST_SKIP() << "needs root and permission to mount a tmpfs";
  const std::string in = text(1 << 20);
  spit(t.path("in"), in);
  spit(t.path("arc"), archive_of(in));
  for (const char* command : {"a", "d"}) {
    const std::string from = t.path(command[0] == 'a' ? "in" : "arc");
    const std::string dest = t.path("small/dest");
    spit(dest, "keep me");
    const outcome r = run({command, from, dest}, capture);
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.err, "huff: " + dest + ": No space left on device\n") << command;
    EXPECT_EQ(slurp(dest), "keep me") << command;
    EXPECT_EQ(list_dir(t.path("small")), std::vector<std::string>{"dest"}) << command;
  }
}

TEST(Reliability, AReadOnlyDestinationFolder) {
  temp_dir t, capture;
  spit(t.path("in"), "some text");
  spit(t.path("arc"), archive_of("some text"));
  const std::string folder = t.path("ro");
  small_fs fs(folder, "size=1m");
  spit(folder + "/dest", "keep me");
  if (fs.mounted()) {
    ASSERT_TRUE(fs.make_read_only());
  } else if (geteuid() != 0) {
    ::chmod(folder.c_str(), 0555);
  } else {
    GTEST_SKIP() << "running as root without permission to mount: permissions do not stop root";
  }
  for (const char* command : {"a", "d"}) {
    const std::string from = t.path(command[0] == 'a' ? "in" : "arc");
    for (const std::string& dest : {folder + "/dest", folder + "/new"}) {
      const outcome r = run({command, from, dest}, capture);
      EXPECT_EQ(r.status, 1) << command << " " << dest;
      EXPECT_TRUE(r.err == "huff: " + dest + ": Read-only file system\n" ||
                  r.err == "huff: " + dest + ": Permission denied\n")
          << r.err;
      EXPECT_EQ(list_dir(folder), std::vector<std::string>{"dest"});
      EXPECT_EQ(slurp(folder + "/dest"), "keep me");
    }
  }
  ::chmod(folder.c_str(), 0755);
}

// Starts restoring a large archive into `dest` with standard output to a
// pipe nobody reads: the progress lines fill it, and the command waits with
// its temporary file open (unnamed where the system allows it). Returns
// once it waits.
pid_t start_stalled_restore(const temp_dir& t, const std::string& dest, pipe_fds& out, child_setup setup = {}) {
  bool stalled = false;
  setup.out = out.write;
  const pid_t pid = start_huff({"d", t.path("arc"), dest}, setup);
  out.close_write();
  const std::string folder = dest.substr(0, dest.rfind('/'));
  // Full, however large the program made the pipe, and its pages packed:
  // nothing more comes for a while.
  int last = -1;
  for (int i = 0, still = 0; i < time_limit * 1000 && !stalled; ++i) {
    int queued = 0;
    ioctl(out.read, FIONREAD, &queued);
    still = queued > 0 && queued == last ? still + 1 : 0;
    last = queued;
    stalled = still >= 100 && temporary_file_open(pid, folder);
    usleep(1000);
  }
  EXPECT_TRUE(stalled) << "the restore did not stop with its temporary file";
  return pid;
}

TEST(Reliability, SignalsDuringARestore) {
  temp_dir t;
  spit(t.path("arc"), archive_of(text(1 << 20)));
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGABRT}) {
    spit(t.path("out"), "keep me");
    pipe_fds out;
    const pid_t pid = start_stalled_restore(t, t.path("out"), out);
    // SIGPIPE too, when another process sends it.
    kill(pid, sig);
    EXPECT_EQ(wait_child(pid, time_limit).status, 128 + sig) << strsignal(sig);
    EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"arc", "out"})) << strsignal(sig);
    EXPECT_EQ(slurp(t.path("out")), "keep me");
  }
}

TEST(Reliability, SignalsIgnoredAtStartStayIgnored) {
  // As under nohup: the hang-up does not end the restore.
  temp_dir t;
  const std::string in = text(1 << 20);
  spit(t.path("arc"), archive_of(in));
  pipe_fds out;
  child_setup setup;
  setup.before_exec = [] { signal(SIGHUP, SIG_IGN); };
  const pid_t pid = start_stalled_restore(t, t.path("out"), out, setup);
  kill(pid, SIGHUP);
  char buf[1 << 16];
  while (::read(out.read, buf, sizeof buf) > 0) {
  }
  EXPECT_EQ(wait_child(pid, time_limit).status, 0);
  EXPECT_EQ(slurp(t.path("out")), in);
}

TEST(Reliability, SignalsDuringCompression) {
  if (!tracing_works()) GTEST_SKIP() << "cannot trace child processes here";
  temp_dir t;
  spit(t.path("in"), text(1 << 20));
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    spit(t.path("arc"), "an older archive");
    child_setup setup;
    setup.traced = true;
    const pid_t pid = start_huff({"a", t.path("in"), t.path("arc")}, setup);
    // Between the readings the archive is being written.
    const bool stopped = stop_at_output(pid, "compressing...\n");
    EXPECT_TRUE(stopped);
    if (stopped) {
      EXPECT_TRUE(temporary_file_open(pid, t.dir()));
      kill(pid, sig);
      resume_child(pid);
    }
    EXPECT_EQ(wait_child(pid, time_limit).status, 128 + sig) << strsignal(sig);
    EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"arc", "in"})) << strsignal(sig);
    EXPECT_EQ(slurp(t.path("arc")), "an older archive");
  }
}

TEST(Reliability, TheDestinationFolderDisappears) {
  temp_dir t;
  const std::string in = text(1 << 20);
  spit(t.path("arc"), archive_of(in));
  ::mkdir(t.path("gone").c_str(), 0755);
  const std::string dest = t.path("gone/out");
  pipe_fds out;
  const std::string err_path = t.path("stderr");
  child_setup setup;
  setup.err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = start_stalled_restore(t, dest, out, setup);
  ::close(setup.err);
  std::filesystem::remove_all(t.path("gone"));
  // Let it finish: read the progress lines to the end.
  char buf[1 << 16];
  while (::read(out.read, buf, sizeof buf) > 0) {
  }
  EXPECT_EQ(wait_child(pid, time_limit).status, 1);
  EXPECT_EQ(slurp(err_path), "huff: " + dest + ": No such file or directory\n");
  EXPECT_FALSE(exists(t.path("gone")));
}

// As in `huff d x.huf out | head -1`: when the reader of the progress lines
// leaves, the lines stop, and the command finishes its file with status 0.
TEST(Reliability, StandardOutputGoingAwayLetsTheCommandFinish) {
  temp_dir t, capture;
  const std::string in = text(1 << 20);
  spit(t.path("in"), in);
  spit(t.path("arc"), archive_of(in));
  struct reader_case {
    const char* command;
    bool gone_at_start;  // otherwise it reads the first line and leaves
  };
  const std::vector<reader_case> cases = {{"d", false}, {"d", true}, {"a", true}};
  for (const reader_case& c : cases) {
    const std::string what = std::string(c.command) + (c.gone_at_start ? ", gone at the start" : ", after a line");
    const std::string err_path = capture.path("stderr");
    pipe_fds out;
    if (c.gone_at_start) out.close_read();
    child_setup setup;
    setup.out = out.write;
    setup.err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool a = c.command[0] == 'a';
    const pid_t pid = start_huff({c.command, t.path(a ? "in" : "arc"), t.path("dest")}, setup);
    ::close(setup.err);
    out.close_write();
    if (!c.gone_at_start) {
      std::string line;
      char ch = 0;
      while (::read(out.read, &ch, 1) == 1 && ch != '\n') line += ch;
      EXPECT_EQ(line, a ? "starting..." : "fuck") << what;
      out.close_read();
    }
    EXPECT_EQ(wait_child(pid, time_limit).status, 0) << what;
    EXPECT_EQ(slurp(err_path), "") << what;
    EXPECT_EQ(slurp(t.path("dest")), a ? archive_of(in) : in) << what;
    EXPECT_EQ(list_dir(t.dir()), (std::vector<std::string>{"arc", "dest", "in"})) << what;
    std::filesystem::remove(t.path("dest"));
  }
}

// Standard output that fails otherwise (a full device, closed): the file is
// still completed, then the failure is reported and the status is 1.
TEST(Reliability, AFailingStandardOutputIsReportedAfterTheFileIsDone) {
  temp_dir t, capture;
  const std::string in = text(100000);
  spit(t.path("in"), in);
  spit(t.path("arc"), archive_of(in));
  struct output_case {
    const char* name;
    bool closed;  // otherwise /dev/full
    const char* reason;
  };
  const std::vector<output_case> cases = {{"full device", false, "No space left on device"},
                                          {"closed", true, "Bad file descriptor"}};
  for (const char* command : {"a", "d"}) {
    for (const output_case& c : cases) {
      const std::string what = std::string(command) + ", " + c.name;
      const bool a = command[0] == 'a';
      child_setup setup;
      const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      setup.out = full;
      if (c.closed) setup.before_exec = [] { ::close(STDOUT_FILENO); };
      const outcome r = run({command, t.path(a ? "in" : "arc"), t.path("dest")}, capture, setup);
      ::close(full);
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.err, std::string("huff: standard output: ") + c.reason + "\n") << what;
      EXPECT_EQ(slurp(t.path("dest")), a ? archive_of(in) : in) << what;
      std::filesystem::remove(t.path("dest"));
    }
  }
}

// A destination that is a pipe whose reader leaves ends a restore by
// SIGPIPE, as it would any program; with SIGPIPE ignored, it fails with the
// message for the write.
TEST(Reliability, ADestinationPipeWithoutAReaderEndsTheRestore) {
  temp_dir t, capture;
  spit(t.path("arc"), archive_of(text(1 << 20)));
  for (const bool ignored : {false, true}) {
    pipe_fds dest;
    child_setup setup;
    setup.fd3 = dest.write;
    if (ignored) setup.before_exec = [] { signal(SIGPIPE, SIG_IGN); };
    const std::string err_path = capture.path("stderr");
    setup.err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = start_huff({"d", t.path("arc"), "/dev/fd/3"}, setup);
    ::close(setup.err);
    dest.close_write();
    char buf[4096];
    EXPECT_GT(::read(dest.read, buf, sizeof buf), 0);
    dest.close_read();
    const int status = wait_child(pid, time_limit).status;
    if (ignored) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(slurp(err_path), "huff: /dev/fd/3: Broken pipe\n");
    } else {
      EXPECT_EQ(status, 128 + SIGPIPE);
      EXPECT_EQ(slurp(err_path), "");
    }
    EXPECT_EQ(list_dir(t.dir()), std::vector<std::string>{"arc"});
  }
}

// A pseudo-terminal, for what the program draws on a terminal.
class pseudo_terminal {
 public:
  explicit pseudo_terminal(unsigned short columns) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
    terminal_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0) throw std::runtime_error("no pty");
    const winsize size{24, columns, 0, 0};
    ioctl(master_, TIOCSWINSZ, &size);
  }
  ~pseudo_terminal() {
    close_terminal();
    ::close(master_);
  }
  int master() const { return master_; }
  int terminal() const { return terminal_; }
  // Once the program has it: the master then sees the end when it exits.
  void close_terminal() {
    if (terminal_ >= 0) ::close(terminal_);
    terminal_ = -1;
  }
  // What is there to read, waiting up to `ms` for the first byte; appended
  // to `screen`. False at the end (the program has gone).
  bool read_some(std::string& screen, int ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    screen.append(buf, static_cast<std::size_t>(n));
    return true;
  }

 private:
  int master_ = -1, terminal_ = -1;
};

// Ctrl-C while the progress line is shown erases it, and the line never
// takes the terminal's last column, so it never wraps.
TEST(Reliability, AnInterruptErasesTheProgressLine) {
  temp_dir t;
  spit(t.path("arc"), archive_of(text(1 << 20)));
  constexpr unsigned short columns = 30;
  pseudo_terminal pty(columns);
  pipe_fds out;
  child_setup setup;
  setup.out = out.write;
  setup.err = pty.terminal();
  const pid_t pid = start_huff({"d", t.path("arc"), t.path("out")}, setup);
  out.close_write();
  pty.close_terminal();
  // The restore waits on its full standard output past the line's delay;
  // the first write after that draws the line.
  usleep(1200 * 1000);
  std::string screen;
  char buf[1 << 16];
  for (int i = 0; i < time_limit * 100 && screen.find("huff: decoding") == std::string::npos; ++i) {
    pty.read_some(screen, 0);
    pollfd p{out.read, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) (void)!::read(out.read, buf, sizeof buf);
  }
  ASSERT_NE(screen.find("huff: decoding"), std::string::npos) << "no progress line";
  kill(pid, SIGINT);
  while (pty.read_some(screen, 1000)) {
  }
  EXPECT_EQ(wait_child(pid, time_limit).status, 128 + SIGINT);
  // Every drawing starts with a carriage return; the last one blanks the
  // line drawn before it and returns to the start.
  std::vector<std::string> drawn;
  for (std::size_t at = 0; (at = screen.find('\r', at)) != std::string::npos; ++at) {
    const std::size_t end = std::min(screen.find('\r', at + 1), screen.size());
    if (end > at + 1) drawn.push_back(screen.substr(at + 1, end - at - 1));
  }
  ASSERT_GE(drawn.size(), 2u) << screen;
  for (const std::string& d : drawn) EXPECT_LT(d.size(), columns) << d;
  const std::string& last = drawn.back();
  EXPECT_EQ(last, std::string(drawn[drawn.size() - 2].size(), ' '));
  EXPECT_EQ(screen.back(), '\r');
  EXPECT_EQ(list_dir(t.dir()), std::vector<std::string>{"arc"});
}

// When standard output and standard error are the same terminal, the usage
// after "Wrong comand" starts on a line of its own.
TEST(Reliability, TheUsageAfterWrongComandOnATerminal) {
  pseudo_terminal pty(80);
  child_setup setup;
  setup.out = pty.terminal();
  setup.err = pty.terminal();
  const pid_t pid = start_huff({"x", "y", "z"}, setup);
  pty.close_terminal();
  std::string screen;
  while (pty.read_some(screen, 1000)) {
  }
  EXPECT_EQ(wait_child(pid, time_limit).status, 1);
  EXPECT_EQ(screen, "Wrong comand\r\nusage: huff a <input> <archive>\r\n       huff d <archive> <output>\r\n");
}

}  // namespace
}  // namespace huff::testing
