// SPDX-License-Identifier: MIT
#include "child_process.h"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace huff::testing {

namespace {

// Puts `from` on descriptor `to`; a negative `from` means /dev/null, opened read-only for standard
// input and write-only for the others. When `from` already is `to`, dup2 would leave the
// descriptor's close-on-exec flag as it was, so the flag is cleared by hand instead.
void move_fd(int from, int to) {
  if (from < 0) from = ::open("/dev/null", to == 0 ? O_RDONLY : O_WRONLY);
  if (from != to) {
    dup2(from, to);
  } else {
    // Keep it open across exec.
    fcntl(to, F_SETFD, 0);
  }
}

// The kernel's answer to PTRACE_GET_SYSCALL_INFO at a syscall entry (the C
// library does not declare it).
struct syscall_entry {
  // Says which variant the kernel filled in; only syscall_info_entry carries the call's number and
  // arguments.
  std::uint8_t op;
  std::uint8_t pad[3];
  std::uint32_t arch;
  std::uint64_t instruction_pointer;
  std::uint64_t stack_pointer;
  std::uint64_t nr;
  // For write, args[0] is the descriptor, args[1] the buffer's address in the child and args[2]
  // the byte count.
  std::uint64_t args[6];
  std::uint32_t ret_data;  // room for the largest variant
};
// stop_at_output skips every stop whose op differs from this one.
constexpr std::uint8_t syscall_info_entry = 1;

}  // namespace

pid_t start_huff(const std::vector<std::string>& args, const child_setup& setup) {
  // HUFF_BINARY goes through program_path, so HUFF_PROGRAMS_DIR chooses which huff is run.
  return start_program(HUFF_BINARY, args, setup);
}

pid_t start_program(const std::string& binary, const std::vector<std::string>& args, const child_setup& setup) {
  // argv points into the strings of `all` and is built before fork, so the child needs no
  // allocation before execv; the final null ends the list.
  std::vector<std::string> all = {binary};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Duplicate first, so that the targets 0, 1 and 2 do not clobber a
    // source still to be moved.
    const int in = setup.in >= 0 ? dup(setup.in) : -1;
    const int out = setup.out >= 0 ? dup(setup.out) : -1;
    const int err = setup.err >= 0 ? dup(setup.err) : -1;
    const int fd3 = setup.fd3 >= 0 ? dup(setup.fd3) : -1;
    move_fd(in, 0);
    move_fd(out, 1);
    move_fd(err, 2);
    // Descriptor 3 is touched only when setup.fd3 is given; otherwise the child keeps whatever the
    // parent had there.
    if (fd3 >= 0) dup2(fd3, 3);
    // The moved copies are closed; dup never sets close-on-exec, so a copy that landed on 3 or
    // below stays usable where it is.
    for (int fd : {in, out, err, fd3})
      if (fd > 3) ::close(fd);
    // Runs after the streams are in place and before tracing is requested.
    if (setup.before_exec) setup.before_exec();
    // The kernel then stops the child with SIGTRAP at its successful execv, which the parent waits
    // for below.
    if (setup.traced) ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execv(argv[0], argv.data());
    // _exit skips the atexit handlers and stdio flushes of the forked test process.
    _exit(127);
  }
  if (setup.traced) {
    // The child stops at exec.
    int ws = 0;
    waitpid(pid, &ws, 0);
    // TRACESYSGOOD marks syscall stops as SIGTRAP|0x80 so stop_at_output can tell them from
    // signals; EXITKILL kills the child if the tracer ends. The child stays stopped until
    // stop_at_output or resume_child continues it.
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  }
  return pid;
}

child_end wait_child(pid_t pid, int seconds) {
  // Polls once a millisecond, so 60 seconds means 60000 tries; the time spent in each call makes
  // the real wait a little longer.
  for (int waited = 0; waited < seconds * 1000; ++waited) {
    int ws = 0;
    rusage ru{};
    const pid_t r = wait4(pid, &ws, WNOHANG, &ru);
    if (r == pid) {
      child_end e;
      // A death by signal reads as 128 plus its number, as shells report it: SIGKILL gives 137.
      e.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
      e.max_rss_kib = ru.ru_maxrss;
      return e;
    }
    usleep(1000);
  }
  // The blocking wait reaps the killed child so no zombie is left; its end is dropped and status
  // -1 returned.
  kill(pid, SIGKILL);
  wait_child(pid);
  return child_end{};
}

child_end wait_child(pid_t pid) {
  int ws = 0;
  rusage ru{};
  // Retries only when a signal interrupted the wait.
  while (wait4(pid, &ws, 0, &ru) < 0 && errno == EINTR) {
  }
  child_end e;
  e.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  e.max_rss_kib = ru.ru_maxrss;
  return e;
}

