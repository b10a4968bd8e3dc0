// SPDX-License-Identifier: MIT
// The two commands as the command line runs them: files, progress lines,
// error messages and exit status. Each returns the exit status.
#pragma once

namespace huffcli {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;

// "a <input> <archive>"
int compress(const char* inpath, const char* outpath);

// "d <archive> <output>"
int decompress(const char* inpath, const char* outpath);

// The usage line, on standard error.
void print_usage();

}  // namespace huffcli
