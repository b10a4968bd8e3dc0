// SPDX-License-Identifier: MIT
#include "cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "compress.h"
#include "decompress.h"
#include "huff/error.h"
#include "file_io.h"
#include "k_lines.h"
#include "progress.h"
#include "worker.h"

namespace huffcli {

using namespace huff;  // the codec

namespace {

constexpr std::size_t read_chunk = 1 << 18;
// The thirty-seconds of a piece this thread counts or encodes itself at
// first; the second thread, when there is one, takes the rest while this one
// reads. The share then follows which thread finishes first.
constexpr int first_head = 8;
constexpr int min_head = 1;
constexpr int max_head = 16;

// Writes the restored bytes to the output and their progress lines to
// standard output, and moves the terminal's progress line on.
class restore_sink final : public sink {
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

}  // namespace

void print_usage() {
  print_line("usage: huff a <input> <archive>");
  print_line("       huff d <archive> <output>");
}

int compress(const char* inpath, const char* outpath) {
  stdout_writer out;
  out.put("starting...\n");
  out.flush();
  try {
    // The input is read twice, so only a regular file will do. Anything else
    // is refused before it is opened too: opening a FIFO waits for a writer.
    const std::runtime_error not_regular(std::string(inpath) + ": not a regular file (the input is read twice)");
    struct stat st {};
    if (::stat(inpath, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) throw not_regular;
    input_file in(inpath);
    if (!in.regular()) throw not_regular;
    progress_line bar;  // on a terminal only; erased on the way out
    std::error_code size_error;
    const std::uintmax_t size = std::filesystem::file_size(inpath, size_error);
    bar.stage("counting", size_error ? 0 : size);
    // Two buffers: while the second thread counts or encodes the end of one
    // piece, this thread reads the next (and writes what the last gave).
    std::vector<std::uint8_t> buf(read_chunk), next(read_chunk);
    counts mas{};
    std::uint64_t counted = 0;
    byte_counter counter;
    int share = first_head;  // thirty-seconds this thread takes
    for (std::size_t n = in.read(buf.data(), buf.size()); n > 0;) {
      counter.begin(buf.data(), n, static_cast<unsigned>(share));
      std::size_t m = 0;
      try {
        m = in.read(next.data(), next.size());
      } catch (...) {
        counter.end(mas);  // the second thread is done with the piece
        throw;
      }
      share = balance(share, counter.end(mas), min_head, max_head);
      bar.update(counted += n);
      std::swap(buf, next);
      n = m;
    }
    const std::uint64_t length = total_length(mas);
    const code_table codemas = make_code_table(mas);
    const std::string head = write_header(mas, codemas);

    output_file file(outpath);
    file.preallocate(archive_size(head, mas, codemas));
    // The header, the table and then the data, through one buffer.
    std::vector<std::uint8_t> packed(head.begin(), head.end());
    bar.erase();
    out.put("compressing...\n");
    out.flush();
    bar.stage("encoding", length);
    encoder enc(mas, codemas);
    in.rewind();
    std::uint64_t seen = 0;
    bool held = false;  // packed holds the bytes of a piece, not yet written
    share = first_head;
    for (std::size_t n = in.read(buf.data(), buf.size()); n > 0;) {
      seen += n;
      enc.encode_begin(buf.data(), n, static_cast<unsigned>(share));
      std::size_t m = 0;
      try {
        if (held) {
          file.write(packed.data(), packed.size());
          packed.clear();
        }
        m = in.read(next.data(), next.size());
      } catch (...) {
        enc.encode_end(packed);  // the second thread is done with the piece
        throw;
      }
      share = balance(share, enc.encode_end(packed), min_head, max_head);
      held = true;
      bar.update(seen);
      std::swap(buf, next);
      n = m;
    }
    if (held) {
      file.write(packed.data(), packed.size());
      packed.clear();
    }
    if (seen != length || enc.saw_uncoded())
      throw std::runtime_error(std::string(inpath) + ": input changed while it was being compressed");
    enc.finish(packed);
    file.write(packed.data(), packed.size());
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
  stdout_writer out;
  out.put("fuck\n");
  out.flush();
  try {
    std::unique_ptr<input_file> in;
    try {
      in = std::make_unique<input_file>(inpath);
    } catch (const io_error& e) {
      print_error("AAA!!!111adinadin", e.err);
      return exit_failure;
    }
    input_buffer window(*in, read_window);
    archive a;
    try {
      a = read_archive(window);
    } catch (const bad_archive& e) {
      throw std::runtime_error(std::string(inpath) + ": " + e.what());
    }
    output_file file(outpath);
    // Each symbol takes at least a bit of the archive, so a damaged header
    // cannot have more set aside than eight times the archive's size.
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max() / 8;
    if (in->regular()) file.preallocate(std::min(a.length, in->size() > most ? a.length : in->size() * 8));
    out.put("fuck fuck\n");
    // Not when the "k=" lines scroll past on the same terminal.
    progress_line bar = isatty(STDOUT_FILENO) ? progress_line(false, {}, {}) : progress_line();
    bar.stage("decoding", a.length);
    restore_sink sink(file, out, bar);
    try {
      decode_data(a, window, sink);
    } catch (const bad_archive& e) {
      out.flush();
      throw std::runtime_error(std::string(inpath) + ": " + e.what());
    }
    out.flush();
    file.commit();
    return exit_ok;
  } catch (const no_root&) {
    out.flush();
    print_error("omg", ENOMEM);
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