child_run run_child(const std::vector<std::string>& args, child_setup setup, int seconds) {
  temp_dir capture;
  const std::string err_path = capture.path("stderr");
  int err = -1;
  if (setup.err < 0) {
    // O_CLOEXEC keeps this copy out of other children; start_program's dup gives the child its
    // own. Closing ours right after the start leaves the child as the only writer, so the file is
    // complete once the child is reaped.
    err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0) throw std::runtime_error("cannot create " + err_path);
    setup.err = err;
  }
  const pid_t pid = start_huff(args, setup);
  if (err >= 0) ::close(err);
  const child_end e = wait_child(pid, seconds);
  child_run r;
  r.status = e.status;
  r.max_rss_kib = e.max_rss_kib;
  if (err >= 0) r.err = slurp(err_path);
  return r;
}

namespace {

// One request to the launcher: the time limit, then the program and its
// arguments, each ended by a NUL; descriptor 3 rides along as SCM_RIGHTS.
constexpr std::size_t max_request = 1 << 16;

// Runs in the launcher, one request at a time: a SOCK_SEQPACKET message is always one whole
// request, and the launcher exits when the test process closes its end (recvmsg returns 0).
[[noreturn]] void serve(int sock) {
  std::vector<char> buf(max_request);
  for (;;) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec iov{buf.data(), buf.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    if (n <= 0) _exit(0);
    int fd3 = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&fd3, CMSG_DATA(c), sizeof fd3);
    int seconds = 0;
    // The first bytes are the time limit, copied by start in this machine's byte order.
    std::memcpy(&seconds, buf.data(), sizeof seconds);
    std::vector<char*> argv;
    // Cuts the rest at each NUL: the limit, then "huff\0a\0x\0", gives argv {"huff", "a", "x",
    // null}, argv[0] being the path execv runs.
    for (std::size_t i = sizeof seconds; i < static_cast<std::size_t>(n); i += std::strlen(buf.data() + i) + 1)
      argv.push_back(buf.data() + i);
    argv.push_back(nullptr);
    child_setup setup;
    setup.fd3 = fd3;
    const pid_t pid = fork();
    if (pid == 0) {
      ::close(sock);
      const int in = dup(fd3);  // moved aside from 0..3 before the streams are set
      move_fd(-1, 0);
      move_fd(-1, 1);
      move_fd(-1, 2);
      // Without a received descriptor dup fails and 3 is left alone; a copy already on 3 needs no
      // move and survives exec, since dup sets no close-on-exec.
      if (in >= 0 && in != 3) {
        dup2(in, 3);
        ::close(in);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The launcher drops its copy so only the child holds the received descriptor.
    if (fd3 >= 0) ::close(fd3);
    // A failed fork reports status -1, the same as a timeout.
    const child_end e = pid < 0 ? child_end{} : wait_child(pid, seconds);
    // The struct goes over raw, both ends being the same program; a failed send ends the launcher,
    // and wait() then throws.
    if (::send(sock, &e, sizeof e, 0) != static_cast<ssize_t>(sizeof e)) _exit(1);
  }
}

}  // namespace

small_launcher::small_launcher() {
  int fds[2];
  // On failure sock_ stays -1, and start throws.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    serve(fds[1]);
  }
  ::close(fds[1]);
  // A failed fork leaves pid_ negative, so the socket is closed and start throws.
  sock_ = pid_ > 0 ? fds[0] : -1;
  if (sock_ < 0) ::close(fds[0]);
}

