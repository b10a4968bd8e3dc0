// SPDX-License-Identifier: MIT
#include "huff_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "huff/codec.h"
#include "input_file.h"
#include "k_lines.h"
#include "memory.h"
#include "messages.h"
#include "output_file.h"
#include "progress.h"
#include "standard_output.h"
#include "startup.h"

namespace huffcli {

namespace {

// The codec's threads work on the program's threads: 2 in all.
constexpr unsigned codec_threads = 2;

huff::options codec_options() {
  huff::options opt;
  opt.threads = codec_threads;
  opt.on_thread_start = block_ending_signals;
  return opt;
}

// Writes the restored bytes to the output and their progress lines to
// standard output, and moves the terminal's progress line on.
class restore_sink final : public huff::sink {
 public:
  restore_sink(output_file& file, stdout_writer& out, progress_line& bar) : file_(file), out_(out), bar_(bar) {}
  void write(const std::uint8_t* p, std::size_t n) override {
    const piece one{p, n};
    write_pieces(&one, 1);
  }
  void write_pieces(const piece* pieces, std::size_t count) override {
    const std::size_t n = total_size(pieces, count);
    if (!out_.discarded()) lines_.emit(out_, n);
    file_.write_pieces(pieces, count);
    bar_.update(done_ += n);
  }

 private:
  output_file& file_;
  stdout_writer& out_;
  progress_line& bar_;
  k_lines lines_;
  std::uint64_t done_ = 0;
};

// Where the command's fixed lines go: standard output, or standard error
// when the data itself goes to standard output (the destination is
// /dev/stdout or the file standard output is), so that what a pipe or a
// file gets there is exactly the archive or the restored file. Decided
// before the first line, which must not land in the destination either.
// Allocates nothing: memory is set aside for messages only after the first
// line.
stdout_writer lines_for(const char* outpath) {
  return inherited_descriptor(outpath) == STDOUT_FILENO ? stdout_writer(stdout_writer::to_stderr) : stdout_writer();
}

// The terminal's progress line, which is off when the fixed lines take
// standard error's place of standard output.
progress_line progress_for(const stdout_writer& out, bool scrolling_lines) {
  if (out.on_stderr() || scrolling_lines) return progress_line(false, {}, {});
  return progress_line();
}

// The command's first line, and memory set aside to report a failure in.
// When the lines would go into the input itself (standard output open on
// it: "1<> input"), nothing is written and the command is refused.
bool begin(stdout_writer& out, const char* line, const char* inpath) {
  struct stat st {};
  if (!out.on_stderr() && ::stat(inpath, &st) == 0 && standard_output_is(st)) {
    print_line(std::string(inpath) + ": is also standard output; nothing written");
    return false;
  }
  out.put(line);
  out.flush();
  if (reserve_memory()) return true;
  report_no_memory(inpath);
  return false;
}

}  // namespace

void print_usage() {
  print_plain("usage: huff a <input> <archive>");
  print_plain("       huff d <archive> <output>");
}

int compress(const char* inpath, const char* outpath) {
  stdout_writer out = lines_for(outpath);
  if (!begin(out, "starting...\n", inpath)) return exit_failure;
  try {
    // The input is read twice, so only a regular file will do. Anything else
    // is refused before it is opened too: opening a FIFO waits for a writer.
    const std::runtime_error not_regular(std::string(inpath) + ": not a regular file (the input is read twice)");
    struct stat st {};
    if (::stat(inpath, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) throw not_regular;
    input_file in(inpath);
    if (!in.regular()) throw not_regular;
    refuse_own_input(outpath, in.status());
    // A destination that cannot be created is reported before the input is
    // read.
    output_file file(outpath);
    file.keep_attributes(in.status(), false);
    progress_line bar = progress_for(out, false);  // on a terminal only; erased on the way out
    bar.stage("counting", in.size());
    huff::options opt = codec_options();
    opt.progress = [&bar](std::uint64_t done) { bar.update(done); };
    huff::compressor codec(opt);
    codec.count(in);
    const huff::archive_info& info = codec.info();
    file.reserve(info.archive_size);
    bar.erase();
    out.put("compressing...\n");
    out.flush();
    bar.stage("encoding", info.length);
    in.rewind();
    try {
      codec.encode(in, file);
    } catch (const huff::input_changed& e) {
      throw std::runtime_error(std::string(inpath) + ": " + e.what());
    }
    file.commit();
    return exit_ok;
  } catch (const std::bad_alloc&) {
    print_error(inpath, ENOMEM);
  } catch (const std::exception& e) {
    print_line(e.what());
  }
  return exit_failure;
}

int decompress(const char* inpath, const char* outpath) {
  stdout_writer out = lines_for(outpath);
  if (!begin(out, "fuck\n", inpath)) return exit_failure;
  try {
    std::unique_ptr<input_file> in;
    try {
      in = std::make_unique<input_file>(inpath);
    } catch (const io_error& e) {
      print_error_as("AAA!!!111adinadin", e.err);
      return exit_failure;
    }
    refuse_own_input(outpath, in->status());
    huff::decompressor codec(codec_options());
    std::uint64_t length = 0, room = 0;
    try {
      const huff::archive_info& info = codec.read_header(*in);
      length = info.length;
      room = restore_room(info, *in);
    } catch (const huff::bad_archive& e) {
      throw std::runtime_error(std::string(inpath) + ": " + e.what());
    } catch (const std::bad_alloc&) {
      // No room for the code table and its decoding tree.
      out.flush();
      print_error_as("omg", ENOMEM);
      return exit_failure;
    }
    output_file file(outpath);
    file.keep_attributes(in->status(), false);
    // A new file gets holes where the restored bytes are zero.
    file.skip_zero_blocks();
    // A length the destination cannot hold is refused before a byte is
    // written.
    file.reserve(room);
    out.put("fuck fuck\n");
    // Not when the "k=" lines scroll past on the same terminal.
    progress_line bar = progress_for(out, isatty(STDOUT_FILENO) == 1);
    bar.stage("decoding", length);
    restore_sink sink(file, out, bar);
    try {
      codec.decode(sink);
    } catch (const huff::bad_archive& e) {
      out.flush();
      throw std::runtime_error(std::string(inpath) + ": " + e.what());
    }
    out.flush();
    file.commit();
    return exit_ok;
  } catch (const std::bad_alloc&) {
    out.flush();
    print_error(inpath, ENOMEM);
  } catch (const std::exception& e) {
    out.flush();
    print_line(e.what());
  }
  return exit_failure;
}

}  // namespace huffcli
