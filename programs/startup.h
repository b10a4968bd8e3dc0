// SPDX-License-Identifier: MIT
// What both programs do before anything else, and what each thread the
// codec starts does first.
#pragma once

namespace huffcli {

// Standard input, output or error that the program was started without
// (closed) are opened on /dev/null, so that no file the program opens takes
// their place (a closed standard output is then reported by the first write
// to it: standard_output.h); the program's name is set for its messages;
// the codec's threads get small stacks (memory.h); and the signal policy
// is installed (signals.h).
void start_program(const char* name);

// For huff::options::on_thread_start: signals that end the program go to
// the main thread, which keeps them blocked while it creates and renames
// its output file and removes a temporary file when one arrives.
void block_ending_signals() noexcept;

}  // namespace huffcli
