// SPDX-License-Identifier: MIT
#include "cli_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

#include "child_process.h"

namespace huff::testing {

const std::string& program_path(const std::string& name) {
  // Each name is resolved once under the lock; map nodes never move, so the returned reference
  // stays valid, and an empty variable counts as unset.
  static std::mutex m;
  static std::map<std::string, std::string> paths;
  const std::lock_guard<std::mutex> lock(m);
  auto [it, added] = paths.try_emplace(name);
  if (added) {
    const char* dir = std::getenv("HUFF_PROGRAMS_DIR");
    it->second = std::string(dir != nullptr && *dir != '\0' ? dir : HUFF_PROGRAMS_DEFAULT_DIR) + "/" + name;
  }
  return it->second;
}

run_result run_program(const std::string& binary, const std::vector<std::string>& args, const std::string& in_path,
                       int out_fd) {
  temp_dir capture;
  const std::string out_path = capture.path("stdout"), err_path = capture.path("stderr");
  child_setup setup;
  // All three are opened with O_CLOEXEC and closed here right after the start, so only the child
  // holds them and the captured files are complete once it is reaped.
  setup.in = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (setup.in < 0) throw std::runtime_error("cannot open " + in_path);
  setup.out = out_fd >= 0 ? out_fd : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  setup.err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = start_program(binary, args, setup);
  ::close(setup.in);
  if (out_fd < 0) ::close(setup.out);
  ::close(setup.err);
  const child_end end = wait_child(pid, run_time_limit_seconds);
  // A killed run has status -1 and is thrown, never returned.
  if (end.status < 0)
    throw std::runtime_error(binary + " ran for more than " + std::to_string(run_time_limit_seconds) + " s");
  run_result r;
  r.status = end.status;
  if (out_fd < 0) r.out = slurp(out_path);
  r.err = slurp(err_path);
  return r;
}

run_result run_huff(const std::vector<std::string>& args) { return run_program(HUFF_BINARY, args); }

temp_dir::temp_dir() {
  std::string t = (std::filesystem::temp_directory_path() / "huff-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the string's buffer must be writable.
  if (mkdtemp(t.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = t;
}

temp_dir::~temp_dir() {
  std::error_code ec;
  // Owner permissions come back first so a test that took them away cannot stop remove_all; errors
  // are ignored.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(dir_, ec);
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void spit(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

bool exists(const std::string& path) {
  std::error_code ec;
  // symlink_status counts a dangling symlink as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so names are sorted for comparison.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace huff::testing
