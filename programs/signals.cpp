// SPDX-License-Identifier: MIT
#include "signals.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace huffcli::signals {

namespace {

// What the handler reads. The flags are lock-free atomics: the handler may
// run on any thread.
char pending_file[PATH_MAX + 1];
std::atomic<bool> have_pending_file{false};
char erase_text[512];
std::atomic<int> erase_length{0};
std::atomic<bool> pipe_handled{false};  // SIGPIPE has this program's handler
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "a signal handler may only use lock-free atomics");

// Signals that end the program: the temporary file is removed first.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGABRT};
// Faults, handled the same way unless something (a sanitizer) already
// handles them.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Async-signal-safe from here to the handler.
void clean_up() noexcept {
  if (have_pending_file.load()) unlink(pending_file);
  const int n = erase_length.load();
  if (n > 0) (void)!write(STDERR_FILENO, erase_text, static_cast<std::size_t>(n));
}

[[noreturn]] void end_by(int sig) noexcept {
  clean_up();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);  // not reached: the signal ends the program
}

// Sent by another process, not raised by a write to a pipe without a
// reader (which the kernel sends as from the writer itself).
bool sent_by_other(const siginfo_t* info) {
  if (info == nullptr) return false;
  bool user = info->si_code == SI_USER || info->si_code == SI_QUEUE;
#ifdef SI_TKILL
  user = user || info->si_code == SI_TKILL;
#endif
  return user && info->si_pid != 0 && info->si_pid != getpid();
}

extern "C" void on_signal(int sig, siginfo_t* info, void*) {
  // A broken pipe: the write that raised it fails with EPIPE instead.
  if (sig == SIGPIPE && !sent_by_other(info)) return;
  end_by(sig);
}

void handle(int sig, bool only_if_default) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0) return;
  const bool is_default = (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL;
  // A signal ignored by whoever started the program stays ignored.
  if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) return;
  if (only_if_default && !is_default) return;
  struct sigaction sa {};
  sa.sa_sigaction = on_signal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  if (sigaction(sig, &sa, nullptr) == 0 && sig == SIGPIPE) pipe_handled = true;
}

}  // namespace

void install() {
  static bool done = false;
  if (done) return;
  done = true;
  for (int sig : ending_signals) handle(sig, false);
  for (int sig : fault_signals) handle(sig, true);
  // Past the file size limit a write then fails with EFBIG, reported like
  // any other write error, instead of the signal ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
}

blocked::blocked() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : ending_signals) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}

blocked::~blocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

bool set_pending_file(std::string_view path) {
  have_pending_file = false;
  if (path.size() >= sizeof pending_file) return false;
  std::memcpy(pending_file, path.data(), path.size());
  pending_file[path.size()] = '\0';
  have_pending_file = true;
  return true;
}

void clear_pending_file() { have_pending_file = false; }

void set_erase_text(std::string_view text) {
  erase_length = 0;
  if (text.empty() || text.size() > sizeof erase_text) return;
  std::memcpy(erase_text, text.data(), text.size());
  erase_length = static_cast<int>(text.size());
}

void end_by_broken_pipe() {
  if (pipe_handled) end_by(SIGPIPE);
}

}  // namespace huffcli::signals
