// SPDX-License-Identifier: MIT
#include "startup.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "memory.h"
#include "messages.h"
#include "signals.h"
#include "standard_output.h"

namespace huffcli {

namespace {

void open_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // A descriptor that is open, or that fcntl fails on for another reason, is left alone.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as those below are open.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      ::close(opened);
    }
    // Recorded even if /dev/null could not be opened, so writes to standard output fail with EBADF
    // rather than vanishing.
    if (fd == STDOUT_FILENO) standard_output_was_closed();
  }
}

}  // namespace

void start_program(const char* name) {
  // Done first, before any other open could take descriptor 0, 1 or 2.
  open_standard_streams();
  set_program_name(name);
  small_thread_stacks();
  signals::install();
}

void block_ending_signals() noexcept {
  sigset_t ending;
  sigemptyset(&ending);
  // Blocked only in the calling thread, and never unblocked here; threads it starts later inherit
  // the mask.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&ending, sig);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
}

}  // namespace huffcli
