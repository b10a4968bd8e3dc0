// SPDX-License-Identifier: MIT
// What the program does when a signal ends it: the temporary file being
// written is removed and the terminal's progress line erased, and then the
// program ends by the same signal, so its parent sees why. Signals the
// program was started with ignored (nohup, a background job) stay ignored.
//
// SIGPIPE is the exception: a write to a pipe whose reader has left fails
// with EPIPE instead, and the writer decides. Standard output going away
// only stops the progress lines; an output file that is a pipe ends the
// program by SIGPIPE as before (end_by_broken_pipe). SIGPIPE sent by
// another process still ends the program.
#pragma once

#include <signal.h>

#include <csignal>
#include <string_view>

namespace huffcli::signals {

// Sets up the handlers, once; later calls do nothing.
void install();

// The ending signals held off for the life of the object, so that what a
// handler reads is never seen half changed.
class blocked {
 public:
  blocked();
  ~blocked();
  blocked(const blocked&) = delete;
  blocked& operator=(const blocked&) = delete;

 private:
  sigset_t old_;
};

// The temporary file a signal removes (one at a time). Longer names than
// the room kept for them are not recorded (returns false).
bool set_pending_file(std::string_view path);
void clear_pending_file();

// The bytes that erase the terminal's progress line, written to standard
// error by a signal that ends the program; empty when no line is shown.
void set_erase_text(std::string_view text);

// A write to a pipe failed with EPIPE: ends the program by SIGPIPE, with
// the temporary file removed and the progress line erased, unless SIGPIPE
// was ignored at the start; then returns, and the write is an error.
void end_by_broken_pipe();

}  // namespace huffcli::signals
