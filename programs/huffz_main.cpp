// SPDX-License-Identifier: MIT
// huffz [OPTION]... [FILE]...: the huff archive format with the command line
// of gzip and zstd. See huffz(1).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "huff/codec.h"
#include "huffz_args.h"
#include "huffz_io.h"
#include "huffz_list.h"
#include "huffz_tree.h"
#include "input_file.h"
#include "memory.h"
#include "messages.h"
#include "output_file.h"
#include "progress.h"
#include "standard_output.h"
#include "startup.h"

namespace huffcli {

namespace {

bool is_stdin(const std::string& file) { return file == "-"; }

// The name ends in the suffix, and is more than the suffix.
bool has_suffix(const std::string& name, const std::string& suffix) {
  return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The name a file goes by in messages.
std::string shown(const std::string& file) { return is_stdin(file) ? "stdin" : file; }

// Counts the bytes read through it.
class counting_source final : public source {
 public:
  explicit counting_source(source& in) : in_(in) {}
  std::size_t read(std::uint8_t* buf, std::size_t n) override {
    const std::size_t got = in_.read(buf, n);
    count += got;
    return got;
  }
  std::uint64_t count = 0;

 private:
  source& in_;
};

// The archive's header, read through `in`, which counts the bytes: an input
// with no byte at all is "archive is empty", not a damaged header. `in`
// stays the decompressor's source for decode().
const huff::archive_info& read_header(huff::decompressor& d, counting_source& in) {
  try {
    return d.read_header(in);
  } catch (const huff::bad_archive&) {
    if (in.count == 0) throw std::runtime_error("archive is empty");
    throw;
  }
}

// Counts the byte values written to it.
class histogram_sink final : public sink {
 public:
  void write(const std::uint8_t* p, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) ++counts[p[i]];
  }
  std::array<std::uint64_t, 256> counts{};
};

// The files to do: those named, with -r the files below each folder named
// (sorted; those the mode does not take are passed over), "-" for standard
// input when none is named. A folder that cannot be read is reported, and
// the exit status is then 1.
std::vector<std::string> files_to_do(const command_line& cl, bool& failed) {
  if (cl.files.empty()) return {"-"};
  if (!cl.recursive) return cl.files;
  std::vector<std::string> files;
  for (const std::string& f : cl.files) {
    std::error_code ec;
    if (is_stdin(f) || !std::filesystem::is_directory(std::filesystem::symlink_status(f, ec))) {
      files.push_back(f);
      continue;
    }
    std::vector<std::string> found;
    for (auto it = std::filesystem::recursive_directory_iterator(f, ec); !ec && it != decltype(it)();
         it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
      const std::string name = it->path().string();
      // Restoring takes archives only; compressing, anything else.
      if (has_suffix(name, cl.suffix) == (cl.what == mode::compress)) continue;
      found.push_back(name);
    }
    if (ec) {
      print_error(f, ec.value());
      failed = true;
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

class huffz {
 public:
  explicit huffz(const command_line& cl) : cl_(cl), out_(stdout_writer::failures::thrown) {}

  // Does every file and returns the exit status.
  int run() {
    bool failed = false;
    files_ = files_to_do(cl_, failed);
    if (stdout_is_an_input()) return 1;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      // Standard output failed and was reported: what needs it is not done.
      if (stdout_reported_ && uses_stdout(files_[i])) {
        failed = true;
        continue;
      }
      failed |= !one(files_[i], i);
    }
    // What "structure OK" stands for, once.
    if (cl_.what == mode::test && tested_ > 0 && cl_.verbosity > 1) print_line(no_checksum_note);
    if (cl_.what == mode::list && listed_ > 1 && !stdout_reported_) {
      try {
        out_.put(list_total(listed_size_, listed_restored_, listed_));
        out_.flush();
      } catch (const io_error& e) {
        print_line(e.what());
        failed = true;
      }
    }
    return failed ? 1 : 0;
  }

 private:
  // Handles one file; reports its failure and returns false.
  bool one(const std::string& file, std::size_t index) {
    try {
      // Closed from the start, or failed for an earlier file: not worth the
      // work of this one.
      if (uses_stdout(file) && out_.error() != 0) throw io_error("stdout", out_.error());
      progress_line bar = make_progress(uses_stdout(file));
      if (files_.size() > 1) {
        bar.set_file(std::to_string(index + 1) + "/" + std::to_string(files_.size()) + " " + shown(file));
      } else {
        bar.set_file(shown(file));
      }
      switch (cl_.what) {
        case mode::compress:
          compress(file, bar);
          break;
        case mode::decompress:
          decompress(file, bar);
          break;
        case mode::test:
          test(file, bar);
          break;
        case mode::list:
          list(file, bar);
          break;
        case mode::tree:
          tree(file, bar);
          break;
      }
      return true;
    } catch (const io_error& e) {
      print_line(e.what());
    } catch (const file_error& e) {
      print_line(e.what());
    } catch (const std::bad_alloc&) {
      print_error(shown(file), ENOMEM);
    } catch (const std::exception& e) {
      print_line(shown(file) + ": " + e.what());
    }
    // Standard output failed on this file, which said so: the files after
    // it that need it fail without another message.
    if (uses_stdout(file) && out_.error() != 0) stdout_reported_ = true;
    return false;
  }

  bool has_suffix(const std::string& name) const { return huffcli::has_suffix(name, cl_.suffix); }

  // Before anything is written or read: when an output goes to standard
  // output, standard output is none of the inputs, whichever file's output
  // it takes. Written there, the output would go over an input still to be
  // read ("huffz -c f 1<> f", "huffz -dc a.huf b.huf >> b.huf"). Each such
  // input is reported, and nothing is done.
  bool stdout_is_an_input() const {
    if (std::none_of(files_.begin(), files_.end(), [this](const std::string& f) { return uses_stdout(f); }))
      return false;
    bool found = false;
    for (const std::string& f : files_) {
      struct stat st {};
      const int got = is_stdin(f) ? fstat(STDIN_FILENO, &st) : ::stat(f.c_str(), &st);
      if (got == 0 && standard_output_is(st)) {
        print_line(shown(f) + ": is also standard output; nothing written");
        found = true;
      }
    }
    return found;
  }

  huff::options codec_options(progress_line& bar) const {
    huff::options o;
    o.threads = cl_.threads;
    o.max_length = cl_.max_size;
    o.on_thread_start = block_ending_signals;
    if (bar.enabled()) o.progress = [&bar](std::uint64_t done) { bar.update(done); };
    return o;
  }

  // The output goes to standard output: -c, -o -, or standard input in.
  bool output_is_stdout(const std::string& file) const {
    if (cl_.output) return *cl_.output == "-";
    return cl_.to_stdout || is_stdin(file);
  }

  bool uses_stdout(const std::string& file) const {
    switch (cl_.what) {
      case mode::list:
        return true;
      case mode::test:
        return false;
      case mode::tree:
        return !cl_.output || *cl_.output == "-";
      default:
        return output_is_stdout(file);
    }
  }

  // On a terminal unless -q, and not on the one the output goes to.
  progress_line make_progress(bool to_stdout) const {
    if (cl_.verbosity == 0 || (to_stdout && isatty(STDOUT_FILENO))) return progress_line(false, {}, {});
    return progress_line();
  }

  // An input: a named file, or standard input. One that will be replaced by
  // a named output is not a symbolic link, nor, with --rm, a file with
  // other links, unless forced (-f): what the user sees is not what goes.
  std::unique_ptr<input_file> open(const std::string& file, bool archive, bool to_file) const {
    if (is_stdin(file)) {
      if (archive && !cl_.force && isatty(STDIN_FILENO))
        throw file_error("stdin", "archive not read from a terminal; use -f to force");
      return std::make_unique<input_file>(STDIN_FILENO, "stdin");
    }
    struct stat st {};
    if (to_file && !cl_.force && ::lstat(file.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) throw file_error(file, "is a symbolic link; unchanged, use -f to follow it");
      if (cl_.remove_source && S_ISREG(st.st_mode) && st.st_nlink > 1)
        throw file_error(file, "has other links; unchanged, use -f to remove this one");
    }
    return std::make_unique<input_file>(file);
  }

  // Before anything is written: the output is not the input, by any name,
  // and an existing regular file, or a symbolic link (dangling or not), is
  // replaced only with -f. A destination that is a descriptor huffz was
  // started with (/dev/stdout) is written where it stands, and a link to a
  // terminal, /dev/null or a FIFO is written through: neither is replaced.
  void check_destination(const std::string& path, const input_file& in) const {
    refuse_own_input(path, in.status());
    if (cl_.force || inherited_descriptor(path.c_str()) >= 0) return;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && !link_written_through(path.c_str())))
      throw file_error(path, "already exists; use -f to replace it");
  }

  // A named output takes its source's permission bits, times, and owner
  // and group where the process may give them.
  static void take_attributes(output_file& f, const std::string& file, const input_file& in) {
    if (is_stdin(file)) return;
    f.keep_attributes(in.status(), true);
    f.take_owner(in.status());
  }

  // A named output, written and completed. With --rm it is synced to the
  // disk, and then the source goes, when it is still the file that was read
  // and not the one just written, whatever names lead to them. An output
  // that is not a new file in place (a descriptor, a device or a FIFO
  // written to: /dev/stdout, /dev/null) leaves the source as it is.
  void finish_named(output_file& f, const input_file& in, const std::string& source_name,
                    const std::string& dest) const {
    const bool remove = cl_.remove_source && !is_stdin(source_name) && f.renamed();
    f.commit(remove);
    if (!remove) return;
    struct stat now {
    }, src{};
    if (::stat(dest.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) return;
    if (::stat(source_name.c_str(), &src) != 0 || !same_file(src, in.status()) || same_file(src, now)) return;
    if (::unlink(source_name.c_str()) != 0) throw io_error(source_name, errno);
  }

  void compress(const std::string& file, progress_line& bar) {
    const bool to_stdout = output_is_stdout(file);
    if (!to_stdout && !cl_.output && has_suffix(file) && !cl_.force)
      throw file_error(file, "already has the " + cl_.suffix + " suffix; unchanged");
    if (to_stdout && !cl_.force && isatty(STDOUT_FILENO))
      throw file_error(shown(file), "archive not written to a terminal; use -f to force");
    const std::unique_ptr<input_file> in = open(file, false, !to_stdout);
    const std::string dest = to_stdout ? "" : cl_.output ? *cl_.output : file + cl_.suffix;
    if (!to_stdout) check_destination(dest, *in);

    huff::compressor c(codec_options(bar));
    std::unique_ptr<spooled_input> kept;  // an input that can be read only once
    if (in->regular()) {
      bar.stage("counting", in->size());
      c.count(*in);
      in->rewind();
    } else {
      bar.stage("reading", 0);
      kept = std::make_unique<spooled_input>(*in, [&c](const std::uint8_t* p, std::size_t n) { c.count(p, n); });
    }
    const huff::archive_info info = c.info();
    source& again = kept ? static_cast<source&>(*kept) : *in;
    bar.stage("encoding", info.length);
    if (to_stdout) {
      c.encode(again, out_);
      out_.flush();
    } else {
      output_file f(dest, destination_links::replaced);
      take_attributes(f, file, *in);
      f.reserve(info.archive_size);
      c.encode(again, f);
      bar.erase();
      finish_named(f, *in, file, dest);
    }
    bar.erase();
    if (cl_.verbosity > 1)
      print_plain(shown(file) + " -> " + (to_stdout ? "stdout" : dest) + ": " + std::to_string(info.length) + " -> " +
                  std::to_string(info.archive_size) + " bytes" + ratio_text(info.archive_size, info.length));
  }

  static std::string ratio_text(std::uint64_t archive_size, std::uint64_t restored) {
    if (restored == 0) return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, ", ratio %.3f", static_cast<double>(archive_size) / static_cast<double>(restored));
    return buf;
  }

  void decompress(const std::string& file, progress_line& bar) {
    const bool to_stdout = output_is_stdout(file);
    std::string dest;
    if (!to_stdout) {
      const std::size_t n = cl_.suffix.size();
      if (cl_.output) {
        dest = *cl_.output;
      } else if (has_suffix(file) && file[file.size() - n - 1] != '/') {
        dest = file.substr(0, file.size() - n);
      } else {
        throw file_error(file, "unknown suffix, expected " + cl_.suffix + "; name the output with -o or use -c");
      }
    }
    const std::unique_ptr<input_file> in = open(file, true, !to_stdout);
    if (!to_stdout) check_destination(dest, *in);

    huff::decompressor d(codec_options(bar));
    counting_source counted(*in);
    const huff::archive_info info = read_header(d, counted);
    bar.stage("decoding", info.length);
    if (to_stdout) {
      d.decode(out_);
      out_.flush();
    } else {
      output_file f(dest, destination_links::replaced);
      take_attributes(f, file, *in);
      if (cl_.sparse) f.skip_zero_blocks();
      // A length the destination cannot hold is refused before a byte is
      // written.
      f.reserve(restore_room(info, *in));
      d.decode(f);
      bar.erase();
      finish_named(f, *in, file, dest);
    }
    bar.erase();
    if (cl_.verbosity > 1)
      print_plain(shown(file) + " -> " + (to_stdout ? "stdout" : dest) + ": " + std::to_string(info.length) + " bytes");
  }

  void test(const std::string& file, progress_line& bar) {
    const std::unique_ptr<input_file> in = open(file, true, false);
    huff::decompressor d(codec_options(bar));
    counting_source counted(*in);
    const huff::archive_info info = read_header(d, counted);
    bar.stage("testing", info.length);
    null_sink nothing;
    d.decode(nothing);
    bar.erase();
    ++tested_;
    if (cl_.verbosity > 1) print_plain(shown(file) + ": structure OK");
  }

  void list(const std::string& file, progress_line& bar) {
    const std::unique_ptr<input_file> in = open(file, true, false);
    counting_source counted(*in);
    huff::decompressor d(codec_options(bar));
    const huff::archive_info info = read_header(d, counted);
    histogram_sink restored;
    if (cl_.verbosity > 1) {
      // The entropy needs the restored bytes' counts: the data is decoded.
      bar.stage("decoding", info.length);
      d.decode(restored);
      bar.erase();
    }
    std::uint64_t size = in->regular() ? in->size() : 0;
    if (!in->regular()) {
      std::vector<std::uint8_t> buf(1 << 16);
      while (counted.read(buf.data(), buf.size()) > 0) {
      }
      size = counted.count;
    }
    // The heading comes with the first archive listed, never before an error.
    std::string text = listed_ == 0 ? list_heading() : std::string();
    text += list_row(size, info.length, info.symbols, shown(file));
    if (cl_.verbosity > 1) text += list_details(info, restored.counts);
    out_.put(text);
    out_.flush();
    ++listed_;
    listed_size_ += size;
    listed_restored_ += info.length;
  }

  void tree(const std::string& file, progress_line& bar) {
    const bool archive = cl_.archives_in || has_suffix(file);
    const std::unique_ptr<input_file> in = open(file, archive, false);
    huff::archive_info info;
    if (archive) {
      huff::decompressor d;
      counting_source counted(*in);
      info = read_header(d, counted);
    } else {
      huff::compressor c(codec_options(bar));
      bar.stage("counting", in->size());
      c.count(*in);
      info = c.info();
    }
    const std::string dot = code_tree_dot(info, !archive, shown(file));
    if (cl_.output && *cl_.output != "-") {
      check_destination(*cl_.output, *in);
      output_file f(*cl_.output, destination_links::replaced);
      f.write(reinterpret_cast<const std::uint8_t*>(dot.data()), dot.size());
      f.commit();
    } else {
      out_.put(dot);
      out_.flush();
    }
  }

  const command_line& cl_;
  stdout_writer out_;
  std::vector<std::string> files_;
  bool stdout_reported_ = false;
  std::uint64_t listed_ = 0, listed_size_ = 0, listed_restored_ = 0;
  std::uint64_t tested_ = 0;  // archives whose structure was found sound
};

int run(int argc, char** argv) {
  command_line cl;
  try {
    cl = parse_command_line(argc, argv);
    if (cl.help || cl.version) {
      stdout_writer out(stdout_writer::failures::thrown);
      out.put(cl.help ? huffz_help() : std::string("huffz ") + huff::version() + "\n");
      out.flush();
      return 0;
    }
    const std::size_t inputs = std::max<std::size_t>(cl.files.size(), 1);
    if (cl.output && (inputs > 1 || cl.recursive))
      throw usage_error(cl.recursive ? "-o names one output, but -r finds several"
                                     : "-o names one output, but " + std::to_string(inputs) + " inputs are given");
    if (cl.what == mode::compress && (inputs > 1 || cl.recursive) && (cl.to_stdout || (cl.output && *cl.output == "-")))
      throw usage_error("-c with several files would join archives that cannot be restored");
    if (std::count(cl.files.begin(), cl.files.end(), "-") > 1) throw usage_error("standard input given twice");
  } catch (const usage_error& e) {
    print_line(e.what());
    print_plain("Try 'huffz --help' for more information.");
    return 1;
  }
  return huffz(cl).run();
}

}  // namespace

}  // namespace huffcli

int main(int argc, char** argv) {
  using namespace huffcli;
  start_program("huffz");
  if (!reserve_memory()) {
    report_no_memory("huffz");
    return 1;
  }
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    print_error("huffz", ENOMEM);
  } catch (const std::exception& e) {
    print_line(e.what());
  }
  return 1;
}
