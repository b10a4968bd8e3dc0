// SPDX-License-Identifier: MIT
// Runs the programs under test and captures what they print.
#pragma once

#include <string>
#include <vector>

namespace huff::testing {

// The path of a program under test: HUFF_PROGRAMS_DIR/<name> when the
// variable is set (ctest sets it), else the program in this build's folder.
const std::string& program_path(const std::string& name);
#define HUFF_BINARY (::huff::testing::program_path("huff").c_str())
#define HUFFZ_BINARY (::huff::testing::program_path("huffz").c_str())

// How long a run may take before the program is killed and the run fails.
constexpr int run_time_limit_seconds = 300;

struct run_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Runs the program with these arguments (not including the program name),
// standard input from /dev/null, standard output and error captured.
run_result run_huff(const std::vector<std::string>& args);

// Runs `binary` with these arguments and standard input from `in_path`;
// standard output goes to `out_fd` when one is given (it is then not
// captured), standard error is captured. A program still running after
// run_time_limit_seconds is killed; the run then throws.
run_result run_program(const std::string& binary, const std::vector<std::string>& args,
                       const std::string& in_path = "/dev/null", int out_fd = -1);

// A fresh, empty temporary folder, removed with the object.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

std::string slurp(const std::string& path);
void spit(const std::string& path, const std::string& data);
bool exists(const std::string& path);
// Names in a folder, sorted.
std::vector<std::string> list_dir(const std::string& dir);

}  // namespace huff::testing
