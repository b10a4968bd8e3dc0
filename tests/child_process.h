// SPDX-License-Identifier: MIT
// The one way the tests start a program: a child process with full control
// over its standard streams, its start-up and its syscalls, and a wait with
// a time limit. run_program in cli_run.h captures its output through it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_run.h"

namespace huff::testing {

struct child_setup {
  int in = -1;   // standard input; -1 for /dev/null
  int out = -1;  // standard output; -1 for /dev/null
  int err = -1;  // standard error; -1 for /dev/null
  int fd3 = -1;  // passed on as descriptor 3 (/dev/fd/3) when set
  // Runs in the child before exec (async-signal-safe calls only).
  std::function<void()> before_exec;
  // Starts the child traced (see stop_at_output).
  bool traced = false;
};

// Starts `binary` with these arguments (not including the program name).
pid_t start_program(const std::string& binary, const std::vector<std::string>& args, const child_setup& setup);
// Starts huff with these arguments.
pid_t start_huff(const std::vector<std::string>& args, const child_setup& setup);

struct child_end {
  int status = -1;       // exit status, or 128 + signal number
  long max_rss_kib = 0;  // peak resident set size
};
child_end wait_child(pid_t pid);
// The same, but a child still running after `seconds` is killed and gets
// status -1.
child_end wait_child(pid_t pid, int seconds);

// Runs huff under `setup` to its end and captures its standard error
// (unless setup.err is given); a run longer than `seconds` is killed and
// gets status -1.
struct child_run {
  int status = -1;  // exit status, or 128 + signal number
  std::string err;  // standard error
  long max_rss_kib = 0;
};
child_run run_child(const std::vector<std::string>& args, child_setup setup, int seconds);

// Starts huff from a process forked when this one was still small. A
// child's peak resident size counts the pages it shared with its parent
// before exec, so only a child of a small process measures its own: make
// the launcher a global object, before the tests allocate, and use it from
// one thread. The child's standard streams are /dev/null.
class small_launcher {
 public:
  small_launcher();
  ~small_launcher();
  small_launcher(const small_launcher&) = delete;
  small_launcher& operator=(const small_launcher&) = delete;
  // Starts huff with these arguments and `fd3`, when given, as descriptor
  // 3; one still running after `seconds` is killed.
  void start(const std::vector<std::string>& args, int seconds, int fd3 = -1);
  // The end of the child started last, as wait_child gives it.
  child_end wait();

 private:
  int sock_ = -1;
  pid_t pid_ = -1;
};

// Lets a child started with `traced` run until it is about to write `text`
// to standard output (in one write call), and leaves it stopped there,
// still traced. Returns false if the child ends first or tracing is not
// available; the child is then reaped or killed. Resume with resume_child.
bool stop_at_output(pid_t pid, std::string_view text);
void resume_child(pid_t pid);

// Whether this process may trace its children (not allowed in some
// containers).
bool tracing_works();

// The child has a temporary output file open in `folder`: one named
// ".huff-XXXXXX" there, or one with no name (O_TMPFILE) in it. Linux only
// (/proc); false elsewhere. With `size`, the largest such file's size.
bool temporary_file_open(pid_t pid, const std::string& folder, std::uint64_t* size = nullptr);

// The file's contents, read in large blocks, compared with another file.
bool same_file_contents(const std::string& a, const std::string& b);

}  // namespace huff::testing