small_launcher::~small_launcher() {
  // Closing first makes the launcher's recvmsg return 0 and the launcher exit; waiting first would
  // block for ever.
  if (sock_ >= 0) ::close(sock_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

void small_launcher::start(const std::vector<std::string>& args, int seconds, int fd3) {
  if (sock_ < 0) throw std::runtime_error("the launcher did not start");
  // The request: the limit's bytes, then the program path and each argument with its NUL; it must
  // fit the max_request bytes serve receives into.
  std::string request(reinterpret_cast<const char*>(&seconds), sizeof seconds);
  const std::string program = HUFF_BINARY;
  request.append(program.c_str(), program.size() + 1);
  for (const std::string& a : args) request.append(a.c_str(), a.size() + 1);
  if (request.size() > max_request) throw std::runtime_error("arguments too long for the launcher");
  iovec iov{request.data(), request.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd3 >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof fd3);
    std::memcpy(CMSG_DATA(c), &fd3, sizeof fd3);
  }
  // The kernel gives the launcher its own copy of fd3; the caller's copy stays open.
  if (::sendmsg(sock_, &msg, 0) != static_cast<ssize_t>(request.size()))
    throw std::runtime_error("cannot reach the launcher");
}

child_end small_launcher::wait() {
  child_end e;
  // Replies carry no name of their child, so each start must be followed by its wait before the
  // next start.
  if (::recv(sock_, &e, sizeof e, 0) != static_cast<ssize_t>(sizeof e)) throw std::runtime_error("the launcher ended");
  return e;
}

bool stop_at_output(pid_t pid, std::string_view text) {
  int sig = 0;
  for (;;) {
    // Continues to the next syscall entry or exit, delivering the signal kept from the previous
    // stop.
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(sig))) != 0) return false;
    sig = 0;
    int ws = 0;
    if (waitpid(pid, &ws, 0) < 0 || WIFEXITED(ws) || WIFSIGNALED(ws)) return false;
    if (!WIFSTOPPED(ws)) continue;
    if (WSTOPSIG(ws) != (SIGTRAP | 0x80)) {
      // A signal for the child: pass it on.
      sig = WSTOPSIG(ws) == SIGTRAP ? 0 : WSTOPSIG(ws);
      continue;
    }
    syscall_entry info{};
    // The kernel returns how many bytes it filled; zero or less means no answer.
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) return false;
    if (info.op != syscall_info_entry || info.nr != SYS_write || info.args[0] != 1) continue;
    // Only the first 4096 bytes of a write are searched, so `text` must lie within them.
    std::string data(static_cast<std::size_t>(std::min<std::uint64_t>(info.args[2], 4096)), '\0');
    iovec local{data.data(), data.size()};
    iovec remote{reinterpret_cast<void*>(info.args[1]), data.size()};
    // The child is stopped at the write's entry, so these bytes are not yet written; returning
    // true leaves it stopped there.
    const ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (got > 0 && std::string_view(data.data(), static_cast<std::size_t>(got)).find(text) != std::string_view::npos)
      return true;
  }
}

// Detaching ends the tracing and lets the child run on, starting with the pending write.
void resume_child(pid_t pid) { ptrace(PTRACE_DETACH, pid, nullptr, nullptr); }

bool tracing_works() {
  // Asked once per process: a forked child tries PTRACE_TRACEME and reports the result through its
  // exit status.
  static const bool works = [] {
    const pid_t pid = fork();
    if (pid == 0) {
      _exit(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : 1);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    return WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
  }();
  return works;
}

bool temporary_file_open(pid_t pid, const std::string& folder, std::uint64_t* size) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  if (size != nullptr) *size = 0;
  bool found = false;
  std::error_code ec;
  // A listing that cannot be opened, such as for a process already gone, leaves `found` false.
  for (auto it = std::filesystem::directory_iterator(fds, ec); !ec && it != decltype(it)(); it.increment(ec)) {
    std::error_code gone;  // closed since it was listed
    const std::string to = std::filesystem::read_symlink(it->path(), gone).string();
    if (gone || to.rfind(folder + "/", 0) != 0) continue;
    const std::string name = to.substr(folder.size() + 1);
    const std::string deleted = " (deleted)";
    // A file with no name shows as a link into the folder that ends in " (deleted)".
    if (name.rfind(".huff-", 0) != 0 && !(name.size() > deleted.size() && name.ends_with(deleted))) continue;
    found = true;
    // stat through /proc/<pid>/fd/N follows the link to the open file, so nameless files have a
    // size too.
    struct stat st {};
    if (size != nullptr && ::stat(it->path().c_str(), &st) == 0)
      *size = std::max<std::uint64_t>(*size, static_cast<std::uint64_t>(st.st_size));
  }
  return found;
}

bool same_file_contents(const std::string& a, const std::string& b) {
  // Either file failing to open gives false; reads go in 4 MiB blocks, refilled in a loop since
  // read may return less.
  const int fa = ::open(a.c_str(), O_RDONLY), fb = ::open(b.c_str(), O_RDONLY);
  bool same = fa >= 0 && fb >= 0;
  constexpr std::size_t block = 1 << 22;
  std::unique_ptr<char[]> ba(new char[block]), bb(new char[block]);
  auto fill = [&](int fd, char* buf) {
    std::size_t got = 0;
    while (got < block) {
      const ssize_t r = ::read(fd, buf + got, block - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  };
  while (same) {
    const std::size_t na = fill(fa, ba.get()), nb = fill(fb, bb.get());
    if (na != nb || std::memcmp(ba.get(), bb.get(), na) != 0) same = false;
    // A short block means both files ended at the same length: two 5 MiB files compare 4 MiB, then
    // 1 MiB, then stop.
    if (na < block) break;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

}  // namespace huff::testing
